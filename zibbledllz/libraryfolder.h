// The folder this library was loaded from, as the loader named it: where the
// library finds what comes with it (its web module, its decoder helper), as
// $ORIGIN would, never through a search path or the environment.
#pragma once

#include <filesystem>

// Empty when the loader cannot say. Take it at load, while a relative name
// (from a relative LD_LIBRARY_PATH) still means what it meant to the loader.
std::filesystem::path LibraryFolder();
