#include "jpeg_memory.h"

#include <sys/mman.h>

#include <utility>

#include <jerror.h>

namespace {

constexpr std::size_t kHugePage = std::size_t{2} << 20;

std::size_t RoundUp(std::size_t value, std::size_t unit) {
  return (value + unit - 1) / unit * unit;
}

}  // namespace

void TJpegBlockArrays::Serve(j_decompress_ptr cinfo) noexcept {
  libjpeg_ = *cinfo->mem;
  cinfo->client_data = this;
  cinfo->mem->request_virt_barray = Request;
  cinfo->mem->realize_virt_arrays = Realize;
  cinfo->mem->access_virt_barray = Access;
}

TJpegBlockArrays& TJpegBlockArrays::Of(j_common_ptr cinfo) {
  return *static_cast<TJpegBlockArrays*>(cinfo->client_data);
}

TJpegBlockArrays::Array* TJpegBlockArrays::Find(jvirt_barray_ptr handle) noexcept {
  for (int i = 0; i < count_; ++i)
    if (handle == reinterpret_cast<jvirt_barray_ptr>(&arrays_[i])) return &arrays_[i];
  return nullptr;
}

// These run inside libjpeg, under the decoder's setjmp: errors leave through
// ERREXIT, never as C++ exceptions, and no local needs destroying.

jvirt_barray_ptr TJpegBlockArrays::Request(j_common_ptr cinfo, int pool_id, boolean pre_zero,
                                           JDIMENSION blocks_per_row, JDIMENSION rows,
                                           JDIMENSION max_access) {
  TJpegBlockArrays& self = Of(cinfo);
  // Our arrays live as long as the decompressor, which JPOOL_IMAGE also does
  // for a decoder used for one picture.
  if (pool_id != JPOOL_IMAGE || self.count_ == MAX_COMPONENTS)
    return self.libjpeg_.request_virt_barray(cinfo, pool_id, pre_zero, blocks_per_row, rows,
                                             max_access);
  Array& array = self.arrays_[self.count_++];
  array.blocks_per_row = blocks_per_row;
  array.rows = rows;
  array.max_access = max_access;
  return reinterpret_cast<jvirt_barray_ptr>(&array);
}

void TJpegBlockArrays::Realize(j_common_ptr cinfo) {
  TJpegBlockArrays& self = Of(cinfo);
  self.libjpeg_.realize_virt_arrays(cinfo);
  for (int i = 0; i < self.count_; ++i) {
    Array& array = self.arrays_[i];
    if (array.pages.Data() || array.row_pointers) continue;
    if (self.owner_) {
      // The same picture asks for the same arrays, in the same order.
      const Array* shared = i < self.owner_->count_ ? &self.owner_->arrays_[i] : nullptr;
      if (!shared || !shared->row_pointers || shared->blocks_per_row != array.blocks_per_row ||
          shared->rows != array.rows)
        ERREXIT(cinfo, JERR_BAD_VIRTUAL_ACCESS);
      array.row_pointers = shared->row_pointers;
      continue;
    }
    // The dimensions come from a header already held to the pixel budget, so
    // the product stays far below 2^64.
    const std::size_t row_bytes = array.row_bytes = std::size_t{array.blocks_per_row} * sizeof(JBLOCK);
    const std::size_t blocks_bytes = RoundUp(row_bytes * array.rows, alignof(JBLOCKROW));
    array.pages = TZeroedPages(blocks_bytes + std::size_t{array.rows} * sizeof(JBLOCKROW));
    std::uint8_t* base = array.pages.Data();
    if (!base) ERREXIT(cinfo, JERR_OUT_OF_MEMORY);
    array.row_pointers = reinterpret_cast<JBLOCKARRAY>(base + blocks_bytes);
    for (JDIMENSION row = 0; row < array.rows; ++row)
      array.row_pointers[row] = reinterpret_cast<JBLOCKROW>(base + row * row_bytes);
  }
  if (const auto realized = std::exchange(self.realized_, nullptr)) realized(self.realized_context_);
}

JBLOCKARRAY TJpegBlockArrays::Access(j_common_ptr cinfo, jvirt_barray_ptr handle,
                                     JDIMENSION start_row, JDIMENSION count, boolean writable) {
  TJpegBlockArrays& self = Of(cinfo);
  Array* array = self.Find(handle);
  if (!array) return self.libjpeg_.access_virt_barray(cinfo, handle, start_row, count, writable);
  // The same checks as libjpeg's own; every row is always defined (zero).
  if (!array->row_pointers || count > array->max_access || start_row > array->rows ||
      count > array->rows - start_row)
    ERREXIT(cinfo, JERR_BAD_VIRTUAL_ACCESS);
  // Block smoothing reads the rows next to the ones asked for: as many
  // rows as asked for are kept behind them.
  if (self.give_back_ && !writable) array->GiveBackBefore(start_row >= count ? start_row - count : 0);
  return array->row_pointers + start_row;
}

void TJpegBlockArrays::Array::GiveBackBefore(JDIMENSION keep_from) noexcept {
  std::uint8_t* base = pages.Data();
  if (!base) return;
  const std::size_t end = std::size_t{keep_from} * row_bytes / kHugePage * kHugePage;
  if (end <= given_back) return;
  madvise(base + given_back, end - given_back, MADV_DONTNEED);
  given_back = end;
}
