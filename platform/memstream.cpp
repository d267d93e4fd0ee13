#include "memstream.h"

#include <cstring>

#include "exception.h"

void TMemoryStream::Write(const void* buffer, std::int32_t count) {
  if (count < 0) throw EWriteError();
  if (count == 0) return;
  const std::size_t end = position_ + static_cast<std::size_t>(count);
  if (end > bytes_.size()) bytes_.resize(end);
  std::memcpy(bytes_.data() + position_, buffer, static_cast<std::size_t>(count));
  position_ = end;
}
