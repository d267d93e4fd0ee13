// Text as the formats the library reads define it: ASCII letters compared in
// any case and ASCII blanks around values, whatever the bytes beyond ASCII.
#pragma once

#include <string>
#include <string_view>
#include <vector>

// The text with A-Z made a-z and every other byte as it is.
std::string AsciiLower(std::string_view text);

// The text without the `blanks` around it.
std::string_view Trimmed(std::string_view text, std::string_view blanks = " \t\r");

// The pieces of the text between `separator`s, as views into it: a separator
// at the end starts no piece, and an empty text has none.
std::vector<std::string_view> Split(std::string_view text, char separator);
