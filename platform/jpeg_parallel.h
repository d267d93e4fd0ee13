// A progressive picture's scans decoded by two threads at once.
//
// Progressive JPEG spends nearly all its decode time in the entropy decoding
// of its scans (over 90% for a 5640x3172 photo: the rows after them are
// SIMD work), and libjpeg runs them one after another on one core. Yet most
// scans are independent: each adds to its own components and its own band of
// coefficients, and only a scan refining the same coefficients of the same
// component must wait for the one before it. So two decompressors share one
// set of coefficient arrays (TJpegBlockArrays::ShareArraysOf), each reading a
// stream of its own made of the picture's header and the scans given to it;
// a scan goes to whichever thread is free once the scans it depends on are
// done. A COM marker after each scan calls back here, which is how a thread
// learns that its scan is complete and takes the next one.
//
// The coefficients come out exactly as one decoder's: every scan is decoded
// from the same bytes, with the same tables, after the same earlier scans,
// and libjpeg resets its entropy decoder at each scan. The decompressor that
// draws the rows then holds what a single decoder would for the rows: the
// quantization tables (latched here for the components it saw no scan of)
// and the progression state, which decides block smoothing. Pictures where
// any of this might not hold (cut short, arithmetic coded, tables changed
// between scans, junk between segments, smoothing still wanted at the end)
// are not shared out, and any fatal error in either thread makes the caller
// decode again alone, so that errors, too, are one decoder's.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>

#include <jpeglib.h>

class TJpegBlockArrays;

class TSharedScans {
 public:
  // The plan for the JPEG in data, or null when one thread should decode
  // it: single-scan, small (a few hundred KB of scans pay no thread), or any
  // of the cases above. data must outlive the object.
  static std::unique_ptr<TSharedScans> For(const std::uint8_t* data, std::size_t size);
  ~TSharedScans();  // stops and joins the helper thread
  TSharedScans(const TSharedScans&) = delete;
  TSharedScans& operator=(const TSharedScans&) = delete;

  // Before jpeg_read_header on the decompressor that draws the rows: it reads
  // its share of the scans from here, and the helper thread starts once its
  // coefficient arrays (served by arrays) are realized.
  void Attach(j_decompress_ptr cinfo, TJpegBlockArrays& arrays) noexcept;
  // After its jpeg_read_header, before jpeg_start_decompress (which then
  // decodes every scan, some of them on the helper).
  void HeaderRead(j_decompress_ptr cinfo) noexcept;
  // After that decompressor's step ended, ok when without a fatal error:
  // waits for the helper and tells whether the coefficients are whole and
  // exact. When false, the caller decodes the picture again alone.
  bool Finish(bool ok) noexcept;

  struct Plan;

 private:
  explicit TSharedScans(std::unique_ptr<Plan> plan);
  class Reader;
  struct Share;
  static void StartHelper(void* self) noexcept;
  void HelperBody() noexcept;
  void TakeOverState(j_decompress_ptr cinfo);

  std::unique_ptr<Plan> plan_;
  std::unique_ptr<Share> share_;
  std::unique_ptr<Reader> main_;
  TJpegBlockArrays* main_arrays_ = nullptr;
};
