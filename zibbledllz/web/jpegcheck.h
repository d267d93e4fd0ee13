// Whether a cached picture stored before the cache kept checksums is whole:
// libjpeg decodes all of its data, and a picture cut short (a crash or a
// power cut after its rename, when nothing was synced) ends in libjpeg's
// premature-end warning, which the program's decoder passes over by drawing
// the rest grey.
//
// Baseline pictures are decoded a row at a time at an eighth of their size
// (every coefficient is still read); progressive ones, whose scans cover the
// whole picture, are read in as libjpeg buffers them, a piece at a time.
// Either way the stop flag is looked at between pieces.
#pragma once

#include <atomic>

enum class JpegCheck { kWhole, kBroken, kStopped };

JpegCheck CheckJpegToTheEnd(int fd, const std::atomic<bool>& stop);
