// zibbledllz-decode: turns one picture of another photo format into a JPEG,
// for the picture library, in a process of its own. The library starts it
// with the picture open read-only on descriptor 0, an empty memory file on 1
// to write the JPEG into, /dev/null on 2, and the format it found as the one
// argument. It sets up the decoders, locks itself down (sandbox.h), and only
// then looks at the picture. Its exit status is an Outcome (decoders.h).
//
// It ends with _exit: a sanitizer's leak check at exit would stop the world
// with ptrace, which the filter does not allow, and the helper's memory goes
// with the process anyway.
#include <libheif/heif.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <tiffio.h>
#include <unistd.h>

#include <csignal>
#include <string_view>

#include "decoders.h"
#include "photoformat.h"
#include "sandbox.h"

void SetUpDecoders() {
  // libheif looks for its plugins; libtiff would print to standard error.
  heif_init(nullptr);
  TIFFSetErrorHandler(nullptr);
  TIFFSetWarningHandler(nullptr);
}

namespace {

Outcome Decode(PhotoFormat format, const Picture& picture, int out) {
  // The library told the format from the same bytes; a file that changed
  // since is refused, not read as what it claimed to be.
  const std::optional<PhotoFormat> sniffed = SniffFormat(picture.data, std::min(picture.size, kSniffBytes));
  const bool agrees = sniffed == format || (format == PhotoFormat::kRaw && sniffed == PhotoFormat::kTiff);
  if (!agrees) return kRefused;
  switch (format) {
    case PhotoFormat::kPng: return DecodePng(picture, out);
    case PhotoFormat::kWebp: return DecodeWebp(picture, out);
    case PhotoFormat::kGif: return DecodeGif(picture, out);
    case PhotoFormat::kHeif: return DecodeHeif(picture, out);
    case PhotoFormat::kJxl: return DecodeJxl(picture, out);
    case PhotoFormat::kTiff: return DecodeTiff(picture, out);
    case PhotoFormat::kRaw: return DecodeRaw(picture, out);
    case PhotoFormat::kJpeg: break;
  }
  return kRefused;
}

Outcome Run(int argc, char** argv) {
  const std::optional<PhotoFormat> format = argc == 2 ? FormatNamed(argv[1]) : std::nullopt;
  if (!format) return kBroken;
  SetUpDecoders();
  if (!LockDown()) return kBroken;
#if defined(ZIBBLEZ_DECODER_FAULT_CRASH)
  // Test builds: a decoder that crashes, or one that never ends.
  std::raise(SIGSEGV);
#elif defined(ZIBBLEZ_DECODER_FAULT_HANG)
  while (true) sleep(1);
#endif
  struct stat info;
  if (fstat(0, &info) != 0 || !S_ISREG(info.st_mode) || info.st_size <= 0) return kBroken;
  const auto size = static_cast<std::size_t>(info.st_size);
  void* data = mmap(nullptr, size, PROT_READ, MAP_PRIVATE, 0, 0);
  if (data == MAP_FAILED) return kBroken;
  return Decode(*format, {static_cast<const std::uint8_t*>(data), size}, 1);
}

}  // namespace

int main(int argc, char** argv) { _exit(Run(argc, argv)); }
