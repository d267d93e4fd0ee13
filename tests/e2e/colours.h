// What the end-to-end tests make of a pixel they read back (0xRRGGBB): the
// colours the program draws in, the colours of the test's own pictures and
// windows, and how close a pixel must come to one.
#pragma once

#include <cstdint>
#include <cstdlib>

// Solid pictures the tests hand to the program.
constexpr std::uint32_t kGreen = 0x00C800;
constexpr std::uint32_t kYellow = 0xDCDC00;
// What no part of the program draws: the root or a host window in it shows
// where the program leaves something uncovered.
constexpr std::uint32_t kMagenta = 0xFF00FF;
// UprightQuadrants' quadrants: red and green above, blue and yellow below.
constexpr std::uint32_t kQuadrantColours[4] = {0xD21E1E, 0x1EBE1E, 0x1E1ED2, 0xDCDC1E};

// The channel at the shift: 16 red, 8 green, 0 blue.
inline int Channel(std::uint32_t p, int shift) { return static_cast<int>(p >> shift & 0xFF); }

inline bool IsBlack(std::uint32_t p) { return p == 0; }
// The text lines, smoothed or not.
inline bool IsWhite(std::uint32_t p) { return Channel(p, 16) > 200 && Channel(p, 8) > 200 && Channel(p, 0) > 200; }
// "Loading..." is red, the URL blue.
inline bool IsRed(std::uint32_t p) { return Channel(p, 16) > 150 && Channel(p, 8) < 80 && Channel(p, 0) < 80; }
inline bool IsBlue(std::uint32_t p) { return Channel(p, 0) > 150 && Channel(p, 16) < 80 && Channel(p, 8) < 80; }
// Ink of any light colour: the counter's digits.
inline bool IsLit(std::uint32_t p) { return Channel(p, 16) + Channel(p, 8) + Channel(p, 0) > 384; }

// Each channel within tolerance of colour's. 12 is room for a solid
// picture's JPEG rounding; textured pictures need more.
inline auto Near(std::uint32_t colour, int tolerance = 12) {
  return [colour, tolerance](std::uint32_t p) {
    for (int shift : {16, 8, 0})
      if (std::abs(Channel(p, shift) - Channel(colour, shift)) > tolerance) return false;
    return true;
  };
}
// Exactly the colour: the test's own windows, which no JPEG blurs.
inline auto Is(std::uint32_t colour) {
  return [colour](std::uint32_t p) { return p == colour; };
}
