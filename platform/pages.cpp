#include "pages.h"

#include <sys/mman.h>

namespace {

constexpr std::size_t kHugePage = std::size_t{2} << 20;
constexpr std::size_t kPage = 4096;

std::size_t RoundUp(std::size_t value, std::size_t unit) {
  return (value + unit - 1) / unit * unit;
}

}  // namespace

TZeroedPages::TZeroedPages(std::size_t bytes) noexcept {
  if (bytes == 0) return;
  const bool huge = bytes >= kHugePage;
  // A block of huge pages ends on a whole one: a tail in small pages costs a
  // fault a page, some 25 us each in a virtual machine (10 ms for the tail
  // of a 16 MB photo), against at most 2 MB resident that hold nothing.
  const std::size_t length = RoundUp(bytes, huge ? kHugePage : kPage);
  // A huge page must start on a 2 MB boundary: map one extra and trim.
  const std::size_t slack = huge ? kHugePage : 0;
  void* raw = mmap(nullptr, length + slack, PROT_READ | PROT_WRITE,
                   MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (raw == MAP_FAILED) return;
  auto* start = static_cast<std::uint8_t*>(raw);
  std::uint8_t* aligned = start;
  if (huge) {
    const std::uintptr_t address = reinterpret_cast<std::uintptr_t>(start);
    const std::size_t head = (kHugePage - address % kHugePage) % kHugePage;
    aligned = start + head;
    if (head) munmap(start, head);
    if (slack - head) munmap(aligned + length, slack - head);
    madvise(aligned, length, MADV_HUGEPAGE);
  }
  data_ = aligned;
  length_ = length;
}

TZeroedPages::~TZeroedPages() {
  if (data_) munmap(data_, length_);
}

TZeroedPages::TZeroedPages(TZeroedPages&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)), length_(std::exchange(other.length_, 0)) {}

TZeroedPages& TZeroedPages::operator=(TZeroedPages&& other) noexcept {
  std::swap(data_, other.data_);
  std::swap(length_, other.length_);
  return *this;
}

std::uint8_t* TZeroedPages::Release() noexcept {
  length_ = 0;
  return std::exchange(data_, nullptr);
}

void TZeroedPages::Unmap(std::uint8_t* data, std::size_t bytes) noexcept {
  if (data) munmap(data, RoundUp(bytes, bytes >= kHugePage ? kHugePage : kPage));
}
