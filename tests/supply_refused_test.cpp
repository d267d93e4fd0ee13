// The worker on the real picture library, on a folder whose only picture the
// program refuses. The calls into the library are counted: a worker that
// asked again at once after each refusal would make thousands a second.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>

#include "jpeg.h"
#include "jpeg_encode.h"
#include "supply_testjpeg.h"
#include "updatethread.h"
#include "wait.h"
#include "zibbledllz.h"

namespace {

std::atomic<std::size_t> g_calls{0};

}  // namespace

// Takes the binding's calls in place of the library's export, which the
// program links the same way, and hands them on to it.
extern "C" int32_t zibblezdll_get_random_image(TRandomImage* image) {
  static const auto library =
      reinterpret_cast<decltype(&zibblezdll_get_random_image)>(dlsym(RTLD_NEXT, "zibblezdll_get_random_image"));
  ++g_calls;
  return library(image);
}

namespace {

namespace fs = std::filesystem;

struct RefusedPicture {
  const char* what;
  Bytes bytes;
  // Over 2 s: one call each pause, and one more at either edge.
  std::size_t most_calls;
};

TEST(RefusedPicture, AFolderOfOneIsAskedForAFewTimesASecond) {
  const RefusedPicture pictures[] = {
      // The library passes it over, pausing 100 ms.
      {"a frame header claiming 20000 x 15000", WithFrameSize(EncodeTestJpeg(64, 48, 200, 40, 40), 20000, 15000),
       22},
      // The library hands it out; the program refuses it, and the worker
      // pauses 500 ms.
      {"a progressive file of 101 scans", EncodeJpeg([] {
         TJpegRecipe r;
         r.input = r.encoded = JCS_GRAYSCALE;
         r.width = 64, r.height = 48;
         r.scans = GrayScanScript(TJPEGImage::kMaxScans + 1);
         return r;
       }()),
       6},
  };
  std::string folder = (fs::temp_directory_path() / "zibblez-refused-XXXXXX").string();
  ASSERT_TRUE(mkdtemp(folder.data()));
  // The library reads its folders once, at its first call, and the file at
  // each: one folder serves every case.
  setenv("ZIBBLEDLLZ_PICTURES", folder.c_str(), 1);
  for (const RefusedPicture& picture : pictures) {
    SCOPED_TRACE(picture.what);
    std::ofstream(folder + "/only.jpg", std::ios::binary)
        .write(reinterpret_cast<const char*>(picture.bytes.data()), std::streamsize(picture.bytes.size()));
    g_calls = 0;
    auto worker = std::make_unique<TUpdaterThread>();
    std::this_thread::sleep_for(std::chrono::seconds(2));
    const std::size_t calls = g_calls;
    EXPECT_GE(calls, 2u) << "the worker stopped asking";
    EXPECT_LE(calls, picture.most_calls);
    std::string url;
    EXPECT_FALSE(worker->TakePicture(url));

    worker->Terminate();
    // Never freed under a body that still runs.
    if (!WaitFor([&] { return worker->Finished(); }, std::chrono::seconds(10), std::chrono::milliseconds(10))) {
      ADD_FAILURE() << "the worker did not end";
      worker.release();
    }
  }
  fs::remove_all(folder);
}

}  // namespace
