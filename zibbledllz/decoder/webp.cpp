// WebP through libwebp: a still picture with WebPDecode, the first frame of
// an animation with its animation decoder (frames may cover only part of the
// canvas), and the EXIF chunk through its demuxer.
#include <webp/decode.h>
#include <webp/demux.h>

#include <memory>

#include "decoders.h"
#include "exiforientation.h"
#include "jpegwrite.h"
#include "bounds.h"

namespace {

struct DemuxDeleter {
  void operator()(WebPDemuxer* demux) const noexcept { WebPDemuxDelete(demux); }
};
struct AnimDeleter {
  void operator()(WebPAnimDecoder* decoder) const noexcept { WebPAnimDecoderDelete(decoder); }
};
// Frees the decoder's output buffer when the scope ends. It is set up before WebPDecode, so a
// failed decode frees whatever it had allocated too.
struct BufferFree {
  WebPDecBuffer* buffer;
  ~BufferFree() { WebPFreeDecBuffer(buffer); }
};

// Returns 1, upright, when the format flags name no EXIF or the first EXIF chunk cannot be found.
// Otherwise it returns what ReadExifOrientation reads from that chunk, and releases the chunk
// iterator after reading.
int Orientation(WebPDemuxer* demux) {
  WebPChunkIterator chunk;
  if (!(WebPDemuxGetI(demux, WEBP_FF_FORMAT_FLAGS) & EXIF_FLAG) || !WebPDemuxGetChunk(demux, "EXIF", 1, &chunk)) {
    return 1;
  }
  const int orientation = ReadExifOrientation(chunk.chunk.bytes, chunk.chunk.size);
  WebPDemuxReleaseChunkIterator(&chunk);
  return orientation;
}

}  // namespace

Outcome DecodeWebp(const Picture& picture, int out) {
  WebPBitstreamFeatures features;
  if (WebPGetFeatures(picture.data, picture.size, &features) != VP8_STATUS_OK) return kBroken;
  const WebPData data{picture.data, picture.size};
  const std::unique_ptr<WebPDemuxer, DemuxDeleter> demux(WebPDemux(&data));
  if (!demux) return kBroken;
  // The bounds are checked against the canvas, not a frame: an animation's first frame may cover
  // only part of it, but the whole canvas is what gets encoded.
  const std::uint32_t width = WebPDemuxGetI(demux.get(), WEBP_FF_CANVAS_WIDTH);
  const std::uint32_t height = WebPDemuxGetI(demux.get(), WEBP_FF_CANVAS_HEIGHT);
  if (!FitsBounds(width, height, features.has_animation ? kWebpAnimationCost : kWebpCost)) return kRefused;
  const Encoding encoding{.turn = Orientation(demux.get())};

  if (features.has_animation) {
    WebPAnimDecoderOptions options;
    if (!WebPAnimDecoderOptionsInit(&options)) return kBroken;
    options.color_mode = MODE_rgbA;  // premultiplied: over black it is what shows
    options.use_threads = 0;
    const std::unique_ptr<WebPAnimDecoder, AnimDeleter> decoder(WebPAnimDecoderNew(&data, &options));
    std::uint8_t* canvas = nullptr;
    int timestamp = 0;
    // Only the first frame is taken. The canvas belongs to the decoder and stays valid until the
    // decoder is deleted, which happens only after WriteJpeg has returned.
    if (!decoder || !WebPAnimDecoderGetNext(decoder.get(), &canvas, &timestamp)) return kBroken;
    const Pixels pixels{canvas, width, height, static_cast<std::ptrdiff_t>(width) * 4, 4, true};
    return WriteJpeg(pixels, encoding, out) ? kWritten : kBroken;
  }

  WebPDecoderConfig config;
  if (!WebPInitDecoderConfig(&config)) return kBroken;
  // Alpha is premultiplied as in the animation path, giving 4 channels. Without alpha the picture
  // is plain RGB with 3 channels.
  config.output.colorspace = features.has_alpha ? MODE_rgbA : MODE_RGB;
  const BufferFree release{&config.output};
  if (WebPDecode(picture.data, picture.size, &config) != VP8_STATUS_OK) return kBroken;
  const WebPRGBABuffer& rgba = config.output.u.RGBA;
  // Width and height are taken from the decoded output. The stride is libwebp's own, so rows are
  // never assumed to be packed.
  const Pixels pixels{rgba.rgba,
                      static_cast<std::uint32_t>(config.output.width),
                      static_cast<std::uint32_t>(config.output.height),
                      rgba.stride,
                      features.has_alpha ? 4 : 3,
                      true};
  return WriteJpeg(pixels, encoding, out) ? kWritten : kBroken;
}
