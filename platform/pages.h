// Big blocks in fresh pages. A big picture costs as much in fresh memory as
// in arithmetic, and more in a virtual machine, where every page fault is
// dear: a 16 MB picture file is 4000 faults in 4 KB pages, 8 in huge pages.
// Blocks of a huge page or more are therefore anonymous mappings advised for
// transparent huge pages, which the kernel hands out zeroed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <new>
#include <utility>
#include <vector>

// Zero-filled, page-aligned memory from mmap; when at least one huge page
// long, whole huge pages advised as such. Data() is null after a failed
// mapping.
class TZeroedPages {
 public:
  TZeroedPages() = default;
  explicit TZeroedPages(std::size_t bytes) noexcept;
  ~TZeroedPages();
  TZeroedPages(TZeroedPages&& other) noexcept;
  TZeroedPages& operator=(TZeroedPages&& other) noexcept;

  std::uint8_t* Data() const noexcept { return data_; }
  // Hands the mapping over: it is the caller's to give back with Unmap.
  std::uint8_t* Release() noexcept;
  static void Unmap(std::uint8_t* data, std::size_t bytes) noexcept;

 private:
  std::uint8_t* data_ = nullptr;
  std::size_t length_ = 0;
};

// An allocator for byte buffers that are written whole right after they
// grow (picture files): blocks of a huge page or more are TZeroedPages, and
// growing does not clear the bytes first.
template <class T>
struct TPageAllocator {
  using value_type = T;
  static constexpr std::size_t kBig = std::size_t{2} << 20;

  TPageAllocator() = default;
  template <class U>
  TPageAllocator(const TPageAllocator<U>&) noexcept {}

  T* allocate(std::size_t n) {
    const std::size_t bytes = n * sizeof(T);
    if (bytes < kBig) return static_cast<T*>(::operator new(bytes));
    std::uint8_t* data = TZeroedPages(bytes).Release();
    if (!data) throw std::bad_alloc();
    return reinterpret_cast<T*>(data);
  }
  void deallocate(T* p, std::size_t n) noexcept {
    const std::size_t bytes = n * sizeof(T);
    if (bytes < kBig) ::operator delete(p);
    else TZeroedPages::Unmap(reinterpret_cast<std::uint8_t*>(p), bytes);
  }
  template <class U>
  void construct(U* p) noexcept {
    ::new (static_cast<void*>(p)) U;  // default-initialized: bytes are not cleared
  }
  template <class U, class... Args>
  void construct(U* p, Args&&... args) {
    ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
  }
  template <class U>
  bool operator==(const TPageAllocator<U>&) const noexcept { return true; }
};

// A picture file's bytes.
using TBytes = std::vector<std::uint8_t, TPageAllocator<std::uint8_t>>;
