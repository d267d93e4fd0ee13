// The JPEG decode engine: libjpeg reading a picture's header when it is
// loaded, and decoding its compressed bytes into 32-bit pixels at the size
// and for the screen depth it is drawn at. The picture object (jpeg.h) owns
// the bytes and the pixels and decides when to decode; this engine knows
// nothing of it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "jpeg_memory.h"  // also brings in jpeglib.h
#include "jpeg_pixels.h"

// What the header said.
struct TJpegHeader {
  int width = 0;
  int height = 0;
  J_COLOR_SPACE color_space = JCS_UNKNOWN;
  int orientation = 1;  // Exif's, 1 to 8; width and height are as stored

  bool OnItsSide() const noexcept { return orientation >= 5; }
  int UprightWidth() const noexcept { return OnItsSide() ? height : width; }
  int UprightHeight() const noexcept { return OnItsSide() ? width : height; }
};

// Pixels decoded for one size and depth; shared by the copies of a picture,
// never changed once made.
struct TDecodedPixels {
  int depth = 0;
  TZeroedPages buffer;
  TJPEGPixels pixels;  // width and height as asked for, data may be null
  int error = 0;       // libjpeg's code of the fatal error met, else 0
};

// A zero-filled buffer of width x height pixels. Raises EOutOfResources when
// the memory cannot be had.
std::shared_ptr<TDecodedPixels> NewPixels(int depth, int width, int height);

// Reads the header of the JPEG in data, Exif's orientation included. Raises
// EJPEG on a fatal libjpeg error, and when the picture has more than
// max_pixels pixels or more than max_scans scans.
TJpegHeader ReadJpegHeader(const std::uint8_t* data, std::size_t size, std::uint64_t max_pixels, int max_scans);

// A decode begun before the size it is drawn at is known: libjpeg has read
// the header and, for a progressive or other multi-scan picture, decoded
// every scan into coefficients, which it holds (some 13 bytes a pixel) until
// the rows are made from them. It reads data, which must outlive it.
struct TJpegScans;
struct TJpegScansDeleter {
  void operator()(TJpegScans* scans) const noexcept;
};
using TJpegScansPtr = std::unique_ptr<TJpegScans, TJpegScansDeleter>;

// Reads the JPEG in data, whose header is header, up to its first row, for
// a screen of screen_depth bits; a big progressive picture has its scans
// decoded by two threads. A fatal libjpeg error does not raise: it is kept,
// and DecodeJpeg gives what it gives. Raises EOutOfResources or
// std::bad_alloc when memory cannot be had.
TJpegScansPtr ReadJpegScans(const std::uint8_t* data, std::size_t size, const TJpegHeader& header, int screen_depth);
int ScreenDepthOf(const TJpegScans& scans) noexcept;

// Decodes the JPEG in data, whose header is header, at width x height upright
// (its upright size when it has none) for a screen of screen_depth bits,
// going on from scans when they were read from the same data for the same
// depth. A fatal libjpeg error does not raise: its code is kept in the
// result, whose rows decoded before it stay and the rest are black. Raises
// EOutOfResources or std::bad_alloc when memory cannot be had.
std::shared_ptr<TDecodedPixels> DecodeJpeg(const std::uint8_t* data, std::size_t size, const TJpegHeader& header,
                                           int screen_depth, int width, int height, TJpegScansPtr scans = nullptr);
