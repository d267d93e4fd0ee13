// First-draw decode time of one large JPEG against `djpeg -dct int -rgb` of
// the same file. Both are timed as a viewer would see them: djpeg from spawn
// to exit (reading the file, decoding, writing to /dev/null), our picture
// from the first Pixels() call to its return, on a freshly loaded picture
// each run. Runs alternate so both see the same machine state.
// Usage: decode_bench FILE.jpg [RUNS]
//        decode_bench --generate FILE.jpg   (a 24-megapixel progressive picture)
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "exception.h"
#include "jpeg.h"
#include "jpeg_encode.h"
#include "memstream.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

double Milliseconds(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// Returns the load time and the decode time in milliseconds.
std::pair<double, double> TimeOurs(const std::vector<char>& file) {
  TMemoryStream stream;
  stream.Write(file.data(), static_cast<std::int32_t>(file.size()));
  stream.SetPosition(0);
  TJPEGImage picture;
  auto start = Clock::now();
  picture.LoadFromStream(stream);
  const double load = Milliseconds(start);
  start = Clock::now();
  const TJPEGPixels& pixels = picture.Pixels();
  const double decode = Milliseconds(start);
  if (!pixels.data || pixels.width != picture.Width()) std::exit(1);
  return {load, decode};
}

double TimeDjpeg(const std::string& path) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  std::string a0 = "djpeg", a1 = "-dct", a2 = "int", a3 = "-rgb", a4 = path;
  char* argv[] = {a0.data(), a1.data(), a2.data(), a3.data(), a4.data(), nullptr};
  const auto start = Clock::now();
  pid_t pid;
  int status = 0;
  if (posix_spawnp(&pid, "djpeg", &actions, nullptr, argv, environ) != 0 ||
      waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "djpeg failed\n");
    std::exit(1);
  }
  const double elapsed = Milliseconds(start);
  posix_spawn_file_actions_destroy(&actions);
  return elapsed;
}

int Generate(const std::string& path) {
  TJpegRecipe recipe;
  recipe.width = 6000;
  recipe.height = 4000;
  recipe.progressive = true;
  const std::vector<std::uint8_t> jpeg = EncodeJpeg(recipe);
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(jpeg.data()), std::streamsize(jpeg.size()));
  return out ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || (std::string(argv[1]) == "--generate" && argc != 3)) {
    std::fprintf(stderr, "usage: %s FILE.jpg [RUNS] | --generate FILE.jpg\n", argv[0]);
    return 2;
  }
  if (std::string(argv[1]) == "--generate") return Generate(argv[2]);
  const std::string path = argv[1];
  const int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 7;
  std::ifstream in(path, std::ios::binary);
  const std::vector<char> file{std::istreambuf_iterator<char>(in), {}};
  if (file.empty()) {
    std::fprintf(stderr, "cannot read %s\n", path.c_str());
    return 1;
  }

  std::vector<double> loads, ours, djpeg;
  try {
    TimeOurs(file);  // warm the page cache and the library
    TimeDjpeg(path);
    for (int i = 0; i < runs; ++i) {
      const auto [load, decode] = TimeOurs(file);
      loads.push_back(load);
      ours.push_back(decode);
      djpeg.push_back(TimeDjpeg(path));
    }
  } catch (const Exception& e) {
    std::fprintf(stderr, "%s: %s\n", path.c_str(), e.what());
    return 1;
  }
  const double median_ours = Median(ours), median_djpeg = Median(djpeg);
  std::printf("decode %s, median of %d runs\n", path.c_str(), runs);
  std::printf("  load (header, scan count):  %8.1f ms\n", Median(loads));
  std::printf("  first draw (Pixels):        %8.1f ms\n", median_ours);
  std::printf("  djpeg -dct int -rgb:        %8.1f ms\n", median_djpeg);
  std::printf("  ratio first draw / djpeg:   %8.2f\n", median_ours / median_djpeg);
  std::printf("  ratio load + draw / djpeg:  %8.2f\n", (Median(loads) + median_ours) / median_djpeg);
  return 0;
}
