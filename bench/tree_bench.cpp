// Picture trees for the scan figures (bench/run-tree.sh).
//
//   tree_bench make DIR PICTURE FOLDERS FILES
//     Writes FOLDERS folders of FILES copies of PICTURE each under DIR, in
//     fifty top folders: DIR/tT/fF/pP.jpg. Each copy is a file of its own.
//   tree_bench memory PICTURES
//     Asks the picture library, on the folders the environment names (a tree
//     of PICTURES pictures), for a round of pictures and one more, when the
//     whole tree is known, and prints the heap the library holds then, per picture, as glibc counts
//     it (mallinfo2: every block the library keeps, with the allocator's
//     own overhead), and the growth of the peak resident memory.
#include <malloc.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>

#include "zibbledllz.h"

namespace {

namespace fs = std::filesystem;

int Make(const fs::path& dir, const fs::path& picture, int folders, int files) {
  std::ifstream in(picture, std::ios::binary);
  const std::string bytes{std::istreambuf_iterator<char>(in), {}};
  if (bytes.empty()) throw std::runtime_error("cannot read " + picture.string());
  constexpr int kTop = 50;
  char name[64];
  for (int f = 0; f < folders; ++f) {
    std::snprintf(name, sizeof name, "t%d/f%d", f % kTop, f);
    const fs::path folder = dir / name;
    fs::create_directories(folder);
    for (int p = 0; p < files; ++p) {
      std::snprintf(name, sizeof name, "p%d.jpg", p);
      std::ofstream(folder / name, std::ios::binary) << bytes;
    }
  }
  return 0;
}

std::size_t HeapInUse() {
  const struct mallinfo2 info = mallinfo2();
  return info.uordblks + info.hblkhd;
}

long PeakKiB() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);)
    if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
  return -1;
}

int Memory(long pictures) {
  const std::size_t heap = HeapInUse();
  const long peak = PeakKiB();
  const auto start = std::chrono::steady_clock::now();
  // Every round holds each picture once, and the next round starts only
  // when the scan is done: one call past a round, the whole tree is known.
  long failures = 0;
  for (long calls = 0; calls <= pictures;) {
    TRandomImage image{};
    if (zibblezdll_get_random_image(&image) != 0) {
      if (++failures > 100) throw std::runtime_error("the library keeps failing");
      continue;
    }
    zibblezdll_free_image(&image);
    ++calls;
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const std::size_t held = HeapInUse() - heap;
  std::printf("memory: %ld pictures, the whole tree known after %.1f s; the library holds %zu bytes: "
              "%.1f bytes a picture; peak resident grew %ld KiB\n",
              pictures, seconds, held, double(held) / double(pictures), PeakKiB() - peak);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  try {
    if (mode == "make" && argc == 6) return Make(argv[2], argv[3], std::stoi(argv[4]), std::stoi(argv[5]));
    if (mode == "memory" && argc == 3) return Memory(std::stol(argv[2]));
  } catch (const std::exception& e) {
    std::fprintf(stderr, "tree_bench: %s\n", e.what());
    return 1;
  }
  std::fprintf(stderr, "usage: tree_bench make DIR PICTURE FOLDERS FILES\n       tree_bench memory PICTURES\n");
  return 2;
}
