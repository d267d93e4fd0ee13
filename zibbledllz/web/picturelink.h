// A web source's picture with the page it belongs to, as a feed's item, a
// wiki's file and a line of a source's listing (sourcefiles.h) carry it.
#pragma once

#include <string>

struct PictureLink {
  std::string picture;  // the picture's URL
  std::string page;     // its page's URL, which the library hands out with it
  bool operator==(const PictureLink&) const = default;
};
