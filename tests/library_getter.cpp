// Runs the picture library in a process of its own, as a screen saver does,
// for the tests that kill it or run several at once:
//   library_getter LIBRARY GETS [PAUSE_MS [nodac]] [peak]
// asks LIBRARY for GETS pictures, PAUSE_MS apart (0 unless given), and prints
// a line for each: "ok SIZE HASH URL" (HASH: FNV-1a of the bytes, in hex) or
// "failed". "nodac" first gives up the capabilities that let root read any
// file, so that a file made unreadable is unreadable here too. With "peak"
// last, then "peak KIB", the process's peak resident memory.
#include <linux/capability.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <thread>

#include "library_entry.h"

namespace {

bool DropReadAnything() {
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct data[2] = {};
  if (syscall(SYS_capget, &header, data) != 0) return false;
  for (const int cap : {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH}) {
    const std::uint32_t bit = 1u << (cap % 32);
    data[cap / 32].effective &= ~bit;
    data[cap / 32].permitted &= ~bit;
    data[cap / 32].inheritable &= ~bit;
  }
  return syscall(SYS_capset, &header, data) == 0;
}

}  // namespace

int main(int argc, char** argv) {
  // "peak" may end any of the forms.
  const bool peak = argc >= 4 && std::string_view(argv[argc - 1]) == "peak";
  if (peak) --argc;
  if (argc < 3 || argc > 5 || (argc == 5 && std::strcmp(argv[4], "nodac") != 0)) {
    std::fprintf(stderr, "usage: library_getter LIBRARY GETS [PAUSE_MS [nodac]] [peak]\n");
    return 2;
  }
  if (argc == 5 && !DropReadAnything()) {
    std::perror("capset");
    return 2;
  }
  const auto pause = std::chrono::milliseconds(argc >= 4 ? std::strtol(argv[3], nullptr, 10) : 0);
  LibraryEntry library;
  if (!OpenLibrary(argv[1], library)) return 2;
  for (long i = std::strtol(argv[2], nullptr, 10); i > 0; --i) {
    TRandomImage image{};
    if (library.get(&image) != 0) {
      std::printf("failed\n");
    } else {
      std::uint64_t hash = 0xcbf29ce484222325u;
      for (std::int32_t b = 0; b < image.Size; ++b) hash = (hash ^ image.Data[b]) * 0x100000001b3u;
      std::printf("ok %d %016llx %s\n", image.Size, static_cast<unsigned long long>(hash), image.URL);
      library.free(&image);
    }
    std::fflush(stdout);
    if (i > 1) std::this_thread::sleep_for(pause);
  }
  if (peak) {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    std::printf("peak %ld\n", usage.ru_maxrss);
  }
  return 0;
}
