#include "scan.h"

#include <fcntl.h>
#include <limits.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/vfs.h>

#include <algorithm>
#include <filesystem>
#include <string_view>
#include <system_error>

#include "builtin.h"
#include "jpegpeek.h"
#include "photoformat.h"

namespace {

// Filesystems the kernel makes up from its own state. Some are endless in
// effect (proc's /proc/<pid>/root leads back to "/" for every process) and
// none holds pictures. devtmpfs says it is tmpfs, like /tmp and /dev/shm,
// which may hold pictures; /dev holds devices, which are never opened.
bool IsPseudoFilesystem(int fd) {
  // Not in linux/magic.h: configfs, fusectl, mqueue.
  constexpr unsigned long kPseudo[] = {
      PROC_SUPER_MAGIC, SYSFS_MAGIC,      CGROUP_SUPER_MAGIC, CGROUP2_SUPER_MAGIC,  DEBUGFS_MAGIC,
      TRACEFS_MAGIC,    SECURITYFS_MAGIC, SELINUX_MAGIC,      SMACK_MAGIC,          AAFS_MAGIC,
      PSTOREFS_MAGIC,   EFIVARFS_MAGIC,   BPF_FS_MAGIC,       DEVPTS_SUPER_MAGIC,   BINFMTFS_MAGIC,
      NSFS_MAGIC,       BINDERFS_SUPER_MAGIC, RDTGROUP_SUPER_MAGIC, USBDEVICE_SUPER_MAGIC,
      0x62656570,       0x65735543,       0x19800202};
  struct statfs info;
  if (fstatfs(fd, &info) != 0) return false;
  const auto type = static_cast<unsigned long>(info.f_type);
  return std::find(std::begin(kPseudo), std::end(kPseudo), type) != std::end(kPseudo);
}

FileKey KeyOf(const struct stat& info) { return {info.st_dev, info.st_ino}; }

}  // namespace

PictureScan::PictureScan(const std::vector<std::string>& roots, PictureList& list,
                         std::uint32_t seed)
    : list_(list), random_(seed) {
  for (const std::string& root : roots) {
    std::error_code ec;
    const std::filesystem::path absolute = std::filesystem::absolute(root, ec);
    if (ec) continue;
    std::string path = absolute.lexically_normal().string();
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    // A listed folder that is a symlink waits like any other, so a folder
    // listed both ways keeps its real path.
    struct stat info;
    const bool link = lstat(path.c_str(), &info) == 0 && S_ISLNK(info.st_mode);
    Queue({std::move(path), link});
  }
}

void PictureScan::Continue(const ScanSlice& slice) {
  for (std::size_t entries = 0; !Done(); ++entries) {
    if (entries >= slice.entries || list_.Size() >= slice.pictures) return;
    // The clock is cheap, but not free next to a cached directory entry.
    if (entries % 64 == 0 && std::chrono::steady_clock::now() >= slice.deadline) return;
    if (!folder_) {
      OpenNextFolder();
      continue;
    }
    if (const dirent* entry = readdir(folder_.get())) {
      ReadEntry(*entry);
    } else {
      folder_.reset();  // its end, or an error: either way nothing more comes
    }
  }
}

void PictureScan::OpenNextFolder() {
  std::vector<Reached>& from = direct_.empty() ? linked_ : direct_;
  std::swap(from[std::uniform_int_distribution<std::size_t>(0, from.size() - 1)(random_)], from.back());
  current_ = std::move(from.back());
  from.pop_back();

  const int fd = open(current_.path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return;
  DirStream folder(fdopendir(fd));
  if (!folder) {
    close(fd);
    return;
  }
  struct stat info;
  if (IsPseudoFilesystem(fd) || fstat(fd, &info) != 0 || !folders_seen_.insert(KeyOf(info)).second) {
    return;
  }
  folder_ = std::move(folder);
  list_.EnterFolder(current_.path);
  NoteFolderRead();
}

void PictureScan::ReadEntry(const dirent& entry) {
  const std::string_view name = entry.d_name;
  if (name == "." || name == "..") return;
  const bool picture = HasPictureName(name);
  const unsigned char type = entry.d_type;
  // Other kinds of entry are passed over without a look: sockets, FIFOs and
  // devices, and regular files of no photo format.
  if (type != DT_DIR && type != DT_LNK && type != DT_UNKNOWN && !(type == DT_REG && picture)) return;
  std::string path = JoinPath(current_.path, name);
  // Nothing at a longer path can be opened by it.
  if (path.size() >= PATH_MAX) return;
  if (type == DT_DIR) {
    Queue({std::move(path), current_.through_link});
    return;
  }

  const int fd = dirfd(folder_.get());
  struct stat info;
  bool link = type == DT_LNK;
  if (type == DT_UNKNOWN) {
    if (fstatat(fd, entry.d_name, &info, AT_SYMLINK_NOFOLLOW) != 0) return;
    link = S_ISLNK(info.st_mode);
  }
  // Follows a symlink; a dangling one fails and is passed over.
  if (fstatat(fd, entry.d_name, &info, 0) != 0) return;
  const bool through_link = current_.through_link || link;
  if (S_ISDIR(info.st_mode)) {
    if (!folders_seen_.contains(KeyOf(info))) Queue({std::move(path), through_link});
  } else if (S_ISREG(info.st_mode) && picture && std::uint64_t(info.st_size) <= kMaxPictureBytes) {
    list_.Add(KeyOf(info), name, through_link);
  }
}

void PictureScan::Queue(Reached folder) {
  (folder.through_link ? linked_ : direct_).push_back(std::move(folder));
}
