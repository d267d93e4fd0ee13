// Test-side JPEG maker: the tests and the fuzz seed generator build their
// pictures with libjpeg's compressor instead of shipping binary files.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include <jpeglib.h>

struct TJpegRecipe {
  int width = 181;  // odd sizes exercise the partial blocks at the edges
  int height = 97;
  J_COLOR_SPACE input = JCS_RGB;     // RGB, GRAYSCALE or CMYK samples
  J_COLOR_SPACE encoded = JCS_YCbCr; // the JPEG's own colour space
  int h_sampling = 2;                // luma factors: 2x2 is 4:2:0, 1x1 is 4:4:4
  int v_sampling = 2;
  bool progressive = false;
  std::vector<jpeg_scan_info> scans;  // an explicit scan script, if any
  int restart_interval = 0;           // in MCUs
  int quality = 90;
  std::string comment;                // written as a COM segment when set
  std::vector<std::uint8_t> exif;     // written as an APP1 segment when set
  std::vector<std::uint8_t> samples;  // interleaved; a test pattern when empty
};

std::vector<std::uint8_t> EncodeJpeg(const TJpegRecipe& recipe);

// A picture of one colour (0xRRGGBB); it decodes to that colour within a
// step or two.
std::vector<std::uint8_t> SolidJpeg(int width, int height, std::uint32_t rgb, bool progressive = false);

// A progressive picture whose second scan asks for an impossible spectral
// range (Ss 63, Se 0): the header loads, the decode stops with a fatal error.
std::vector<std::uint8_t> BrokenProgressiveJpeg();

// A photo-like pattern (gradients, edges and noise) so that every
// coefficient band carries data.
std::vector<std::uint8_t> PatternSamples(int width, int height, int components);

// A valid progressive script of count scans (65 to 128) for one component.
std::vector<jpeg_scan_info> GrayScanScript(int count);

// Repeats the last scan, entropy-coded data and all, times more times.
std::vector<std::uint8_t> RepeatLastScan(std::vector<std::uint8_t> jpeg, int times);

// Offset of the first marker segment of the given type (0xFFxx) in the
// headers before the first scan, or npos.
std::size_t FindSegment(const std::vector<std::uint8_t>& jpeg, std::uint8_t marker);

// Exif data as an APP1 payload: "Exif\0\0", a TIFF header in the given byte
// order, then the IFDs one after another, each linking to the next and the
// last to none. A SHORT of count 1 keeps its value in the field's first two
// bytes; any other entry writes value as a 32-bit word.
struct TExifEntry {
  std::uint16_t tag = 0x0112;  // Orientation
  std::uint16_t type = 3;      // SHORT
  std::uint32_t count = 1;
  std::uint32_t value = 1;
};
std::vector<std::uint8_t> ExifPayload(bool big_endian, const std::vector<std::vector<TExifEntry>>& ifds);
// IFD0 holding only the Orientation tag.
std::vector<std::uint8_t> ExifOrientation(int orientation, bool big_endian = false);

// The four-quadrant picture (red and green above, blue and yellow below,
// lightly textured so that every pixel tells where it came from) stored so
// that the given Exif orientation turns it upright at width x height: the
// stored size is swapped for orientations 5 to 8. RGB, GRAYSCALE (four gray
// levels) or CMYK (Adobe's inverted CMYK of the same colours) samples.
TJpegRecipe UprightQuadrants(int width, int height, int orientation, J_COLOR_SPACE input = JCS_RGB);

// The picture with one more marker segment (0xFFxx, then its length and
// payload) right after its SOI, before the segments it had.
std::vector<std::uint8_t> InsertAfterStart(std::vector<std::uint8_t> jpeg, std::uint8_t marker,
                                          const std::vector<std::uint8_t>& payload);
