// Texts of the error reports, kept apart from the boxes that show them.
#pragma once

#include <string>
#include <string_view>

// The executable's file name without its path: the module the start-up
// failure report names.
std::string_view ModuleName(std::string_view executable_path);

// The module name cut at the first ".", every character after the first in
// lower case.
std::string ProgramTitle(std::string_view executable_path);

// The error box text: the message with a full stop added unless it already
// ends in a character whose code is at most that of ".".
std::string ErrorBoxText(std::string_view message);

// "Exception %s in module %s at %p.\n%s%s": the start-up failure report.
std::string ApplicationErrorText(std::string_view class_name, std::string_view module,
                                 const void* address, std::string_view message);
