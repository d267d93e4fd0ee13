#include "settings.h"

#include <limits.h>

#include <algorithm>
#include <cstdlib>
#include <string_view>

#include "builtin.h"
#include "textfile.h"
#include "xdg.h"
#include "xscreensaver.h"

namespace {

std::vector<std::string> FoldersFromVariable(std::string_view setting) {
  std::vector<std::string> folders;
  while (!setting.empty()) {
    const std::size_t colon = std::min(setting.find(':'), setting.size());
    if (colon > 0) folders.emplace_back(setting.substr(0, colon));
    setting.remove_prefix(std::min(colon + 1, setting.size()));
  }
  return folders;
}

// The folders in a settings file's text, one a line. Blanks around a line and
// the "\r" of a CRLF line end are dropped; empty lines and lines starting
// with "#" are comments; "~" or a leading "~/" stands for home. A line that
// cannot name a folder (relative, holding a NUL byte, longer than a path can
// be) is skipped, since the screen saver's working folder means nothing.
std::vector<std::string> ParseFolderList(std::string_view text, const std::string& home) {
  std::vector<std::string> folders;
  for (std::string_view line : Lines(text)) {
    constexpr std::string_view kBlanks = " \t\r";
    line.remove_prefix(std::min(line.size(), line.find_first_not_of(kBlanks)));
    line = line.substr(0, line.find_last_not_of(kBlanks) + 1);
    if (line.empty() || line.front() == '#' || line.find('\0') != std::string_view::npos) continue;
    std::string folder(line);
    if (line == "~" || line.starts_with("~/")) {
      if (home.empty()) continue;
      folder = home + folder.substr(1);
    }
    if (folder.front() != '/' || folder.size() >= PATH_MAX) continue;
    folders.push_back(std::move(folder));
  }
  return folders;
}

}  // namespace

std::vector<std::string> PictureFolders() {
  if (const char* setting = std::getenv("ZIBBLEDLLZ_PICTURES")) return FoldersFromVariable(setting);
  // A settings file that names no folder is as none: what comes next applies.
  if (const std::string config = ConfigFolder(); !config.empty()) {
    if (const auto text = ReadSmallFile(config + "/zibbledllz/folders")) {
      std::vector<std::string> folders = ParseFolderList(*text, HomeFolder());
      if (!folders.empty()) return folders;
    }
  }
  // xscreensaver's picture folder, read as a line of the settings file would
  // be. A feed's URL there is no source of the library yet: it is not
  // absolute, so the defaults apply.
  if (const auto chosen = XscreensaverImageSource()) {
    std::vector<std::string> folders = ParseFolderList(*chosen, HomeFolder());
    if (!folders.empty()) return folders;
  }
  std::vector<std::string> folders;
  if (std::string xdg = XdgPicturesFolder(); !xdg.empty()) folders.push_back(std::move(xdg));
  folders.push_back(SharedPicturesFolder());
  return folders;
}
