// One decoder a format, each over the library made for it. Each reads the
// picture's header through its library, checks it against the bounds
// (limits.h) before a pixel is decoded, and writes one JPEG to `out`.
#pragma once

#include <cstddef>
#include <cstdint>

// The picture file's bytes, mapped read-only.
struct Picture {
  const std::uint8_t* data;
  std::size_t size;
};

// The helper's exit status: 0 a JPEG was written; 1 the picture is not
// shown (over the bounds, no preview to show, not the format it claimed);
// 2 the decoder failed on it. A crash or a limit ends it by a signal.
enum Outcome : int { kWritten = 0, kRefused = 1, kBroken = 2 };

// What each format's decode holds at its peak, in bytes a pixel, besides the
// fixed allowance of bounds.cpp: above what bench/run-formats.sh measures
// (README), with room for other pictures of the format.
inline constexpr std::uint64_t kPngCost = 5;
inline constexpr std::uint64_t kWebpCost = 6;
inline constexpr std::uint64_t kWebpAnimationCost = 13;
inline constexpr std::uint64_t kGifCost = 4;
inline constexpr std::uint64_t kHeifGridCost = 8;
inline constexpr std::uint64_t kHeifCost = 16;
inline constexpr std::uint64_t kJxlCost = 16;
inline constexpr std::uint64_t kTiffCost = 5;

Outcome DecodePng(const Picture& picture, int out);
Outcome DecodeWebp(const Picture& picture, int out);
Outcome DecodeGif(const Picture& picture, int out);
Outcome DecodeHeif(const Picture& picture, int out);
Outcome DecodeJxl(const Picture& picture, int out);
Outcome DecodeTiff(const Picture& picture, int out);
Outcome DecodeRaw(const Picture& picture, int out);

// The libraries' set-up that reads files or the environment, done before the
// lockdown.
void SetUpDecoders();
