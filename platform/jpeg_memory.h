// A decompressor's coefficient arrays in fresh huge pages (pages.h): a
// 24-megapixel progressive picture touches some 70 MB of coefficients, which
// libjpeg would otherwise allocate and clear itself.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include <jpeglib.h>

#include "pages.h"

// Serves a decompressor's whole-image coefficient arrays (progressive and
// multi-scan files) from TZeroedPages instead of libjpeg's malloc-and-clear.
// libjpeg reaches these arrays only through the request/realize/access
// methods of cinfo->mem, which are replaced here; any other array goes to
// libjpeg's own methods. The decompressor may reach the arrays until it is
// destroyed, so declare this before the decompressor and call Serve once
// jpeg_create_decompress has run.
class TJpegBlockArrays {
 public:
  TJpegBlockArrays() = default;
  TJpegBlockArrays(const TJpegBlockArrays&) = delete;
  TJpegBlockArrays& operator=(const TJpegBlockArrays&) = delete;

  // Takes over the decompressor's array methods and its client_data.
  void Serve(j_decompress_ptr cinfo) noexcept;
  // Serves the arrays owner has realized instead of arrays of its own: the
  // two decompressors of one picture fill the same coefficients
  // (jpeg_parallel.h). Call before the arrays are realized; owner must
  // outlive this.
  void ShareArraysOf(const TJpegBlockArrays& owner) noexcept { owner_ = &owner; }
  // Runs realized(context) once the arrays are realized, inside libjpeg:
  // it must neither throw nor longjmp.
  void OnRealized(void (*realized)(void*), void* context) noexcept {
    realized_ = realized;
    realized_context_ = context;
  }
  // From now on the rows are read once, top to bottom, to make the picture's
  // rows (its one output pass): the coefficients behind the rows read are
  // given back to the system as the pixels fill, so that the two do not
  // stand in memory together at their full size.
  void GiveBackRowsRead() noexcept { give_back_ = true; }

 private:
  struct Array {
    JDIMENSION blocks_per_row = 0;
    JDIMENSION rows = 0;
    JDIMENSION max_access = 0;
    TZeroedPages pages;       // the blocks, then one pointer per row
    JBLOCKARRAY row_pointers = nullptr;
    std::size_t row_bytes = 0;
    std::size_t given_back = 0;  // bytes from the start no longer mapped
    // Gives back the whole huge pages before row keep_from.
    void GiveBackBefore(JDIMENSION keep_from) noexcept;
  };

  static TJpegBlockArrays& Of(j_common_ptr cinfo);
  Array* Find(jvirt_barray_ptr handle) noexcept;
  static jvirt_barray_ptr Request(j_common_ptr cinfo, int pool_id, boolean pre_zero,
                                  JDIMENSION blocks_per_row, JDIMENSION rows,
                                  JDIMENSION max_access);
  static void Realize(j_common_ptr cinfo);
  static JBLOCKARRAY Access(j_common_ptr cinfo, jvirt_barray_ptr handle,
                            JDIMENSION start_row, JDIMENSION count, boolean writable);

  jpeg_memory_mgr libjpeg_{};  // the methods replaced, for the arrays not ours
  Array arrays_[MAX_COMPONENTS];  // libjpeg asks for one per component
  int count_ = 0;
  const TJpegBlockArrays* owner_ = nullptr;
  bool give_back_ = false;
  void (*realized_)(void*) = nullptr;
  void* realized_context_ = nullptr;
};
