// What the program shows on an X screen, checked as GoogleTest assertions:
// EXPECT_TRUE(PictureShownAt(...)) reports what is off at the caller's line.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>

#include "xscreen.h"

// Every pixel of r is near the colour and the ring just outside r is black,
// waited for up to timeout.
testing::AssertionResult PictureShownAt(XScreen& screen, const Rect& r, std::uint32_t colour,
                                        std::chrono::milliseconds timeout);

// The URL stands in its row, centred across it within a pixel of rounding.
testing::AssertionResult UrlCentredIn(XScreen& screen, const Rect& row);
