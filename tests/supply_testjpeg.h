// Small JPEG pictures made by the supply tests and benchmark themselves.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

class TJPEGImage;

using Bytes = std::vector<std::uint8_t>;

// A baseline JPEG of one colour (RGB, quality 90).
Bytes EncodeTestJpeg(int width, int height, std::uint8_t red, std::uint8_t green,
                     std::uint8_t blue);

// A picture loaded from the bytes, as the binding loads one; not decoded
// yet. The caller owns it.
std::unique_ptr<TJPEGImage> LoadPicture(const Bytes& jpeg);

// The picture cut off halfway through its scan data: the header is whole.
Bytes CutShort(Bytes jpeg);

// The same picture with its frame header claiming another size; only the
// header is changed, so it still loads but decodes wrong.
Bytes WithFrameSize(Bytes jpeg, int width, int height);
