// What a successful get hands out: one heap block holding a header, the URL,
// the file name and the file's bytes. The record points into it, so the
// matching free finds the block from the record alone, and an item never
// given back stays visible to a leak checker.
#pragma once

#include <cstdint>
#include <string>

#include "zibbledllz.h"

// Reads the picture at `path` into a new block and fills the record with it,
// `url` and `name`; false, with the record untouched, when the file cannot be
// read or is not worth reading (see jpegpeek.h). The caller owns the block
// until FreeItem.
bool LoadItem(const std::string& path, const std::string& url, const std::string& name, std::int32_t cookie,
              TRandomImage* image);

// Frees the block of a record as LoadItem left it, and clears the record.
// False, freeing nothing, for any other record, a record freed before
// included.
bool FreeItem(TRandomImage* image);
