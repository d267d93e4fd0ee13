// Where a picture's decoded rows land when it is drawn at another size or
// turned upright. The target's lines are its rows, or its columns when the
// picture lies on its side; each line takes one stored row, and the pixels
// along it come from the stored columns, both sampled nearest-neighbour.
#pragma once

#include <cstddef>
#include <cstdio>
#include <vector>

#include <jpeglib.h>

// For each of target pixels, the source pixel under its centre, so scaling
// only drops and repeats pixels.
std::vector<JDIMENSION> SampleMap(JDIMENSION source, JDIMENSION target);

// Stored rows arrive in order, and the map keeps count of the lines written:
// the lines in order, or from the last one backwards when the picture is
// upside down.
class TLineMap {
 public:
  // A stored picture of width x height, turned upright as Exif's orientation
  // (1 to 8) says and sampled to target_width x target_height, into rows
  // stride bytes apart.
  TLineMap(JDIMENSION width, JDIMENSION height, int orientation, JDIMENSION target_width,
           JDIMENSION target_height, std::ptrdiff_t stride);

  // The next stored row a line samples; the stored height when no line is
  // left.
  JDIMENSION NextSourceRow() const noexcept {
    return lines_done_ < Lines() ? line_source_[NextLine()] : height_;
  }
  // The byte offset of the next line when it samples source_row, which
  // counts it written; -1 when it does not.
  std::ptrdiff_t TakeLine(JDIMENSION source_row) noexcept {
    if (lines_done_ >= Lines() || line_source_[NextLine()] != source_row) return -1;
    const JDIMENSION line = NextLine();
    ++lines_done_;
    return line * line_step_;
  }
  // The stored column of each pixel along a line, and the bytes from one of
  // them to the next in the target.
  const std::vector<JDIMENSION>& Along() const noexcept { return along_; }
  std::ptrdiff_t PixelStep() const noexcept { return pixel_step_; }

 private:
  JDIMENSION Lines() const noexcept { return static_cast<JDIMENSION>(line_source_.size()); }
  JDIMENSION NextLine() const noexcept { return lines_reversed_ ? Lines() - 1 - lines_done_ : lines_done_; }

  JDIMENSION height_;
  std::vector<JDIMENSION> line_source_;  // the stored row of each line
  std::vector<JDIMENSION> along_;
  bool lines_reversed_;  // the last line takes the first stored row
  std::ptrdiff_t line_step_, pixel_step_;  // in bytes
  JDIMENSION lines_done_ = 0;
};
