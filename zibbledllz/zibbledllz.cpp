// The picture library: hands out the picture files found under a few folders,
// one random file a call.
//
// The folders are those in ZIBBLEDLLZ_PICTURES (colon-separated) or, when that
// is unset, the user's XDG pictures folder and /usr/share/backgrounds. They are
// scanned once, on the first call. Every picture file counts, whatever its
// format: the program decides what it can show. Files come out of a shuffled
// bag, so none repeats before all have been handed out.
//
// Each item handed out is one heap block: a header, the URL, the file name and
// the file's bytes. The record points into it, so the matching free finds the
// block from the record alone and an item never given back stays visible to a
// leak checker.
#include "zibbledllz.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <new>
#include <random>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;

std::string HomeFolder() {
  if (const char* home = std::getenv("HOME"); home && *home) return home;
  if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_dir) return pw->pw_dir;
  return {};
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
  const char* config_home = std::getenv("XDG_CONFIG_HOME");
  const std::string config =
      config_home && *config_home ? std::string(config_home) : home + "/.config";

  std::string folder;
  std::ifstream dirs(config + "/user-dirs.dirs");
  for (std::string line; std::getline(dirs, line);) {
    std::string_view rest = line;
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
  if (std::string xdg = XdgPicturesFolder(); !xdg.empty()) folders.push_back(std::move(xdg));
  folders.emplace_back("/usr/share/backgrounds");
  return folders;
}

bool IsPictureFile(const fs::path& path) {
  std::string ext = path.extension().string();
  for (char& c : ext) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  for (std::string_view known : {".jpg", ".jpeg", ".png", ".gif", ".bmp", ".webp"}) {
    if (ext == known) return true;
  }
  return false;
}

// Folder symlinks are not followed, so a link loop cannot trap the scan;
// file symlinks are, so a folder of links to pictures works.
void ScanFolder(const fs::path& folder, std::vector<std::string>& files) {
  std::error_code ec;
  fs::directory_iterator it(folder, fs::directory_options::skip_permission_denied, ec);
  for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
    const fs::directory_entry& entry = *it;
    std::error_code entry_ec;
    if (entry.is_symlink(entry_ec)) {
      if (entry.is_regular_file(entry_ec) && IsPictureFile(entry.path())) {
        files.push_back(entry.path().string());
      }
    } else if (entry.is_directory(entry_ec)) {
      ScanFolder(entry.path(), files);
    } else if (entry.is_regular_file(entry_ec) && IsPictureFile(entry.path())) {
      files.push_back(entry.path().string());
    }
  }
}

std::vector<std::string> ScanPictures() {
  std::vector<std::string> files;
  for (const std::string& folder : PictureFolders()) {
    std::error_code ec;
    const fs::path absolute = fs::absolute(folder, ec);
    if (!ec) ScanFolder(absolute.lexically_normal(), files);
  }
  // Overlapping folders must not make a picture twice as likely.
  std::sort(files.begin(), files.end());
  files.erase(std::unique(files.begin(), files.end()), files.end());
  return files;
}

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

// Reads the whole file into a new item block and fills the record; false when
// the file cannot be read. Non-blocking open: a FIFO that took a picture's
// name must not hang the caller, and is refused as not a regular file.
bool LoadItem(const std::string& path, std::int32_t cookie, TRandomImage* image) {
  const FileDescriptor fd(open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  struct stat info;
  if (fd.get() < 0 || fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode)) return false;
  if (info.st_size > INT32_MAX) return false;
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
