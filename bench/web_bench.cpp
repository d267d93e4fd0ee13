// Web source figures (bench/run-web.sh), through the real library, with the
// environment deciding where its pictures come from: a settings file naming a
// feed with a cache folder, or ZIBBLEDLLZ_PICTURES naming a folder of the same
// files. Each mode runs in a fresh process, so each first call is a first.
//
//   web_bench make DIR COUNT WIDTH HEIGHT QUALITY NOISE
//     Writes COUNT pictures DIR/pN.jpg (4:4:4): a photo-like pattern, or
//     noise when NOISE is 1, which takes some 4 bytes a pixel at quality 100.
//   web_bench fill CALLS
//     Asks for CALLS pictures and prints how many came.
//   web_bench rate SECONDS [FILE TEXT]
//     Calls a second after a first call, over SECONDS; with FILE, after the
//     calls that came until FILE held TEXT (a request a server has logged).
//   web_bench peak
//     One picture; prints the process's peak resident memory and its size.
//   web_bench show SECONDS APART_MS
//     A show's calls APART_MS apart over SECONDS: the longest call, and how
//     many came and failed.
//   web_bench peak-until BYTES SECONDS
//     Calls 50 ms apart until a picture of at least BYTES has come (at most
//     SECONDS); the peak resident memory then, and the calls it took.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>

#include "jpeg_encode.h"
#include "zibbledllz.h"

namespace {

using Clock = std::chrono::steady_clock;

// One picture, given back at once; its size, or -1 when the call failed.
long Get() {
  TRandomImage image{};
  if (zibblezdll_get_random_image(&image) != 0) return -1;
  const long size = image.Size;
  zibblezdll_free_image(&image);
  return size;
}

int Make(const std::string& dir, int count, int width, int height, int quality, bool noise) {
  std::mt19937 random(1);
  for (int i = 0; i < count; ++i) {
    TJpegRecipe recipe;
    recipe.width = width, recipe.height = height, recipe.quality = quality;
    recipe.h_sampling = recipe.v_sampling = 1;
    if (noise) {
      recipe.samples.resize(std::size_t(width) * height * 3);
      for (auto& sample : recipe.samples) sample = static_cast<std::uint8_t>(random());
    } else {
      recipe.samples = PatternSamples(width, height, 3);
      // Each picture its own: a different first row.
      for (int x = 0; x < width * 3; ++x) recipe.samples[x] = static_cast<std::uint8_t>(random());
    }
    const std::vector<std::uint8_t> jpeg = EncodeJpeg(recipe);
    std::ofstream(dir + "/p" + std::to_string(i) + ".jpg", std::ios::binary)
        .write(reinterpret_cast<const char*>(jpeg.data()), static_cast<std::streamsize>(jpeg.size()));
  }
  return 0;
}

bool Holds(const std::string& path, const std::string& text) {
  std::ifstream in(path);
  return std::string(std::istreambuf_iterator<char>(in), {}).find(text) != std::string::npos;
}

long PeakKiB() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);)
    if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
  return -1;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  try {
    if (mode == "make" && argc == 8) {
      return Make(argv[2], std::stoi(argv[3]), std::stoi(argv[4]), std::stoi(argv[5]), std::stoi(argv[6]),
                  std::string(argv[7]) == "1");
    }
    if (mode == "fill" && argc == 3) {
      int got = 0;
      for (int i = std::stoi(argv[2]); i > 0; --i) got += Get() >= 0;
      std::printf("fill: %d pictures\n", got);
      return 0;
    }
    if (mode == "rate" && (argc == 3 || argc == 5)) {
      if (Get() < 0) throw std::runtime_error("no first picture");
      const auto give_up = Clock::now() + std::chrono::seconds(60);
      while (argc == 5 && !Holds(argv[3], argv[4])) {
        if (Clock::now() > give_up) throw std::runtime_error(std::string(argv[3]) + " never held " + argv[4]);
        Get();
      }
      const auto end = Clock::now() + std::chrono::duration<double>(std::stod(argv[2]));
      long calls = 0, failures = 0;
      const auto start = Clock::now();
      for (; Clock::now() < end; ++calls) failures += Get() < 0;
      const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
      std::printf("rate: %.1f calls/s (%ld calls, %ld failed)\n", calls / seconds, calls, failures);
      return failures == 0 ? 0 : 1;
    }
    if (mode == "peak") {
      const long size = Get();
      std::printf("peak: %.1f MiB (a picture of %ld bytes)\n", PeakKiB() / 1024.0, size);
      return size >= 0 ? 0 : 1;
    }
    if (mode == "show" && argc == 4) {
      const auto apart = std::chrono::milliseconds(std::stoi(argv[3]));
      const auto end = Clock::now() + std::chrono::duration<double>(std::stod(argv[2]));
      Clock::duration longest{};
      long calls = 0, failures = 0;
      for (; Clock::now() < end; ++calls) {
        const auto before = Clock::now();
        failures += Get() < 0;
        longest = std::max(longest, Clock::now() - before);
        std::this_thread::sleep_for(apart);
      }
      std::printf("longest: %.1f ms (%ld calls, %ld failed)\n",
                  std::chrono::duration<double, std::milli>(longest).count(), calls, failures);
      return failures == 0 ? 0 : 1;
    }
    if (mode == "peak-until" && argc == 4) {
      const long bytes = std::stol(argv[2]);
      const auto end = Clock::now() + std::chrono::duration<double>(std::stod(argv[3]));
      long calls = 0;
      for (long size = -1; size < bytes; ++calls) {
        if (Clock::now() >= end) throw std::runtime_error("no picture that large came");
        if (calls > 0) std::this_thread::sleep_for(std::chrono::milliseconds(50));
        size = Get();
      }
      std::printf("peak: %.1f MiB (%ld calls)\n", PeakKiB() / 1024.0, calls);
      return 0;
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "web_bench: %s\n", e.what());
    return 1;
  }
  std::fprintf(stderr,
               "usage: web_bench make DIR COUNT WIDTH HEIGHT QUALITY NOISE | fill CALLS | rate SECONDS [FILE TEXT] |\n"
               "       peak | show SECONDS APART_MS | peak-until BYTES SECONDS\n");
  return 2;
}
