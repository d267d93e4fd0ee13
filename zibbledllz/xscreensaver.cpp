#include "xscreensaver.h"

#include <algorithm>
#include <cctype>
#include <vector>

#include "textfile.h"
#include "xdg.h"

namespace {

std::string_view Trimmed(std::string_view text) {
  constexpr std::string_view kBlanks = " \t\r";
  text.remove_prefix(std::min(text.size(), text.find_first_not_of(kBlanks)));
  return text.substr(0, text.find_last_not_of(kBlanks) + 1);
}

// xscreensaver's words for true, in any letter case.
bool IsOn(std::string_view value) {
  std::string lower(value);
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return lower == "true" || lower == "yes" || lower == "on";
}

}  // namespace

std::optional<std::string> XscreensaverImageSource(std::string_view settings) {
  bool chosen = false;
  std::string source;
  bool continued = false;
  for (std::string_view line : Lines(settings)) {
    // A line ending in a backslash goes on in the next one, as the programs
    // list does: what its next lines hold are no settings of their own.
    const bool was_continued = continued;
    const std::string_view trimmed = Trimmed(line);
    continued = !trimmed.empty() && trimmed.back() == '\\';
    if (was_continued || continued || trimmed.empty() || trimmed.front() == '#' || trimmed.front() == '!') continue;
    const std::size_t colon = trimmed.find(':');
    if (colon == std::string_view::npos) continue;
    const std::string_view name = Trimmed(trimmed.substr(0, colon));
    const std::string_view value = Trimmed(trimmed.substr(colon + 1));
    if (name == "chooseRandomImages") chosen = IsOn(value);
    if (name == "imageDirectory") source = value;
  }
  if (!chosen || source.empty()) return std::nullopt;
  return source;
}

std::optional<std::string> XscreensaverImageSource() {
  const std::string home = HomeFolder();
  if (home.empty()) return std::nullopt;
  const std::optional<std::string> text = ReadSmallFile(home + "/.xscreensaver");
  return text ? XscreensaverImageSource(*text) : std::nullopt;
}
