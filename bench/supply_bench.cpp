// Picture supply figures, through the real library.
//
//   supply_bench fetch SECONDS
//     FetchRandomPicture calls a second on the library's folders as the
//     environment sets them.
//   supply_bench refused-files FOLDER
//     Writes two pictures the program refuses, each alone in a folder:
//     FOLDER/header/only.jpg, whose frame header claims 20000 x 15000 (the
//     library passes it over), and FOLDER/scans/only.jpg, a progressive
//     picture of 101 scans (the library hands it out, the program refuses
//     it).
//   supply_bench refused CALLS PAUSE_MS
//     The CPU time of one FetchRandomPicture call on the library's folders as
//     the environment sets them, each refused: the cost of one re-read. The
//     calls are PAUSE_MS apart, as the worker's are, so that each finds the
//     caches as cold as the worker's does.
//   supply_bench worker FILE ROUNDS
//     With the library handing out only FILE: the worker's time from an
//     emptied slot to a ready picture, decoded for a 1920 x 1080 screen as
//     the program's worker does it, next to reading FILE, loading its header
//     and decoding it at the same drawn size on a thread of this program.
//
// The allocator runs with the program's own settings: every big block is a
// mapping of its own, fresh from the system and returned when freed. A fetch
// of a big picture holds three blocks of its size at once (the library's,
// the memory stream's, the picture's), so both sides pay the same page
// faults for them, whichever thread allocates.
//
// The worker looks at its slot every 500 ms, so the time from a take to a
// ready picture is mostly that poll. It is reported apart: the fetch is timed
// from the moment the worker raises its loading flag (it has noticed the
// empty slot) to the moment it lowers it (the picture is in the slot), both
// watched by spinning on the flag from this thread.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "allocator.h"
#include "full_hd.h"
#include "jpeg.h"
#include "jpeg_encode.h"
#include "memstream.h"
#include "supply_testjpeg.h"
#include "updatethread.h"
#include "zibblezdll.h"

namespace {

using Clock = std::chrono::steady_clock;

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

long PageFaults() {
  rusage usage;
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_minflt + usage.ru_majflt;
}

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

int Fetch(double seconds) {
  const auto end = Clock::now() + std::chrono::duration<double>(seconds);
  long calls = 0, pictures = 0;
  const long faults = PageFaults();
  const auto start = Clock::now();
  while (Clock::now() < end) {
    std::string url;
    pictures += FetchRandomPicture(url) ? 1 : 0;
    ++calls;
  }
  const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
  std::printf("fetch: %ld FetchRandomPicture calls in %.2f s: %.1f calls/s (%.1f pictures/s; "
              "the others are not .jpg), %.0f page faults a call\n",
              calls, elapsed, calls / elapsed, pictures / elapsed,
              static_cast<double>(PageFaults() - faults) / std::max(calls, 1L));
  return calls > 0 && pictures > 0 ? 0 : 1;
}

void WriteBytes(const std::string& path, const std::vector<std::uint8_t>& bytes) {
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (!file || std::fwrite(bytes.data(), 1, bytes.size(), file) != bytes.size() || std::fclose(file) != 0)
    throw std::runtime_error("cannot write " + path);
}

int RefusedFiles(const std::string& folder) {
  for (const char* sub : {"/header", "/scans"})
    if (mkdir((folder + sub).c_str(), 0755) != 0) throw std::runtime_error("cannot make " + folder + sub);
  WriteBytes(folder + "/header/only.jpg", WithFrameSize(EncodeTestJpeg(64, 48, 200, 40, 40), 20000, 15000));
  TJpegRecipe scans;
  scans.input = scans.encoded = JCS_GRAYSCALE;
  scans.width = 64, scans.height = 48;
  scans.scans = GrayScanScript(TJPEGImage::kMaxScans + 1);
  WriteBytes(folder + "/scans/only.jpg", EncodeJpeg(scans));
  return 0;
}

double CpuMs() {
  timespec t;
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

int Refused(int calls, int pause_ms) {
  std::string url;
  double cpu = 0;
  // The first call also reads the folders: not counted.
  for (int i = 0; i <= calls; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(pause_ms));
    const double before = CpuMs();
    if (FetchRandomPicture(url)) {
      std::fprintf(stderr, "refused: the folder's picture was shown\n");
      return 1;
    }
    if (i > 0) cpu += CpuMs() - before;
  }
  std::printf("refused: %d calls %d ms apart, %.3f ms CPU a call\n", calls, pause_ms, cpu / calls);
  return 0;
}

// The file's bytes read and loaded as a picture the shortest way the platform
// allows: one read into a buffer, into a memory stream, LoadFromStream.
struct Baseline {
  double read_ms;
  double total_ms;
};

// The worker's target on a 1920 x 1080 screen.
const TPictureTarget kTarget{kFullHdWidth, kFullHdBand, kFullHdMargin, 24};

Baseline ReadLoadAndDecode(const char* path) {
  const auto start = Clock::now();
  const int fd = open(path, O_RDONLY | O_CLOEXEC);
  struct stat info;
  if (fd < 0 || fstat(fd, &info) != 0) throw std::runtime_error(std::string("cannot read ") + path);
  std::unique_ptr<std::uint8_t[]> bytes(new std::uint8_t[static_cast<std::size_t>(info.st_size)]);
  std::size_t got = 0;
  while (got < static_cast<std::size_t>(info.st_size)) {
    const ssize_t n = read(fd, bytes.get() + got, static_cast<std::size_t>(info.st_size) - got);
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  close(fd);
  const auto read = Clock::now();
  TMemoryStream stream;
  stream.Write(bytes.get(), static_cast<std::int32_t>(got));
  stream.SetPosition(0);
  TJPEGImage picture;
  picture.LoadFromStream(stream);
  if (picture.Width() == 0) throw std::runtime_error("not a JPEG picture");
  const TBounds drawn = DrawnOnFullHd(picture.Width(), picture.Height());
  picture.Prepare(kTarget.screen_depth, drawn.width, drawn.height);
  return {Ms(read - start), Ms(Clock::now() - start)};
}

// Polls once a millisecond. The reading side runs while this thread waits
// in join, so watching the worker must not slow it: on a busy two-core
// machine every wake-up of this thread can preempt it, and polling every
// 100 us put the worker 10 to 20% behind. A millisecond is a tenth of a
// percent of the fetch.
bool WaitForLoading(const TUpdaterThread& worker, bool loading, Clock::duration limit) {
  const auto deadline = Clock::now() + limit;
  while (worker.Loading() != loading) {
    if (Clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

int Worker(const char* path, int rounds) {
  TUpdaterThread worker(kTarget);
  std::string url;
  std::unique_ptr<TJPEGImage> picture;
  // The first picture also warms the page cache; it is not counted.
  for (int i = 0; i < 5000 && !(picture = worker.TakePicture(url)); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  if (!picture) {
    std::fprintf(stderr, "worker: no picture within 10 s\n");
    return 1;
  }
  std::printf("worker: picture %dx%d from %s\n", picture->Width(), picture->Height(), url.c_str());

  std::vector<double> notice, fetch, read, baseline;
  long fetch_faults = 0, baseline_faults = 0;
  for (int round = 0; round < rounds; ++round) {
    const auto taken = Clock::now();
    const long faults_before_fetch = PageFaults();
    if (!WaitForLoading(worker, true, std::chrono::seconds(5))) break;
    const auto started = Clock::now();
    if (!WaitForLoading(worker, false, std::chrono::seconds(30))) break;
    const auto ready = Clock::now();
    fetch_faults += PageFaults() - faults_before_fetch;
    // Timed while the worker holds its picture and sleeps, on a thread of
    // its own like the worker's.
    const long faults_before_baseline = PageFaults();
    Baseline b{};
    std::thread([&] { b = ReadLoadAndDecode(path); }).join();
    baseline_faults += PageFaults() - faults_before_baseline;
    if (!worker.TakePicture(url)) {
      std::fprintf(stderr, "worker: loading ended without a picture\n");
      return 1;
    }
    notice.push_back(Ms(started - taken));
    fetch.push_back(Ms(ready - started));
    read.push_back(b.read_ms);
    baseline.push_back(b.total_ms);
  }
  worker.Terminate();
  while (!worker.Finished()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  if (fetch.empty()) {
    std::fprintf(stderr, "worker: no round finished\n");
    return 1;
  }

  const double fetch_ms = Median(fetch), baseline_ms = Median(baseline);
  std::printf("worker: %zu rounds, medians:\n", fetch.size());
  std::printf("  take to fetch start (the 500 ms poll): %8.2f ms\n", Median(notice));
  const double n = static_cast<double>(fetch.size());
  std::printf("  worker fetch to ready picture:         %8.2f ms (%.0f page faults)\n", fetch_ms,
              fetch_faults / n);
  std::printf("  read file + load header + decode:      %8.2f ms (%.0f page faults; the read "
              "alone %.2f ms)\n",
              baseline_ms, baseline_faults / n, Median(read));
  std::printf("  worker over read + load + decode:      %+8.1f %% (target at most +5 %%)\n",
              (fetch_ms / baseline_ms - 1) * 100);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  ReturnBigBlocksToTheSystem();
  const std::string mode = argc > 1 ? argv[1] : "";
  try {
    if (mode == "fetch" && argc == 3) return Fetch(std::atof(argv[2]));
    if (mode == "worker" && argc == 4) return Worker(argv[2], std::atoi(argv[3]));
    if (mode == "refused-files" && argc == 3) return RefusedFiles(argv[2]);
    if (mode == "refused" && argc == 4) return Refused(std::atoi(argv[2]), std::atoi(argv[3]));
  } catch (const std::exception& e) {
    std::fprintf(stderr, "supply_bench: %s\n", e.what());
    return 1;
  }
  std::fprintf(stderr, "usage: supply_bench fetch SECONDS | refused-files FOLDER | refused CALLS PAUSE_MS | worker FILE ROUNDS\n");
  return 2;
}
