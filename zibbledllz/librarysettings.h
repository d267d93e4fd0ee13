// What the settings name: the picture folders, the web sources, and how the
// web is reached. Read from the settings file by settings.h; kept apart from
// the reading so that the web module's side (webloader.h, webmodule.h), which
// the reading asks whether a line names a web source, takes them without
// including the reader.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "builtin.h"

struct LibrarySettings {
  std::vector<std::string> folders;
  std::vector<std::string> web;
  std::vector<std::string> fill_in;
  std::optional<std::uint64_t> cache_bytes;  // "cache-size"
  std::string ca_file;                       // "ca-file", else CURL_CA_BUNDLE
  std::string proxy;                         // "proxy"
  std::optional<PictureSides> min_size;      // "min-size"
  bool metered_allowed = false;              // "metered = allow"
};
