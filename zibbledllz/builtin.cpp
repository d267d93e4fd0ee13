#include "builtin.h"

ScanPace Pace() { return kLibraryPace; }

std::string SharedPicturesFolder() { return kSharedPicturesFolder; }

void NoteFolderRead() noexcept {}
