// libFuzzer target: arbitrary bytes as a local picture file, through the look
// at its beginning that decides whether it is read whole. Whatever comes, the
// look ends, and it passes only what starts like a JPEG.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>

#include "jpegpeek.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // A file in memory, made once: each input replaces its bytes.
  static const int fd = memfd_create("picture", MFD_CLOEXEC);
  if (fd < 0 || ftruncate(fd, 0) != 0) __builtin_trap();
  for (std::size_t done = 0; done < size;) {
    const ssize_t n = pwrite(fd, data + done, size - done, static_cast<off_t>(done));
    if (n <= 0) __builtin_trap();
    done += static_cast<std::size_t>(n);
  }
  const bool worth = WorthReading(fd, size);
  if (worth && (size < 2 || data[0] != 0xFF || data[1] != 0xD8)) __builtin_trap();
  return 0;
}
