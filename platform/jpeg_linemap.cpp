#include "jpeg_linemap.h"

#include <cstdint>

namespace {

// How Exif's orientations 1 to 8 turn the stored picture upright, from the
// target's side.
struct TOrientation {
  bool on_its_side;     // the target's lines are its columns
  bool lines_reversed;  // the last line takes the first stored row
  bool along_reversed;  // the last pixel of a line takes the first stored column
};
constexpr TOrientation kOrientations[9] = {
    {},  // unused: Exif counts from 1
    {false, false, false}, {false, false, true}, {false, true, true}, {false, true, false},
    {true, false, false},  {true, true, false},  {true, true, true},  {true, false, true},
};

}  // namespace

std::vector<JDIMENSION> SampleMap(JDIMENSION source, JDIMENSION target) {
  std::vector<JDIMENSION> map(target);
  for (JDIMENSION i = 0; i < target; ++i)
    map[i] = static_cast<JDIMENSION>((std::uint64_t{2} * i + 1) * source / (std::uint64_t{2} * target));
  return map;
}

TLineMap::TLineMap(JDIMENSION width, JDIMENSION height, int orientation, JDIMENSION target_width,
                   JDIMENSION target_height, std::ptrdiff_t stride)
    : height_(height) {
  const TOrientation& turn = kOrientations[orientation];
  // On its side the target's width spans the stored height, so both maps
  // always run over the stored size.
  line_source_ = SampleMap(height, turn.on_its_side ? target_width : target_height);
  along_ = SampleMap(width, turn.on_its_side ? target_height : target_width);
  if (turn.lines_reversed)
    for (JDIMENSION& row : line_source_) row = height - 1 - row;
  if (turn.along_reversed)
    for (JDIMENSION& column : along_) column = width - 1 - column;
  lines_reversed_ = turn.lines_reversed;
  line_step_ = turn.on_its_side ? 4 : stride;
  pixel_step_ = turn.on_its_side ? stride : 4;
}
