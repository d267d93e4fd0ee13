#include "settings.h"

#include <limits.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "asciitext.h"
#include "builtin.h"
#include "textfile.h"
#include "webloader.h"
#include "xdg.h"
#include "xscreensaver.h"

namespace {

// A settings file is a short list of folders; anything longer is not one.
constexpr std::size_t kMaxSettingsBytes = 64 * 1024;

std::vector<std::string> FoldersFromVariable(std::string_view setting) {
  std::vector<std::string> folders;
  for (const std::string_view folder : Split(setting, ':')) {
    if (!folder.empty()) folders.emplace_back(folder);
  }
  return folders;
}

// "~" or a leading "~/" stands for home. A path that is still not absolute,
// or longer than a path can be, is none: the screen saver's working folder
// means nothing.
std::optional<std::string> AbsolutePath(std::string_view line, const std::string& home) {
  std::string path(line);
  if (line == "~" || line.starts_with("~/")) {
    if (home.empty()) return std::nullopt;
    path = home + path.substr(1);
  }
  if (path.empty() || path.front() != '/' || path.size() >= PATH_MAX) return std::nullopt;
  return path;
}

void Add(std::vector<std::string>& list, std::string value) {
  if (std::find(list.begin(), list.end(), value) == list.end()) list.push_back(std::move(value));
}

// A web source's URL, or a folder.
void AddSource(std::string_view line, const std::string& home, LibrarySettings& settings) {
  if (NamesWebSource(line)) {
    Add(settings.web, std::string(line));
  } else if (const std::optional<std::string> folder = AbsolutePath(line, home)) {
    Add(settings.folders, *folder);
  }
}

// A setting's value that means nothing, told on standard error (which the
// screen-saver managers and the desktop session keep in their logs) with
// where it stands; the setting keeps its default.
void ReportBadValue(const std::string& where, std::string_view name, std::string_view value,
                    std::string_view expected) {
  std::fprintf(stderr, "zibbledllz: %s: %.*s = %.*s: not %.*s; the default applies\n", where.c_str(),
               static_cast<int>(name.size()), name.data(), static_cast<int>(std::min<std::size_t>(value.size(), 200)),
               value.data(), static_cast<int>(expected.size()), expected.data());
}

// A "name = value" line; unknown names are passed over, so that a newer
// setting does not disturb an older library. `where` is the line's file and
// number.
void ReadSetting(std::string_view line, const std::string& home, LibrarySettings& settings, const std::string& where) {
  const std::size_t equals = line.find('=');
  const std::string name = AsciiLower(Trimmed(line.substr(0, equals)));
  const std::string_view value = Trimmed(line.substr(equals + 1));
  if (name == "cache-size") {
    if (const std::optional<std::uint64_t> size = ParseSize(value)) {
      settings.cache_bytes = size;
    } else {
      ReportBadValue(where, name, value, "a size such as 512 MiB");
    }
  } else if (name == "ca-file") {
    if (const std::optional<std::string> path = AbsolutePath(value, home)) {
      settings.ca_file = *path;
    } else {
      ReportBadValue(where, name, value, "a file's absolute path or one under ~/");
    }
  } else if (name == "proxy") {
    settings.proxy = value;
  } else if (name == "min-size") {
    if (const std::optional<PictureSides> sides = ParsePictureSides(value)) {
      settings.min_size = sides;
    } else {
      ReportBadValue(where, name, value, "a long and a short side in pixels such as 640x480");
    }
  } else if (name == "metered") {
    const std::string choice = AsciiLower(value);
    if (choice == "allow" || choice == "pause") {
      settings.metered_allowed = choice == "allow";
    } else {
      ReportBadValue(where, name, value, "allow or pause");
    }
  }
}

// The settings file's text, one source or setting a line. Blanks around a
// line and the "\r" of a CRLF line end are dropped; empty lines and lines
// starting with "#" are comments; a line holding a NUL byte is skipped.
void ParseSettings(std::string_view text, const std::string& path, const std::string& home,
                   LibrarySettings& settings) {
  std::size_t number = 0;
  for (std::size_t start = 0; start < text.size();) {
    const std::size_t end = std::min(text.find('\n', start), text.size());
    std::string_view line = Trimmed(text.substr(start, end - start));
    start = end + 1;
    ++number;
    if (line.empty() || line.front() == '#' || line.find('\0') != std::string_view::npos) continue;
    if (!NamesWebSource(line) && line.front() != '/' && line.front() != '~' &&
        line.find('=') != std::string_view::npos) {
      ReadSetting(line, home, settings, path + ":" + std::to_string(number));
    } else {
      AddSource(line, home, settings);
    }
  }
}

std::vector<std::string> DefaultFolders() {
  std::vector<std::string> folders;
  if (std::string xdg = XdgPicturesFolder(); !xdg.empty()) folders.push_back(std::move(xdg));
  folders.push_back(SharedPicturesFolder());
  return folders;
}

}  // namespace

std::optional<std::uint64_t> ParseSize(std::string_view text) {
  text = Trimmed(text);
  std::uint64_t number = 0;
  std::size_t digits = 0;
  for (; digits < text.size() && text[digits] >= '0' && text[digits] <= '9'; ++digits) {
    if (number > (UINT64_MAX - 9) / 10) return std::nullopt;
    number = number * 10 + std::uint64_t(text[digits] - '0');
  }
  if (digits == 0) return std::nullopt;
  const std::string unit = AsciiLower(Trimmed(text.substr(digits)));
  static constexpr struct {
    std::string_view unit;
    std::uint64_t bytes;
  } kUnits[] = {{"", 1},           {"b", 1},
                {"k", 1ull << 10}, {"kib", 1ull << 10}, {"kb", 1000},
                {"m", 1ull << 20}, {"mib", 1ull << 20}, {"mb", 1000'000},
                {"g", 1ull << 30}, {"gib", 1ull << 30}, {"gb", 1000'000'000}};
  for (const auto& [name, bytes] : kUnits) {
    if (unit != name) continue;
    if (number > UINT64_MAX / bytes) return std::nullopt;
    return number * bytes;
  }
  return std::nullopt;
}

std::optional<PictureSides> ParsePictureSides(std::string_view text) {
  const auto side = [](std::string_view digits) -> std::optional<std::uint32_t> {
    digits = Trimmed(digits);
    if (digits.empty() || digits.size() > 5) return std::nullopt;
    std::uint32_t value = 0;
    for (const char c : digits) {
      if (c < '0' || c > '9') return std::nullopt;
      value = value * 10 + std::uint32_t(c - '0');
    }
    if (value > 65500) return std::nullopt;
    return value;
  };
  const std::size_t x = AsciiLower(text).find('x');
  if (x == std::string_view::npos) return std::nullopt;
  const std::optional<std::uint32_t> long_side = side(text.substr(0, x)), short_side = side(text.substr(x + 1));
  if (!long_side || !short_side) return std::nullopt;
  return PictureSides{*long_side, *short_side};
}

LibrarySettings ReadSettings() {
  LibrarySettings settings;
  if (const char* setting = std::getenv("ZIBBLEDLLZ_PICTURES")) {
    settings.folders = FoldersFromVariable(setting);
    return settings;
  }
  if (const std::string config = ConfigFolder(); !config.empty()) {
    const std::string path = config + "/zibbledllz/folders";
    if (const auto text = ReadSmallFile(path, kMaxSettingsBytes)) ParseSettings(*text, path, HomeFolder(), settings);
  }
  if (settings.ca_file.empty()) {
    if (const char* bundle = std::getenv("CURL_CA_BUNDLE"); bundle && bundle[0] == '/') settings.ca_file = bundle;
  }
  // A file that names no source is as none: xscreensaver's choice for its
  // image hacks, a folder or a feed, is read as a line of the file would be.
  if (settings.folders.empty() && settings.web.empty()) {
    if (const auto chosen = XscreensaverImageSource()) AddSource(Trimmed(*chosen), HomeFolder(), settings);
  }
  // None there either: the defaults apply.
  if (settings.folders.empty() && settings.web.empty()) {
    settings.folders = DefaultFolders();
  } else if (settings.folders.empty()) {
    settings.fill_in = DefaultFolders();
  }
  return settings;
}
