// Turns a picture of another photo format into a JPEG through the decoder
// helper, which decodes it in a sandbox of its own (decoder/, launcher.h):
// no decoder of these formats runs in the library's process.
//
// A picture the helper could not turn into a JPEG (a crash, a limit or the
// deadline passed, a picture it refused, output that is not a JPEG the
// program shows) is remembered by its device, inode, size and modification
// time, and is not given to the helper again in this process: a picture
// that always fails costs one run, not a core.
#pragma once

#include <sys/stat.h>

#include "descriptor.h"
#include "photoformat.h"

// A memory file holding the JPEG, read from its start; an invalid
// descriptor when there is none. `fd` is the picture, open read-only, and
// `info` what fstat said of it.
FileDescriptor ConvertToJpeg(int fd, const struct stat& info, PhotoFormat format);

// A picture converted once and kept as JPEG (the web module's cache), not
// remembered here: its caller remembers failures its own way.
struct Converted {
  enum class Outcome {
    kDone,         // `jpeg` holds a JPEG the program shows, read from its start
    kFailed,       // the helper could not make one
    kInterrupted,  // ended by `cancel`, or for a call's own conversion: try again
  };
  Outcome outcome;
  FileDescriptor jpeg{-1};
};

// Converts the picture open read-only on `fd`, in the background: the run
// yields to a call's conversion (launcher.h) and ends at once when `cancel`
// becomes readable.
Converted ConvertInBackground(int fd, PhotoFormat format, int cancel);
