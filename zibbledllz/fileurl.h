// The URL the library hands out with a picture.
#pragma once

#include <string>
#include <string_view>

// The file:// URL of an absolute path. RFC 3986 unreserved characters and
// "/" stay; every other byte, each byte of a non-ASCII name included,
// becomes %XX.
std::string FileUrl(std::string_view path);
