/*
 * Returns builtin.h's constants unchanged; the folder-read hook does nothing, and no decoder path
 * is set, so the library's own is used.
 */
#include "builtin.h"

ScanPace Pace() { return kLibraryPace; }

std::string SharedPicturesFolder() { return kSharedPicturesFolder; }

void NoteFolderRead() noexcept {}

WebLimits Limits() { return kWebLimits; }

std::chrono::system_clock::time_point Now() { return std::chrono::system_clock::now(); }

std::string DecoderPath() { return {}; }

std::chrono::milliseconds DecoderTime() { return kDecoderTime; }
