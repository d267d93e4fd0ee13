// The picture library's two functions as the programs that run it in a
// process of their own (library_getter, library_unloader) take them.
#pragma once

#include <dlfcn.h>

#include <cstdio>

#include "zibbledllz.h"

struct LibraryEntry {
  void* handle = nullptr;
  decltype(&zibblezdll_get_random_image) get = nullptr;
  decltype(&zibblezdll_free_image) free = nullptr;
};

// Loads the library at `path`; false, having said why, when it cannot.
inline bool OpenLibrary(const char* path, LibraryEntry& entry) {
  entry.handle = dlopen(path, RTLD_NOW | RTLD_LOCAL);
  if (!entry.handle) {
    std::fprintf(stderr, "%s\n", dlerror());
    return false;
  }
  entry.get = reinterpret_cast<decltype(entry.get)>(dlsym(entry.handle, "zibblezdll_get_random_image"));
  entry.free = reinterpret_cast<decltype(entry.free)>(dlsym(entry.handle, "zibblezdll_free_image"));
  return entry.get && entry.free;
}
