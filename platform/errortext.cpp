#include "errortext.h"

#include <cstdint>
#include <cstdio>

std::string_view ModuleName(std::string_view path) {
  const auto slash = path.find_last_of('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

std::string ProgramTitle(std::string_view path) {
  std::string_view name = ModuleName(path);
  name = name.substr(0, name.find('.'));
  std::string title(name);
  for (std::size_t i = 1; i < title.size(); ++i)
    if (title[i] >= 'A' && title[i] <= 'Z') title[i] = static_cast<char>(title[i] - 'A' + 'a');
  return title;
}

std::string ErrorBoxText(std::string_view message) {
  std::string text(message);
  if (text.empty() || static_cast<unsigned char>(text.back()) > '.') text += '.';
  return text;
}

std::string ApplicationErrorText(std::string_view class_name, std::string_view module,
                                 const void* address, std::string_view message) {
  // Addresses are written as the system's reports write them: upper-case
  // hex, zero-padded to the pointer's width, no "0x".
  char where[32];
  std::snprintf(where, sizeof where, "%0*llX", static_cast<int>(2 * sizeof(void*)),
                static_cast<unsigned long long>(reinterpret_cast<std::uintptr_t>(address)));
  std::string text = "Exception " + std::string(class_name) + " in module " + std::string(module) +
                     " at " + where + ".\n" + std::string(message);
  if (!message.empty() && message.back() != '.') text += '.';
  return text;
}
