/*
 * Writes JPEG output to a descriptor through libjpeg. WriteJpeg allocates one output row and hands
 * off to Compress. Compress pairs a destination that flushes fixed blocks to the descriptor with
 * an error manager that longjmps back to it rather than exiting. UprightRow feeds Compress one row
 * at a time, turned upright and with any alpha laid over black. WriteJpegWithOrientation skips
 * encoding: it copies an existing JPEG and splices an Exif APP1 segment in after its start and any
 * leading APP0. Every write, from either path, goes through WriteAll.
 */
#include "jpegwrite.h"

#include <unistd.h>

#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <memory>

#include <jpeglib.h>

#include "exiforientation.h"

namespace {

// Each flush from EmptyOutput writes one whole block of this size, 64 KiB.
constexpr std::size_t kOutputBlock = 64 << 10;

// libjpeg's destination: a block at a time to the descriptor.
struct FdDestination {
  // The callbacks receive cinfo->dest, which is set to &manager, and cast it back to the whole
  // struct, so manager must remain the first member.
  jpeg_destination_mgr manager;
  int fd;
  // Set on any write error; Compress checks it between rows and after finishing, since the
  // callbacks cannot stop libjpeg themselves.
  bool failed = false;
  std::unique_ptr<JOCTET[]> block{new JOCTET[kOutputBlock]};
};

void InitDestination(j_compress_ptr cinfo) {
  auto* dest = reinterpret_cast<FdDestination*>(cinfo->dest);
  dest->manager.next_output_byte = dest->block.get();
  dest->manager.free_in_buffer = kOutputBlock;
}

// Returns TRUE even after a failed write so that libjpeg never suspends; the failure travels
// through `failed` instead.
boolean EmptyOutput(j_compress_ptr cinfo) {
  auto* dest = reinterpret_cast<FdDestination*>(cinfo->dest);
  if (!WriteAll(dest->fd, dest->block.get(), kOutputBlock)) dest->failed = true;
  dest->manager.next_output_byte = dest->block.get();
  dest->manager.free_in_buffer = kOutputBlock;
  return TRUE;
}

void TermDestination(j_compress_ptr cinfo) {
  auto* dest = reinterpret_cast<FdDestination*>(cinfo->dest);
  // Only the used part of the block is written: its size less the bytes still free.
  if (!WriteAll(dest->fd, dest->block.get(), kOutputBlock - dest->manager.free_in_buffer)) dest->failed = true;
}

struct ErrorManager {
  jpeg_error_mgr manager;
  std::jmp_buf jump;
};

// Jumps back to the setjmp in Compress in place of libjpeg's default exit; the two message
// handlers keep it silent.
void ErrorExit(j_common_ptr cinfo) { std::longjmp(reinterpret_cast<ErrorManager*>(cinfo->err)->jump, 1); }
void NoMessage(j_common_ptr, int) {}
void NoOutput(j_common_ptr) {}

// Only libjpeg's calls, between the one setjmp and its longjmp; `row` is
// allocated by the caller so that nothing here needs unwinding.
bool Compress(const Pixels& pixels, const Encoding& encoding, FdDestination& dest, std::uint8_t* row) {
  jpeg_compress_struct cinfo;
  ErrorManager error;
  cinfo.err = jpeg_std_error(&error.manager);
  error.manager.error_exit = ErrorExit;
  error.manager.emit_message = NoMessage;
  error.manager.output_message = NoOutput;
  // setjmp returns nonzero when ErrorExit jumps here, and cinfo is then torn down.
  if (setjmp(error.jump)) {
    jpeg_destroy_compress(&cinfo);
    return false;
  }
  jpeg_create_compress(&cinfo);
  dest.manager.init_destination = InitDestination;
  dest.manager.empty_output_buffer = EmptyOutput;
  dest.manager.term_destination = TermDestination;
  cinfo.dest = &dest.manager;
  cinfo.image_width = TurnedWidth(pixels, encoding.turn);
  cinfo.image_height = TurnedHeight(pixels, encoding.turn);
  cinfo.input_components = 3;
  cinfo.in_color_space = JCS_RGB;
  jpeg_set_defaults(&cinfo);
  jpeg_set_quality(&cinfo, kJpegQuality, TRUE);
  // Forcing 1x1 sampling on every component after the defaults gives 4:4:4.
  for (int i = 0; i < cinfo.num_components; ++i) {
    cinfo.comp_info[i].h_samp_factor = 1;
    cinfo.comp_info[i].v_samp_factor = 1;
  }
  jpeg_start_compress(&cinfo, TRUE);
  // Written after jpeg_start_compress and before the first scanline, the only point where libjpeg
  // takes markers; exif 0 means no segment.
  if (encoding.exif != 0) {
    const std::vector<std::uint8_t> exif = ExifWithOrientation(encoding.exif);
    jpeg_write_marker(&cinfo, JPEG_APP0 + 1, exif.data(), static_cast<unsigned>(exif.size()));
  }
  while (cinfo.next_scanline < cinfo.image_height && !dest.failed) {
    UprightRow(pixels, encoding.turn, cinfo.next_scanline, row);
    JSAMPROW rows[] = {row};
    jpeg_write_scanlines(&cinfo, rows, 1);
  }
  // On a failed write, finishing is skipped and nothing more is written.
  if (dest.failed) {
    jpeg_destroy_compress(&cinfo);
    return false;
  }
  jpeg_finish_compress(&cinfo);
  jpeg_destroy_compress(&cinfo);
  // jpeg_finish_compress flushes the last block through TermDestination, so `failed` is checked
  // again.
  return !dest.failed;
}

// Orientations 5 to 8 swap the sides.
bool SwapsSides(int turn) { return turn >= 5 && turn <= 8; }

}  // namespace

std::uint32_t TurnedWidth(const Pixels& pixels, int turn) { return SwapsSides(turn) ? pixels.height : pixels.width; }
std::uint32_t TurnedHeight(const Pixels& pixels, int turn) { return SwapsSides(turn) ? pixels.width : pixels.height; }

// The stored pixel under upright pixel (x, y), as Exif's orientations define
// the turn from stored to upright: a start and a step along the row.
void UprightRow(const Pixels& pixels, int turn, std::uint32_t y, std::uint8_t* rgb) {
  const std::ptrdiff_t w = pixels.width, h = pixels.height, bpp = pixels.channels, stride = pixels.stride;
  const std::ptrdiff_t yy = y;
  // For example, turn 6 on a stored 4x3 picture gives 3 wide by 4 tall; output row y reads stored
  // column y from row 2 up to row 0, stepping by -stride.
  std::ptrdiff_t sx = 0, sy = 0, step = 0;  // source of x = 0, and the step in bytes for x + 1
  switch (turn) {
    default:
    case 1: sx = 0, sy = yy, step = bpp; break;
    case 2: sx = w - 1, sy = yy, step = -bpp; break;
    case 3: sx = w - 1, sy = h - 1 - yy, step = -bpp; break;
    case 4: sx = 0, sy = h - 1 - yy, step = bpp; break;
    case 5: sx = yy, sy = 0, step = stride; break;
    case 6: sx = yy, sy = h - 1, step = -stride; break;
    case 7: sx = w - 1 - yy, sy = h - 1, step = -stride; break;
    case 8: sx = w - 1 - yy, sy = 0, step = stride; break;
  }
  const std::uint32_t out_width = TurnedWidth(pixels, turn);
  const std::uint8_t* p = pixels.data + sy * stride + sx * bpp;
  // Straight alpha is multiplied in; premultiplied colour over black is
  // already what shows.
  auto over_black = [&](unsigned c, unsigned a) -> std::uint8_t {
    // Rounded to the nearest: c=200, a=128 gives (25600+127)/255 = 100.
    return static_cast<std::uint8_t>(pixels.premultiplied ? c : (c * a + 127) / 255);
  };
  for (std::uint32_t x = 0; x < out_width; ++x, p += step, rgb += 3) {
    switch (pixels.channels) {
      case 1: rgb[0] = rgb[1] = rgb[2] = p[0]; break;
      case 2: rgb[0] = rgb[1] = rgb[2] = over_black(p[0], p[1]); break;
      case 3: rgb[0] = p[0], rgb[1] = p[1], rgb[2] = p[2]; break;
      default:
        rgb[0] = over_black(p[0], p[3]), rgb[1] = over_black(p[1], p[3]), rgb[2] = over_black(p[2], p[3]);
        break;
    }
  }
}

bool WriteJpeg(const Pixels& pixels, const Encoding& encoding, int fd) {
  if (pixels.width == 0 || pixels.height == 0) return false;
  FdDestination dest{};
  dest.fd = fd;
  // Allocated outside Compress, so a longjmp skips no destructor; it holds the upright width at 3
  // bytes a pixel.
  std::unique_ptr<std::uint8_t[]> row(new std::uint8_t[std::size_t{3} * TurnedWidth(pixels, encoding.turn)]);
  return Compress(pixels, encoding, dest, row.get());
}

bool WriteJpegWithOrientation(const std::uint8_t* jpeg, std::size_t size, int orientation, int fd) {
  // Requires the start-of-image bytes FF D8 followed by another marker byte.
  if (size < 4 || jpeg[0] != 0xFF || jpeg[1] != 0xD8 || jpeg[2] != 0xFF) return false;
  std::size_t at = 2;
  // Past a JFIF APP0, which by its standard comes first.
  if (jpeg[3] == 0xE0 && size >= 6) {
    const std::size_t length = std::size_t{jpeg[4]} << 8 | jpeg[5];
    // An APP0 length counts its own two bytes, so length 16 puts the splice at 20; an APP0 that
    // overruns the file is not skipped.
    if (length >= 2 && 2 + 2 + length <= size) at = 2 + 2 + length;
  }
  const std::vector<std::uint8_t> exif = ExifWithOrientation(orientation);
  // The segment length covers the two length bytes plus the payload.
  const std::size_t length = exif.size() + 2;
  const std::uint8_t marker[] = {0xFF, 0xE1, static_cast<std::uint8_t>(length >> 8), static_cast<std::uint8_t>(length)};
  return WriteAll(fd, jpeg, at) && WriteAll(fd, marker, sizeof marker) && WriteAll(fd, exif.data(), exif.size()) &&
         WriteAll(fd, jpeg + at, size - at);
}

bool WriteAll(int fd, const std::uint8_t* data, std::size_t size) {
  while (size > 0) {
    const ssize_t n = write(fd, data, size);
    // An interrupted write is retried; a write of zero bytes counts as failure so the loop cannot
    // spin.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}
