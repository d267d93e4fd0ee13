// What a successful get hands out: one heap block holding a header, the URL,
// the file name and the file's bytes. The record points into it, so the
// matching free finds the block from the record alone, and an item never
// given back stays visible to a leak checker.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <sys/stat.h>

#include "descriptor.h"
#include "photoformat.h"
#include "zibbledllz.h"

// Turns the open picture `fd` of another format into a JPEG: a descriptor of
// the JPEG, read from its start, or an invalid one (see convert.h).
using JpegConverter = FileDescriptor (*)(int fd, const struct stat& info, PhotoFormat format);

// A picture read into its block and not yet handed out: the caller may look
// at the bytes first. Freed here unless handed out.
class PictureBlock {
 public:
  explicit PictureBlock(char* block, std::size_t data_at, std::size_t size) noexcept
      : block_(block), data_at_(data_at), size_(size) {}
  PictureBlock(PictureBlock&& other) noexcept;
  PictureBlock& operator=(PictureBlock&&) = delete;
  ~PictureBlock();
  std::string_view data() const noexcept { return {block_ + data_at_, size_}; }
  // Fills the record with the block, which belongs to the record from then
  // on, until FreeItem.
  void HandOut(TRandomImage* image) &&;

 private:
  char* block_;
  std::size_t data_at_, size_;
};

// Reads the open file `fd` into a new block with `url` and `name`; nothing
// when it is not a regular file, cannot be read or is not worth reading (see
// jpegpeek.h).
std::optional<PictureBlock> ReadPicture(int fd, const std::string& url, const std::string& name, std::int32_t cookie);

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
