// JPEG XL through libjxl. A file made from a JPEG (its reconstruction box)
// gives that JPEG back byte for byte, Exif and all; any other is decoded to
// 8-bit RGB(A), its first frame, turned upright by libjxl itself.
#include <jxl/decode.h>
#include <jxl/decode_cxx.h>

#include <vector>

#include "decoders.h"
#include "jpegwrite.h"
#include "bounds.h"

namespace {

// The reconstructed JPEG grows in steps; it may not pass what the helper may
// write.
constexpr std::size_t kFirstJpegBlock = std::size_t{1} << 20;

}  // namespace

Outcome DecodeJxl(const Picture& picture, int out) {
  const JxlDecoderPtr decoder = JxlDecoderMake(nullptr);
  if (!decoder) return kBroken;
  JxlDecoder* dec = decoder.get();
  if (JxlDecoderSubscribeEvents(dec, JXL_DEC_BASIC_INFO | JXL_DEC_JPEG_RECONSTRUCTION | JXL_DEC_FULL_IMAGE) !=
          JXL_DEC_SUCCESS ||
      JxlDecoderSetInput(dec, picture.data, picture.size) != JXL_DEC_SUCCESS) {
    return kBroken;
  }
  JxlDecoderCloseInput(dec);

  JxlBasicInfo info{};
  std::vector<std::uint8_t> jpeg, pixels;
  std::size_t jpeg_used = 0;
  bool reconstructing = false;
  const JxlPixelFormat format{0, JXL_TYPE_UINT8, JXL_NATIVE_ENDIAN, 0};
  JxlPixelFormat wanted = format;
  while (true) {
    switch (JxlDecoderProcessInput(dec)) {
      case JXL_DEC_BASIC_INFO:
        if (JxlDecoderGetBasicInfo(dec, &info) != JXL_DEC_SUCCESS) return kBroken;
        // The sides as shown; memory is checked once it is known whether
        // pixels are decoded at all.
        if (!FitsBounds(info.xsize, info.ysize, 0)) return kRefused;
        wanted.num_channels = info.alpha_bits > 0 ? 4 : 3;
        break;
      case JXL_DEC_JPEG_RECONSTRUCTION:
        reconstructing = true;
        jpeg.resize(kFirstJpegBlock);
        if (JxlDecoderSetJPEGBuffer(dec, jpeg.data(), jpeg.size()) != JXL_DEC_SUCCESS) return kBroken;
        break;
      case JXL_DEC_JPEG_NEED_MORE_OUTPUT: {
        jpeg_used = jpeg.size() - JxlDecoderReleaseJPEGBuffer(dec);
        if (jpeg.size() >= kOutputLimit) return kRefused;
        jpeg.resize(std::min<std::size_t>(jpeg.size() * 2, kOutputLimit));
        if (JxlDecoderSetJPEGBuffer(dec, jpeg.data() + jpeg_used, jpeg.size() - jpeg_used) != JXL_DEC_SUCCESS) {
          return kBroken;
        }
        break;
      }
      case JXL_DEC_NEED_IMAGE_OUT_BUFFER: {
        if (!FitsBounds(info.xsize, info.ysize, kJxlCost)) return kRefused;
        std::size_t size = 0;
        if (JxlDecoderImageOutBufferSize(dec, &wanted, &size) != JXL_DEC_SUCCESS) return kBroken;
        pixels.resize(size);
        if (JxlDecoderSetImageOutBuffer(dec, &wanted, pixels.data(), size) != JXL_DEC_SUCCESS) return kBroken;
        break;
      }
      case JXL_DEC_FULL_IMAGE:
      case JXL_DEC_SUCCESS: {
        // The first frame is whole.
        if (reconstructing) {
          jpeg_used = jpeg.size() - JxlDecoderReleaseJPEGBuffer(dec);
          return WriteAll(out, jpeg.data(), jpeg_used) ? kWritten : kBroken;
        }
        if (pixels.empty()) return kBroken;
        const Pixels image{pixels.data(), info.xsize, info.ysize,
                           static_cast<std::ptrdiff_t>(info.xsize) * static_cast<std::ptrdiff_t>(wanted.num_channels),
                           static_cast<int>(wanted.num_channels), info.alpha_premultiplied != 0};
        return WriteJpeg(image, {}, out) ? kWritten : kBroken;
      }
      default:
        return kBroken;  // an error, or the file ends too early
    }
  }
}
