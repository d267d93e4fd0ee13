// The HEIF boxes the decoder helper reads itself: the primary item's type,
// its rotation and mirroring as one Exif orientation, and its crop in the
// stored picture, whatever order the properties apply in. Files are built
// box by box: libheif's encoder writes no 'clap' and no mirroring.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "heifboxes.h"

namespace {

using Bytes = std::string;

Bytes U32(std::uint32_t v) { return {char(v >> 24), char(v >> 16), char(v >> 8), char(v)}; }
Bytes U16(std::uint32_t v) { return {char(v >> 8), char(v)}; }
Bytes Box(const char* type, const Bytes& body) { return U32(8 + static_cast<std::uint32_t>(body.size())) + type + body; }
Bytes FullBox(const char* type, const Bytes& body) { return Box(type, U32(0) + body); }

// Item 1 is a tile no transformation applies to; item 2, the primary, gets
// the properties in the order given.
Bytes File(const std::vector<Bytes>& properties) {
  Bytes ipco, associations;
  for (std::size_t i = 0; i < properties.size(); ++i) {
    ipco += properties[i];
    associations += char(0x80 | (i + 1));
  }
  const Bytes ipma = FullBox("ipma", U32(2) + U16(1) + char(0) + U16(2) + char(properties.size()) + associations);
  const Bytes infe = Box("infe", Bytes("\x02\0\0\0", 4) + U16(1) + U16(0) + "hvc1" + '\0') +
                     Box("infe", Bytes("\x02\0\0\0", 4) + U16(2) + U16(0) + "grid" + '\0');
  const Bytes meta = FullBox("meta", FullBox("pitm", U16(2)) + FullBox("iinf", U16(2) + infe) +
                                         Box("iprp", Box("ipco", ipco) + ipma));
  return Box("ftyp", Bytes("heic") + U32(0) + "mif1") + meta + Box("mdat", "");
}

Bytes Irot(int quarter_turns) { return Box("irot", Bytes(1, char(quarter_turns))); }
Bytes Imir(int axis) { return Box("imir", Bytes(1, char(axis))); }
// A crop of width x height whose centre is the picture's moved by dx, dy.
Bytes Clap(int width, int height, int dx, int dy) {
  return Box("clap", U32(width) + U32(1) + U32(height) + U32(1) + U32(dx) + U32(1) + U32(dy) + U32(1));
}

struct LayoutCase {
  const char* what;
  std::vector<Bytes> properties;
  int orientation;
  std::optional<Crop> crop;
};

TEST(DecoderBoxes, OrientationAndCropOfThePrimaryItem) {
  // The stored picture is 400 x 300.
  const LayoutCase cases[] = {
      {"none", {}, 1, std::nullopt},
      {"a quarter turn anticlockwise", {Irot(1)}, 8, std::nullopt},
      {"half a turn", {Irot(2)}, 3, std::nullopt},
      {"three quarters anticlockwise", {Irot(3)}, 6, std::nullopt},
      {"mirrored about the vertical axis", {Imir(0)}, 2, std::nullopt},
      {"mirrored about the horizontal axis", {Imir(1)}, 4, std::nullopt},
      {"turned, then mirrored", {Irot(1), Imir(0)}, 7, std::nullopt},
      {"mirrored, then turned", {Imir(0), Irot(1)}, 5, std::nullopt},
      {"cropped about the centre, then turned", {Clap(200, 100, 0, 0), Irot(3)}, 6, Crop{100, 100, 200, 100}},
      {"turned, then cropped right of the centre", {Irot(3), Clap(100, 200, 50, 0)}, 6, Crop{100, 50, 200, 100}},
      {"a crop larger than the picture is clipped", {Clap(1000, 100, 0, 0)}, 1, Crop{0, 100, 400, 100}},
  };
  for (const LayoutCase& c : cases) {
    SCOPED_TRACE(c.what);
    const Bytes file = File(c.properties);
    const std::optional<HeifLayout> layout =
        ReadHeifLayout(reinterpret_cast<const std::uint8_t*>(file.data()), file.size(), 400, 300);
    ASSERT_TRUE(layout);
    EXPECT_EQ(layout->item_type, "grid");
    EXPECT_EQ(layout->orientation, c.orientation);
    ASSERT_EQ(layout->crop.has_value(), c.crop.has_value());
    if (c.crop) {
      EXPECT_EQ(layout->crop->left, c.crop->left);
      EXPECT_EQ(layout->crop->top, c.crop->top);
      EXPECT_EQ(layout->crop->width, c.crop->width);
      EXPECT_EQ(layout->crop->height, c.crop->height);
    }
  }
}

TEST(DecoderBoxes, FilesWithoutTheBoxesHaveNoLayout) {
  const Bytes cut = File({Irot(1)}).substr(0, 40);
  for (const Bytes& file : {Bytes(), Box("ftyp", "heic"), cut}) {
    EXPECT_FALSE(ReadHeifLayout(reinterpret_cast<const std::uint8_t*>(file.data()), file.size(), 400, 300));
  }
}

}  // namespace
