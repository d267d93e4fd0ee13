// A JPEG picture: keeps its own copy of the compressed bytes, reads only the
// header when loaded, and decodes the pixels through libjpeg when prepared
// for drawing (on the worker thread) or else the first time they are asked
// for (on the UI thread, when the picture is first drawn). Photos are shown
// upright: the header's Exif orientation turns and mirrors the pixels, at
// every size.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "jpeg_limits.h"
#include "jpeg_pixels.h"
#include "pages.h"

class TMemoryStream;

class TJPEGImage {
 public:
  // Pictures beyond these are refused at load time (see jpeg_limits.h).
  static constexpr std::uint64_t kMaxPixels = kJpegMaxPixels;
  static constexpr int kMaxScans = kJpegMaxScans;

  TJPEGImage();
  ~TJPEGImage();
  TJPEGImage(const TJPEGImage&) = delete;
  TJPEGImage& operator=(const TJPEGImage&) = delete;

  // Takes all bytes from the stream's position to its end (a copy) and, if
  // there is at least one, reads the JPEG header. Raises EJPEG on a fatal
  // libjpeg error or when the picture is over the pixel or scan budget.
  void LoadFromStream(TMemoryStream& stream);
  // The same for a stream about to be released: when it is read from its
  // start, the picture takes its buffer over instead of copying it.
  void LoadFromStream(TMemoryStream&& stream);

  // Makes this picture show the same bytes and pixels as other (both
  // shared, immutable). A decode error met by other is raised by this
  // picture at its own first draw.
  void Assign(const TJPEGImage& other);

  // Decodes now, off the UI thread, at the size and depth the picture will
  // be drawn at, so that its first draw only copies. Raises nothing: a
  // fatal libjpeg error is kept and raised by the first Pixels call for that
  // size; a picture that cannot be prepared (out of memory) has its pixels
  // made when drawn, as if never prepared.
  void Prepare(int screen_depth, int width, int height) noexcept;

  // Decodes now, off the UI thread, what needs no drawn size, for a screen
  // of the given depth: every scan of a progressive picture, held (some 13
  // bytes a pixel) until the next Prepare or Pixels call at that depth goes
  // on from it. Raises nothing: what fails is done again then.
  void ReadAhead(int screen_depth) noexcept;
  // Drops what ReadAhead holds.
  void ForgetReadAhead() noexcept;

  // Lets the compressed bytes go once the pixels decoded last are whole (no
  // error): a picture on the screen needs only those, and its bytes are as
  // big again. From then on, Pixels at that size returns those very pixels,
  // and any other size is sampled from them (see Pixels).
  void KeepOnlyPixels() noexcept;

  bool Empty() const noexcept;  // no bytes loaded
  // Natural size as shown: photos whose Exif orientation turns them on their
  // side swap the stored width and height. 0 when empty.
  int Width() const noexcept;
  int Height() const noexcept;

  // The picture at its natural size, decoded on the first call unless
  // prepared for this size and depth, for a screen of the given depth in bits
  // (<= 8 quantizes to 236 colours). A fatal libjpeg error raises EJPEG once,
  // on that first call; later calls return what was decoded before it (the
  // rest black). Data cut short decodes as far as it goes.
  const TJPEGPixels& Pixels(int screen_depth = 24);
  // The same at width x height (natural size when either is 0 or less):
  // each target pixel is the decoded pixel under its centre (pixels dropped
  // or repeated, no smoothing), so the full-size picture is never held.
  // Decoding again for another size or depth raises a fatal error only if
  // none was raised before.
  //
  // The pixels returned always have the size asked for. Their colours are
  // those of the depth asked for, except once the picture kept only its
  // pixels: it can no longer decode, so another size is sampled from the
  // kept pixels (again the pixel under each centre), in the colours they
  // were decoded with. Data is null for an empty picture, and at a size
  // whose pixels could not be allocated: out of memory raises once, as
  // EOutOfResources or std::bad_alloc.
  const TJPEGPixels& Pixels(int screen_depth, int width, int height);

 private:
  void Load(TBytes bytes);
  struct Impl;
  std::unique_ptr<Impl> impl_;
};
