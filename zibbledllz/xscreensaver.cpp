#include "xscreensaver.h"

#include <vector>

#include "asciitext.h"
#include "textfile.h"
#include "xdg.h"

namespace {

// xscreensaver writes some 20 KB, most of it its list of hacks.
constexpr std::size_t kMaxSettingsBytes = 64 * 1024;

// xscreensaver's words for true, in any letter case.
bool IsOn(std::string_view value) {
  const std::string lower = AsciiLower(value);
  return lower == "true" || lower == "yes" || lower == "on";
}

}  // namespace

std::optional<std::string> XscreensaverImageSource(std::string_view settings) {
  bool chosen = false;
  std::string source;
  bool continued = false;
  for (std::string_view line : Split(settings, '\n')) {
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
  const std::optional<std::string> text = ReadSmallFile(home + "/.xscreensaver", kMaxSettingsBytes);
  return text ? XscreensaverImageSource(*text) : std::nullopt;
}
