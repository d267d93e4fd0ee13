// Camera raw files through LibRaw, by their cheap road only: the JPEG preview
// the camera embedded, handed out as it is with the orientation LibRaw reads
// (sizes.flip) put in front as Exif. A preview under 1280 pixels on its long
// side would show as a blur: such files, and files without a JPEG preview,
// are passed over rather than developed from the raw data.
#include <libraw/libraw.h>

#include <algorithm>
#include <memory>

#include "decoders.h"
#include "jpegwrite.h"

namespace {

constexpr int kLeastLongSide = 1280;

// LibRaw's flip (bit 2 transposes, bit 1 turns upside down, bit 0 mirrors
// left and right) as the Exif orientation that shows the preview upright.
constexpr int kExifOfFlip[] = {1, 2, 4, 3, 5, 8, 6, 7};

}  // namespace

Outcome DecodeRaw(const Picture& picture, int out) {
  const auto raw = std::make_unique<LibRaw>(LIBRAW_OPTIONS_NONE);
  if (raw->open_buffer(const_cast<std::uint8_t*>(picture.data), picture.size) != LIBRAW_SUCCESS) return kBroken;
  const libraw_thumbnail_t& thumbnail = raw->imgdata.thumbnail;
  if (std::max(thumbnail.twidth, thumbnail.theight) < kLeastLongSide) return kRefused;
  if (raw->unpack_thumb() != LIBRAW_SUCCESS) return kRefused;
  if (thumbnail.tformat != LIBRAW_THUMBNAIL_JPEG || !thumbnail.thumb) return kRefused;
  const int flip = raw->imgdata.sizes.flip;
  const int orientation = flip >= 0 && flip < 8 ? kExifOfFlip[flip] : 1;
  return WriteJpegWithOrientation(reinterpret_cast<const std::uint8_t*>(thumbnail.thumb), thumbnail.tlength,
                                  orientation, out)
             ? kWritten
             : kRefused;
}
