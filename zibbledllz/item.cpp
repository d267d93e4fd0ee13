#include "item.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "descriptor.h"
#include "jpegpeek.h"

namespace {

static_assert(kMaxPictureBytes <= INT32_MAX, "the record's size is 32-bit");

constexpr std::uint64_t kItemMagic = 0x6d657469'7a6c6262;  // "bblzitem"

struct ItemHeader {
  std::uint64_t magic;
  std::int32_t cookie;  // also in the record's Opaque word
  std::size_t bytes;    // the block's, header included
};

// A big picture is read into fresh huge pages: an anonymous mapping of whole
// ones, aligned and advised for them, which the kernel fills in a few faults
// of 2 MB where 4 KB pages take one fault each (4000 for a 16 MB photo, some
// 25 us each in a virtual machine: more than the read itself).
constexpr std::size_t kHugePage = std::size_t{2} << 20;

std::size_t MappedLength(std::size_t bytes) { return (bytes + kHugePage - 1) / kHugePage * kHugePage; }

char* NewBlock(std::size_t bytes) {
  if (bytes < kHugePage) return static_cast<char*>(std::malloc(bytes));
  const std::size_t length = MappedLength(bytes);
  void* raw = mmap(nullptr, length + kHugePage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (raw == MAP_FAILED) return nullptr;
  auto* start = static_cast<char*>(raw);
  const std::size_t head = (kHugePage - reinterpret_cast<std::uintptr_t>(start) % kHugePage) % kHugePage;
  if (head) munmap(start, head);
  munmap(start + head + length, kHugePage - head);
  madvise(start + head, length, MADV_HUGEPAGE);
  return start + head;
}

void FreeBlock(char* block, std::size_t bytes) {
  if (bytes < kHugePage) std::free(block);
  else munmap(block, MappedLength(bytes));
}

// Reads up to size bytes from the start; the count read, or -1 on an error.
// A file that shrank since fstat gives what is there.
ssize_t ReadFromStart(int fd, char* data, std::size_t size) {
  std::size_t got = 0;
  while (got < size) {
    const ssize_t n = pread(fd, data + got, size - got, static_cast<off_t>(got));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return -1;
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  return static_cast<ssize_t>(got);
}

}  // namespace

PictureBlock::PictureBlock(PictureBlock&& other) noexcept
    : block_(std::exchange(other.block_, nullptr)), data_at_(other.data_at_), size_(other.size_) {}

PictureBlock::~PictureBlock() {
  if (!block_) return;
  ItemHeader header;
  std::memcpy(&header, block_, sizeof header);
  FreeBlock(block_, header.bytes);
}

void PictureBlock::HandOut(TRandomImage* image) && {
  ItemHeader header;
  std::memcpy(&header, block_, sizeof header);
  image->Opaque = header.cookie;
  image->URL = block_ + sizeof(ItemHeader);
  image->FileName = image->URL + std::strlen(image->URL) + 1;
  image->Data = reinterpret_cast<const std::uint8_t*>(block_ + data_at_);
  image->Size = static_cast<std::int32_t>(size_);
  block_ = nullptr;
}

std::optional<PictureBlock> ReadPicture(int fd, const std::string& url, const std::string& name, std::int32_t cookie) {
  struct stat info;
  if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
  // Looked at here, not at the scan: the file may have changed since.
  if (!WorthReading(fd, static_cast<std::uint64_t>(info.st_size))) return std::nullopt;
  const auto size = static_cast<std::size_t>(info.st_size);

  const std::size_t url_at = sizeof(ItemHeader);
  const std::size_t name_at = url_at + url.size() + 1;
  const std::size_t data_at = name_at + name.size() + 1;
  char* block = NewBlock(data_at + size);
  if (!block) return std::nullopt;
  const ssize_t got = ReadFromStart(fd, block + data_at, size);
  if (got < 0) {
    FreeBlock(block, data_at + size);
    return std::nullopt;
  }
  const ItemHeader header{kItemMagic, cookie, data_at + size};
  std::memcpy(block, &header, sizeof header);
  std::memcpy(block + url_at, url.c_str(), url.size() + 1);
  std::memcpy(block + name_at, name.c_str(), name.size() + 1);
  return PictureBlock(block, data_at, static_cast<std::size_t>(got));
}

// Non-blocking open: a FIFO that took a picture's name must not hang the
// caller, and is refused as not a regular file.
bool LoadItem(const std::string& path, const std::string& url, const std::string& name, std::int32_t cookie,
              TRandomImage* image, JpegConverter convert) {
  const FileDescriptor fd(open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  struct stat info;
  if (fd.get() < 0 || fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode)) return false;
  if (static_cast<std::uint64_t>(info.st_size) > kMaxPictureBytes) return false;
  // Looked at here, not at the scan: the file may have changed since.
  unsigned char head[kSniffBytes];
  const ssize_t head_size = ReadFromStart(fd.get(), reinterpret_cast<char*>(head), sizeof head);
  const std::optional<PhotoFormat> format =
      head_size > 0 ? SniffFormat(head, static_cast<std::size_t>(head_size), path.substr(path.rfind('/') + 1))
                    : std::nullopt;
  if (!format) return false;
  FileDescriptor converted(-1);
  int source = fd.get();
  if (*format != PhotoFormat::kJpeg) {
    if (!convert) return false;
    converted = convert(fd.get(), info, *format);
    if (converted.get() < 0) return false;
    source = converted.get();
  }
  std::optional<PictureBlock> picture = ReadPicture(source, url, name, cookie);
  if (!picture) return false;
  std::move(*picture).HandOut(image);
  return true;
}

bool FreeItem(TRandomImage* image) {
  if (!image->URL) return false;
  char* block = const_cast<char*>(image->URL) - sizeof(ItemHeader);
  ItemHeader header;
  std::memcpy(&header, block, sizeof header);
  if (header.magic != kItemMagic || header.cookie != image->Opaque) return false;
  header.magic = 0;
  std::memcpy(block, &header, sizeof header);
  FreeBlock(block, header.bytes);
  *image = TRandomImage{};
  return true;
}
