// Runs the picture library in a process of its own, as a screen saver does,
// for the tests that kill it or run several at once:
//   library_getter LIBRARY GETS [peak]
// asks LIBRARY for GETS pictures and prints a line for each: "ok SIZE HASH
// URL" (HASH: FNV-1a of the bytes, in hex) or "failed"; with "peak", then
// "peak KIB", the process's peak resident memory.
#include <dlfcn.h>
#include <sys/resource.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "zibbledllz.h"

int main(int argc, char** argv) {
  if (argc != 3 && !(argc == 4 && std::string_view(argv[3]) == "peak")) {
    std::fprintf(stderr, "usage: library_getter LIBRARY GETS [peak]\n");
    return 2;
  }
  void* library = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
  if (!library) {
    std::fprintf(stderr, "%s\n", dlerror());
    return 2;
  }
  const auto get = reinterpret_cast<decltype(&zibblezdll_get_random_image)>(dlsym(library, "zibblezdll_get_random_image"));
  const auto free = reinterpret_cast<decltype(&zibblezdll_free_image)>(dlsym(library, "zibblezdll_free_image"));
  for (long i = std::strtol(argv[2], nullptr, 10); i > 0; --i) {
    TRandomImage image{};
    if (get(&image) != 0) {
      std::printf("failed\n");
      continue;
    }
    std::uint64_t hash = 0xcbf29ce484222325u;
    for (std::int32_t b = 0; b < image.Size; ++b) hash = (hash ^ image.Data[b]) * 0x100000001b3u;
    std::printf("ok %d %016llx %s\n", image.Size, static_cast<unsigned long long>(hash), image.URL);
    std::fflush(stdout);
    free(&image);
  }
  if (argc == 4) {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    std::printf("peak %ld\n", usage.ru_maxrss);
  }
  return 0;
}
