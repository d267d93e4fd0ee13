// A growable in-memory byte stream with a position: written to, then a
// picture loads from it. A picture file's bytes go to fresh huge pages and
// are not cleared before they are written (pages.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>

#include "pages.h"

class TMemoryStream {
 public:
  // Writes count bytes at the position, growing the stream as needed.
  // A negative count raises EWriteError ("Stream write error").
  void Write(const void* buffer, std::int32_t count);

  std::size_t Position() const noexcept { return position_; }
  void SetPosition(std::size_t position) noexcept { position_ = position; }
  std::size_t Size() const noexcept { return bytes_.size(); }
  const std::uint8_t* Memory() const noexcept { return bytes_.data(); }
  // Hands the bytes over, leaving the stream empty.
  TBytes TakeBytes() noexcept {
    position_ = 0;
    return std::move(bytes_);
  }

 private:
  TBytes bytes_;
  std::size_t position_ = 0;
};
