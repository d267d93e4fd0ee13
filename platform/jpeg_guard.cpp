#include "jpeg_guard.h"

#include "exception.h"

namespace {

// Warnings (corrupt data, premature end of data) are ignored: the decoder goes
// on as far as it can, which is what a slideshow wants.
void IgnoreMessage(j_common_ptr, int) {}
void PrintNothing(j_common_ptr) {}

void CreateStep(j_decompress_ptr cinfo, void*) { jpeg_create_decompress(cinfo); }

}  // namespace

TJpegDecompressor::TJpegDecompressor() {
  cinfo_.err = jpeg_std_error(&error_.pub);
  error_.pub.error_exit = ExitToRun;
  error_.pub.emit_message = IgnoreMessage;
  error_.pub.output_message = PrintNothing;
  // A create that fails part-way may already hold memory.
  if (const int code = Run(CreateStep, nullptr)) {
    jpeg_destroy_decompress(&cinfo_);
    throw EJPEG(code);
  }
}

// Safe also after a failed create: cinfo_ started zeroed, so mem is null.
TJpegDecompressor::~TJpegDecompressor() { jpeg_destroy_decompress(&cinfo_); }

void TJpegDecompressor::ExitToRun(j_common_ptr cinfo) {
  std::longjmp(reinterpret_cast<ErrorManager*>(cinfo->err)->jump, 1);
}

// Fatal errors never carry code 0 (JMSG_NOMESSAGE), so 0 can mean success.
int TJpegDecompressor::Run(Step step, void* context) noexcept {
  if (setjmp(error_.jump)) return error_.pub.msg_code;
  step(&cinfo_, context);
  return 0;
}

void TJpegDecompressor::Check(Step step, void* context) {
  if (const int code = Run(step, context)) throw EJPEG(code);
}
