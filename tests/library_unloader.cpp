// Unloads the picture library while its web module works, as the tests that
// load it again and again do:
//   library_unloader LIBRARY
// loads LIBRARY, asks it for a picture every 100 ms (the first one printing
// "called") until a line comes on standard input, then unloads it and prints
// "unloaded MS LEFT": how long dlclose took, in milliseconds, and the files
// of the library's network half still mapped ("-" for none).
#include <dlfcn.h>
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <set>
#include <string>

#include "library_entry.h"

namespace {

std::string NetworkHalfMapped() {
  std::set<std::string> mapped;
  std::ifstream maps("/proc/self/maps");
  for (std::string line; std::getline(maps, line);) {
    for (const char* half : {"zibbledllz-web.so", "libcurl"}) {
      if (line.find(half) != std::string::npos) mapped.insert(half);
    }
  }
  std::string text;
  for (const std::string& name : mapped) text += (text.empty() ? "" : ",") + name;
  return text.empty() ? "-" : text;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: library_unloader LIBRARY\n");
    return 2;
  }
  LibraryEntry library;
  if (!OpenLibrary(argv[1], library)) return 2;
  for (bool first = true;; first = false) {
    TRandomImage image{};
    if (library.get(&image) == 0) library.free(&image);
    if (first) {
      std::printf("called\n");
      std::fflush(stdout);
    }
    pollfd input{STDIN_FILENO, POLLIN, 0};
    if (poll(&input, 1, 100) > 0) break;
  }
  const auto start = std::chrono::steady_clock::now();
  dlclose(library.handle);
  const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
  std::printf("unloaded %lld %s\n", static_cast<long long>(took.count()), NetworkHalfMapped().c_str());
  return 0;
}
