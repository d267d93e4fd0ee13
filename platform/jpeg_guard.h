// The one place where libjpeg's fatal errors are caught. libjpeg reports a
// fatal error by calling error_exit, which must not return; ours longjmps back
// to the single setjmp in TJpegDecompressor::Run, and the caller turns the
// message code into EJPEG. Nothing is ever printed.
#pragma once

#include <csetjmp>
#include <cstddef>
#include <cstdio>

#include <jpeglib.h>

// A libjpeg decompressor with our error manager. A step given to Run may hold
// only libjpeg calls and trivially destructible locals: longjmp skips
// destructors.
class TJpegDecompressor {
 public:
  using Step = void (*)(j_decompress_ptr cinfo, void* context);

  TJpegDecompressor();  // raises EJPEG when libjpeg cannot set up
  ~TJpegDecompressor();
  TJpegDecompressor(const TJpegDecompressor&) = delete;
  TJpegDecompressor& operator=(const TJpegDecompressor&) = delete;

  j_decompress_ptr Info() noexcept { return &cinfo_; }

  // Runs step; returns libjpeg's message code if it hit a fatal error, else 0.
  int Run(Step step, void* context) noexcept;
  // Runs step; raises EJPEG on a fatal error.
  void Check(Step step, void* context);

 private:
  static void ExitToRun(j_common_ptr cinfo);

  struct ErrorManager {
    jpeg_error_mgr pub;  // first, so libjpeg's pointer is ours too
    std::jmp_buf jump;
  };

  jpeg_decompress_struct cinfo_{};
  ErrorManager error_{};
};
