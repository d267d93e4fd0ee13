// The picture library: hands out the JPEG files found under a few folders,
// one random file a call.
//
// The folders are those in ZIBBLEDLLZ_PICTURES (colon-separated); else those
// listed in the settings file $XDG_CONFIG_HOME/zibbledllz/folders; else the
// user's XDG pictures folder and /usr/share/backgrounds. They are scanned once,
// on the first call. Only files named ".jpg" in any letter case count: those
// are all the program shows. Files come out of a shuffled bag, so none repeats
// before all have been handed out.
//
// A picture folder may hold anything. Folder and file symlinks are followed,
// but each real folder is read once and each real file listed once (keyed by
// device and inode), so a link loop ends and a picture reached by two paths is
// not twice as likely. FIFOs and devices are passed over without being opened,
// and a file over the size budget is never read.
//
// Each item handed out is one heap block: a header, the URL, the file name and
// the file's bytes. The record points into it, so the matching free finds the
// block from the record alone and an item never given back stays visible to a
// leak checker.
#include "zibbledllz.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

namespace {

namespace fs = std::filesystem;

// The program refuses pictures over 2^28 pixels. A JPEG needs well under a
// byte a pixel (photos take a fraction of one even at high quality), so a file
// over one byte for each of those pixels is nothing the program could show,
// and reading it would only cost memory.
constexpr off_t kMaxPictureBytes = off_t{1} << 28;  // 256 MiB
static_assert(kMaxPictureBytes <= INT32_MAX, "the record's size is 32-bit");

// A settings file is a short list of folders; anything longer is not one.
constexpr std::size_t kMaxSettingsBytes = 64 * 1024;

class FileDescriptor {
 public:
  explicit FileDescriptor(int fd) noexcept : fd_(fd) {}
  ~FileDescriptor() {
    if (fd_ >= 0) close(fd_);
  }
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  int get() const noexcept { return fd_; }

 private:
  int fd_;
};

struct DirCloser {
  void operator()(DIR* dir) const noexcept { closedir(dir); }
};

std::string HomeFolder() {
  if (const char* home = std::getenv("HOME"); home && *home) return home;
  if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_dir) return pw->pw_dir;
  return {};
}

// XDG_CONFIG_HOME, or ~/.config when it is unset, empty or relative (the XDG
// base directory rules ignore a relative one). Empty when there is no home.
std::string ConfigFolder() {
  const char* config = std::getenv("XDG_CONFIG_HOME");
  if (config && config[0] == '/') return config;
  const std::string home = HomeFolder();
  return home.empty() ? std::string() : home + "/.config";
}

// The whole of a small settings file; nothing when it is missing, unreadable,
// not a regular file or over the budget. The open does not block, so a FIFO
// in the file's place cannot hang the caller.
std::optional<std::string> ReadSettingsFile(const std::string& path) {
  const FileDescriptor fd(open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  struct stat info;
  if (fd.get() < 0 || fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
  // Read one byte past the budget to tell a full file from a longer one.
  std::string text(kMaxSettingsBytes + 1, '\0');
  std::size_t got = 0;
  while (got < text.size()) {
    const ssize_t n = read(fd.get(), text.data() + got, text.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::nullopt;
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  if (got > kMaxSettingsBytes) return std::nullopt;
  text.resize(got);
  return text;
}

std::vector<std::string_view> Lines(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const std::size_t end = std::min(text.find('\n'), text.size());
    lines.push_back(text.substr(0, end));
    text.remove_prefix(std::min(end + 1, text.size()));
  }
  return lines;
}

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

// The user's pictures folder, as `xdg-user-dir PICTURES` finds it, with
// ~/Pictures when user-dirs.dirs does not name one. Empty when the entry
// points at the home folder itself, which is how xdg-user-dirs marks a
// disabled folder: scanning all of home would not be a pictures folder.
std::string XdgPicturesFolder() {
  const std::string home = HomeFolder();
  const std::string config = ConfigFolder();
  const std::string dirs =
      config.empty() ? std::string() : ReadSettingsFile(config + "/user-dirs.dirs").value_or("");

  std::string folder;
  for (std::string_view rest : Lines(dirs)) {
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
  if (folder.empty()) return home.empty() ? std::string() : home + "/Pictures";
  if (folder.front() != '/') return {};
  if (fs::path(folder + "/").lexically_normal() == fs::path(home + "/").lexically_normal()) return {};
  return folder;
}

// The settings file holds one folder a line. Blanks around a line and the
// "\r" of a CRLF line end are dropped; empty lines and lines starting with "#"
// are comments; "~" or a leading "~/" stands for the home folder. A line that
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

std::vector<std::string> PictureFolders() {
  std::vector<std::string> folders;
  if (const char* setting = std::getenv("ZIBBLEDLLZ_PICTURES")) {
    std::string_view rest = setting;
    while (!rest.empty()) {
      const std::size_t colon = std::min(rest.find(':'), rest.size());
      if (colon > 0) folders.emplace_back(rest.substr(0, colon));
      rest.remove_prefix(std::min(colon + 1, rest.size()));
    }
    return folders;
  }
  // A settings file that names no folder is as none: the defaults apply.
  if (const std::string config = ConfigFolder(); !config.empty()) {
    if (const auto text = ReadSettingsFile(config + "/zibbledllz/folders")) {
      folders = ParseFolderList(*text, HomeFolder());
      if (!folders.empty()) return folders;
    }
  }
  if (std::string xdg = XdgPicturesFolder(); !xdg.empty()) folders.push_back(std::move(xdg));
  folders.emplace_back("/usr/share/backgrounds");
  return folders;
}

// The program's own rule: the text from the name's last "." is ".jpg".
bool HasJpgName(std::string_view name) {
  constexpr std::string_view kExtension = ".jpg";
  if (name.size() < kExtension.size()) return false;
  name.remove_prefix(name.size() - kExtension.size());
  return std::equal(name.begin(), name.end(), kExtension.begin(), [](char c, char lower) {
    return (c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c) == lower;
  });
}

std::string JoinPath(const std::string& folder, std::string_view name) {
  std::string path = folder;
  if (path.empty() || path.back() != '/') path += '/';
  path += name;
  return path;
}

// Walks the folder trees with work lists rather than recursion, so no depth
// or width of tree can exhaust the caller's stack, and with one folder open at
// a time. Folders reached through a symlink wait until every folder reachable
// without one has been read, so a picture keeps its real path where it has one.
class PictureScan {
 public:
  explicit PictureScan(const std::vector<std::string>& roots) {
    for (auto root = roots.rbegin(); root != roots.rend(); ++root) {
      std::error_code ec;
      const fs::path absolute = fs::absolute(*root, ec);
      if (!ec) direct_.push_back({absolute.lexically_normal().string(), false});
    }
  }

  std::vector<std::string> Run() {
    while (!direct_.empty() || !linked_.empty()) {
      std::vector<Reached>& from = direct_.empty() ? linked_ : direct_;
      const Reached folder = std::move(from.back());
      from.pop_back();
      ReadFolder(folder);
    }
    std::vector<std::string> paths;
    paths.reserve(files_.size());
    for (auto& [key, file] : files_) paths.push_back(std::move(file.path));
    return paths;
  }

 private:
  using Key = std::pair<dev_t, ino_t>;
  // A folder or file, and whether a symlink lies on the way to it.
  struct Reached {
    std::string path;
    bool through_link;
  };

  static Key KeyOf(const struct stat& info) { return {info.st_dev, info.st_ino}; }

  void ReadFolder(const Reached& folder) {
    const int fd = open(folder.path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return;
    const std::unique_ptr<DIR, DirCloser> dir(fdopendir(fd));
    if (!dir) {
      close(fd);
      return;
    }
    struct stat info;
    if (fstat(fd, &info) != 0 || !folders_seen_.insert(KeyOf(info)).second) return;

    while (const dirent* entry = readdir(dir.get())) {
      const std::string_view name = entry->d_name;
      if (name == "." || name == "..") continue;
      const bool jpg = HasJpgName(name);
      const unsigned char type = entry->d_type;
      // Other kinds of entry are passed over without a look: sockets, FIFOs
      // and devices, and regular files the program would not show.
      const bool look =
          type == DT_DIR || type == DT_LNK || type == DT_UNKNOWN || (type == DT_REG && jpg);
      if (!look) continue;
      std::string path = JoinPath(folder.path, name);
      // Nothing at a longer path can be opened by it.
      if (path.size() >= PATH_MAX) continue;

      if (type == DT_DIR) {
        (folder.through_link ? linked_ : direct_).push_back({std::move(path), folder.through_link});
        continue;
      }
      bool link = type == DT_LNK;
      if (type == DT_UNKNOWN) {
        if (fstatat(fd, entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0) continue;
        link = S_ISLNK(info.st_mode);
      }
      // Follows a symlink; a dangling one fails and is passed over.
      if (fstatat(fd, entry->d_name, &info, 0) != 0) continue;
      const bool through_link = folder.through_link || link;
      if (S_ISDIR(info.st_mode)) {
        if (!folders_seen_.contains(KeyOf(info))) {
          (through_link ? linked_ : direct_).push_back({std::move(path), through_link});
        }
      } else if (S_ISREG(info.st_mode) && jpg && info.st_size <= kMaxPictureBytes) {
        AddFile(KeyOf(info), {std::move(path), through_link});
      }
    }
  }

  // One path for each real file: one without a symlink on the way if there
  // is one, then the first in byte order, so the choice does not depend on
  // the order in which folders list their entries.
  void AddFile(const Key& key, Reached file) {
    const auto [it, added] = files_.try_emplace(key, file);
    if (!added && std::tie(file.through_link, file.path) <
                      std::tie(it->second.through_link, it->second.path)) {
      it->second = std::move(file);
    }
  }

  std::vector<Reached> direct_, linked_;
  std::set<Key> folders_seen_;
  std::map<Key, Reached> files_;
};

std::vector<std::string> ScanPictures() { return PictureScan(PictureFolders()).Run(); }

// RFC 3986 unreserved characters and "/" stay; every other byte, including
// each byte of a non-ASCII name, becomes %XX.
std::string FileUrl(std::string_view path) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string url = "file://";
  for (const char ch : path) {
    const auto c = static_cast<unsigned char>(ch);
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
        c == '.' || c == '_' || c == '~' || c == '/') {
      url += ch;
    } else {
      url += '%';
      url += kHex[c >> 4];
      url += kHex[c & 15];
    }
  }
  return url;
}

class ShuffledBag {
 public:
  // The next file; null when there are none.
  const std::string* Next() {
    if (!scanned_) {
      files_ = ScanPictures();
      random_.seed(std::random_device{}());
      scanned_ = true;
    }
    if (files_.empty()) return nullptr;
    if (next_ == order_.size()) Refill();
    return &files_[order_[next_++]];
  }

 private:
  void Refill() {
    const std::size_t last = order_.empty() ? files_.size() : order_.back();
    order_.resize(files_.size());
    for (std::size_t i = 0; i < order_.size(); ++i) order_[i] = i;
    std::shuffle(order_.begin(), order_.end(), random_);
    // A new round does not start with the picture that ended the last one.
    if (order_.size() > 1 && order_.front() == last) std::swap(order_.front(), order_.back());
    next_ = 0;
  }

  bool scanned_ = false;
  std::vector<std::string> files_;
  std::vector<std::size_t> order_;
  std::size_t next_ = 0;
  std::mt19937 random_;
};

constexpr int kFailurePause = 100;  // milliseconds
constexpr std::uint64_t kItemMagic = 0x6d657469'7a6c6262;  // "bblzitem"

struct ItemHeader {
  std::uint64_t magic;
  std::int32_t cookie;  // also in the record's Opaque word
};

// Destroyed when the library is unloaded. The program ends with _exit while
// its worker may be inside a call, so no destructor runs under that call.
std::mutex state_lock;  // guards bag and next_cookie
ShuffledBag bag;
std::int32_t next_cookie = 0;

// Reads the whole file into a new item block and fills the record; false when
// the file cannot be read. Non-blocking open: a FIFO that took a picture's
// name must not hang the caller, and is refused as not a regular file.
bool LoadItem(const std::string& path, std::int32_t cookie, TRandomImage* image) {
  const FileDescriptor fd(open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  struct stat info;
  if (fd.get() < 0 || fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode)) return false;
  // Checked again here: the file may have grown since the scan.
  if (info.st_size > kMaxPictureBytes) return false;
  const auto size = static_cast<std::size_t>(info.st_size);

  const std::string url = FileUrl(path);
  const std::string name = fs::path(path).filename().string();
  const std::size_t url_at = sizeof(ItemHeader);
  const std::size_t name_at = url_at + url.size() + 1;
  const std::size_t data_at = name_at + name.size() + 1;
  auto* block = static_cast<char*>(std::malloc(data_at + size));
  if (!block) return false;

  std::size_t got = 0;
  while (got < size) {
    const ssize_t n = read(fd.get(), block + data_at + got, size - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      std::free(block);
      return false;
    }
    if (n == 0) break;  // the file shrank since fstat: hand out what is there
    got += static_cast<std::size_t>(n);
  }

  const ItemHeader header{kItemMagic, cookie};
  std::memcpy(block, &header, sizeof header);
  std::memcpy(block + url_at, url.c_str(), url.size() + 1);
  std::memcpy(block + name_at, name.c_str(), name.size() + 1);
  image->Opaque = cookie;
  image->URL = block + url_at;
  image->FileName = block + name_at;
  image->Data = reinterpret_cast<const std::uint8_t*>(block + data_at);
  image->Size = static_cast<std::int32_t>(got);
  return true;
}

}  // namespace

namespace {

int32_t GetRandomImage(TRandomImage* image) {
  try {
    const std::lock_guard lock(state_lock);
    const std::string* path = bag.Next();
    if (!path) return 1;
    if (++next_cookie == 0) ++next_cookie;
    return LoadItem(*path, next_cookie, image) ? 0 : 2;
  } catch (...) {
    // Out of memory or no random source: nothing to hand out this time.
    return 3;
  }
}

}  // namespace

extern "C" int32_t zibblezdll_get_random_image(TRandomImage* image) {
  if (!image) return 1;
  const int32_t result = GetRandomImage(image);
  // Callers ask again at once after a failure; with no pictures at all that
  // would spin a core, so a failure takes a moment.
  if (result != 0) std::this_thread::sleep_for(std::chrono::milliseconds(kFailurePause));
  return result;
}

// Accepts only a record as the matching get left it, so freeing the same
// record twice is refused rather than freeing the block twice.
extern "C" int32_t zibblezdll_free_image(TRandomImage* image) {
  if (!image || !image->URL) return 1;
  char* block = const_cast<char*>(image->URL) - sizeof(ItemHeader);
  ItemHeader header;
  std::memcpy(&header, block, sizeof header);
  if (header.magic != kItemMagic || header.cookie != image->Opaque) return 1;
  header.magic = 0;
  std::memcpy(block, &header, sizeof header);
  std::free(block);
  *image = TRandomImage{};
  return 0;
}
