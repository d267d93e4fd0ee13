// What a successful get hands out: one heap block holding a header, the URL,
// the file name and the file's bytes. The record points into it, so the
// matching free finds the block from the record alone, and an item never
// given back stays visible to a leak checker.
#pragma once

#include <cstdint>
#include <string>

#include <sys/stat.h>

#include "descriptor.h"
#include "photoformat.h"
#include "zibbledllz.h"

// Turns the open picture `fd` of another format into a JPEG: a descriptor of
// the JPEG, read from its start, or an invalid one (see convert.h).
using JpegConverter = FileDescriptor (*)(int fd, const struct stat& info, PhotoFormat format);

// Reads the picture at `path` into a new block and fills the record with it,
// `url` and `name`; false, with the record untouched, when the file cannot be
// read or is not worth reading (see jpegpeek.h). Its format is told from its
// first bytes (photoformat.h): a JPEG is handed out as it is, a picture of
// another format as the JPEG `convert` makes of it, none without `convert`.
// The caller owns the block until FreeItem.
bool LoadItem(const std::string& path, const std::string& url, const std::string& name, std::int32_t cookie,
              TRandomImage* image, JpegConverter convert = nullptr);

// Frees the block of a record as LoadItem left it, and clears the record.
// False, freeing nothing, for any other record, a record freed before
// included.
bool FreeItem(TRandomImage* image);
