// Where the pictures come from, and how the web is reached.
//
// ZIBBLEDLLZ_PICTURES (colon-separated folders) wins whenever it is set, even
// empty; it names no web sources, since its ":" would split a URL. Else the
// settings file $XDG_CONFIG_HOME/zibbledllz/folders names folders and web
// sources, one a line, and may set the cache's size, a CA file and a proxy:
//
//   ~/Photos                      a folder: absolute, or under ~
//   https://example.org/feed      a web source: an http:// or https:// URL
//   cache-size = 1 GiB            a setting: a name, "=", a value
//   min-size = 1280x720           a web picture's least long and short side
//   metered = allow               download on a metered connection too
//
// A file that names no source at all is as none: the folder or feed chosen
// in xscreensaver's settings for its image hacks applies (xscreensaver.h),
// else the user's pictures folder and the shared backgrounds. When only web
// sources are named, those two folders fill in while no web picture can be
// had.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "librarysettings.h"

LibrarySettings ReadSettings();

// A size as the settings file writes it: a whole number of bytes, or with
// K, M, G (or KiB, MiB, GiB: powers of 1024) or KB, MB, GB (powers of 1000),
// blanks allowed between; nothing when it is none.
std::optional<std::uint64_t> ParseSize(std::string_view text);

// A least picture size as the settings file writes it: the long side's
// pixels, "x", the short side's ("640x480", blanks allowed around the "x"),
// each at most 65500, a JPEG's largest side; nothing when it is none.
std::optional<PictureSides> ParsePictureSides(std::string_view text);
