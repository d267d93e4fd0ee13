/*
 * Checks whether a JPEG is whole by decoding all of it with libjpeg, reading through a duplicate
 * of the caller's descriptor. Fatal libjpeg errors longjmp back into Decode, which returns -1.
 * Warnings are never printed; only the premature-end warning is recorded. CheckJpegToTheEnd sets
 * up the error manager, lets Decode make the library calls, and reports kWhole only when Decode
 * reached jpeg_finish_decompress and no premature-end warning was seen.
 */
#include "jpegcheck.h"

#include <unistd.h>

#include <csetjmp>
#include <cstdio>
#include <memory>

#include <jpeglib.h>
#include <jerror.h>

namespace {

struct ErrorManager {
  jpeg_error_mgr pub;  // first, so that libjpeg's pointer is ours too
  std::jmp_buf jump;
  bool premature_end = false;
};

// The cast works because pub is the first member. longjmp makes Decode's setjmp return 1, so
// Decode returns -1.
void ExitToCheck(j_common_ptr cinfo) { std::longjmp(reinterpret_cast<ErrorManager*>(cinfo->err)->jump, 1); }

// Nothing is printed; the warning that counts is noted.
void NoteWarning(j_common_ptr cinfo, int level) {
  // A negative level is a warning; positive levels are trace messages and are dropped.
  if (level < 0 && cinfo->err->msg_code == JWRN_JPEG_EOF) reinterpret_cast<ErrorManager*>(cinfo->err)->premature_end = true;
}

void PrintNothing(j_common_ptr) {}

struct FileCloser {
  void operator()(std::FILE* file) const noexcept { std::fclose(file); }
};

// Holds only libjpeg calls, so that the longjmp of a fatal error skips no
// destructor. 0: read to the end; 1: stopped; -1: a fatal error.
int Decode(j_decompress_ptr cinfo, ErrorManager& errors, std::FILE* file, const std::atomic<bool>& stop) {
  if (setjmp(errors.jump)) return -1;
  jpeg_create_decompress(cinfo);
  jpeg_stdio_src(cinfo, file);
  jpeg_read_header(cinfo, TRUE);
  // Scaling by 1/8 still reads every coefficient but produces far less output.
  cinfo->scale_num = 1;
  cinfo->scale_denom = 8;
  cinfo->dct_method = JDCT_IFAST;
  cinfo->do_fancy_upsampling = FALSE;
  if (jpeg_has_multiple_scans(cinfo)) {
    // In buffered-image mode, jpeg_consume_input reads every scan without producing any output
    // rows.
    cinfo->buffered_image = TRUE;
    jpeg_start_decompress(cinfo);
    while (!jpeg_input_complete(cinfo)) {
      if (stop.load()) return 1;
      jpeg_consume_input(cinfo);
    }
  } else {
    jpeg_start_decompress(cinfo);
    JSAMPARRAY row = (*cinfo->mem->alloc_sarray)(reinterpret_cast<j_common_ptr>(cinfo), JPOOL_IMAGE,
                                                 cinfo->output_width * cinfo->output_components, 1);
    while (cinfo->output_scanline < cinfo->output_height) {
      if (stop.load()) return 1;
      jpeg_read_scanlines(cinfo, row, 1);
    }
  }
  jpeg_finish_decompress(cinfo);
  return 0;
}

}  // namespace

JpegCheck CheckJpegToTheEnd(int fd, const std::atomic<bool>& stop) {
  // Duplicating the descriptor lets fclose close only the copy and leave fd open; the copy shares
  // fd's offset, which rewind resets.
  const int copy = dup(fd);
  if (copy < 0) return JpegCheck::kBroken;
  const std::unique_ptr<std::FILE, FileCloser> file(fdopen(copy, "rb"));
  if (!file) {
    // fdopen failed, so no FILE owns the copy and it must be closed by hand.
    close(copy);
    return JpegCheck::kBroken;
  }
  std::rewind(file.get());
  jpeg_decompress_struct cinfo{};
  ErrorManager errors{};
  cinfo.err = jpeg_std_error(&errors.pub);
  errors.pub.error_exit = ExitToCheck;
  errors.pub.emit_message = NoteWarning;
  errors.pub.output_message = PrintNothing;
  const int decoded = Decode(&cinfo, errors, file.get(), stop);
  jpeg_destroy_decompress(&cinfo);
  if (decoded > 0) return JpegCheck::kStopped;
  // For example, a decode that returned 0 but saw the premature-end warning gives kBroken.
  return decoded == 0 && !errors.premature_end ? JpegCheck::kWhole : JpegCheck::kBroken;
}
