#include "xdg.h"

#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string_view>

#include "asciitext.h"
#include "textfile.h"

namespace {

// xdg-user-dirs writes a dozen lines.
constexpr std::size_t kMaxUserDirsBytes = 64 * 1024;

// One shell word of user-dirs.dirs, which is written to be sourced by sh:
// "double-quoted" with backslash escapes, or bare up to the first blank.
std::string ShellWord(std::string_view text) {
  std::string word;
  if (text.empty() || text.front() != '"') {
    return std::string(text.substr(0, text.find_first_of(" \t#")));
  }
  for (std::size_t i = 1; i < text.size() && text[i] != '"'; ++i) {
    if (text[i] == '\\' && i + 1 < text.size()) ++i;
    word += text[i];
  }
  return word;
}

// The last XDG_PICTURES_DIR of user-dirs.dirs with $HOME expanded; empty
// when there is none.
std::string PicturesEntry(const std::string& dirs, const std::string& home) {
  std::string folder;
  for (std::string_view rest : Split(dirs, '\n')) {
    rest.remove_prefix(std::min(rest.size(), rest.find_first_not_of(" \t")));
    constexpr std::string_view kKey = "XDG_PICTURES_DIR=";
    if (!rest.starts_with(kKey)) continue;
    std::string value = ShellWord(rest.substr(kKey.size()));
    for (std::string_view var : {"$HOME", "${HOME}"}) {
      if (value.starts_with(var) && (value.size() == var.size() || value[var.size()] == '/')) {
        value = home + value.substr(var.size());
        break;
      }
    }
    folder = value;  // sourced by a shell: the last assignment wins
  }
  return folder;
}

}  // namespace

std::string HomeFolder() {
  if (const char* home = std::getenv("HOME"); home && *home) return home;
  if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_dir) return pw->pw_dir;
  return {};
}

std::string ConfigFolder() {
  const char* config = std::getenv("XDG_CONFIG_HOME");
  if (config && config[0] == '/') return config;
  const std::string home = HomeFolder();
  return home.empty() ? std::string() : home + "/.config";
}

std::string XdgPicturesFolder() {
  namespace fs = std::filesystem;
  const std::string home = HomeFolder();
  const std::string config = ConfigFolder();
  const std::string dirs =
      config.empty() ? std::string() : ReadSmallFile(config + "/user-dirs.dirs", kMaxUserDirsBytes).value_or("");
  const std::string folder = PicturesEntry(dirs, home);
  if (folder.empty()) return home.empty() ? std::string() : home + "/Pictures";
  if (folder.front() != '/') return {};
  if (fs::path(folder + "/").lexically_normal() == fs::path(home + "/").lexically_normal()) return {};
  return folder;
}
