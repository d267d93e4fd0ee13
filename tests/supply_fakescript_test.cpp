// The fake library's script file, as the end-to-end tests use it: read from
// FAKE_ZIBBLEDLLZ_SCRIPT on the first get, so this is the only test in its
// process.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "zibbledllz.h"

namespace {

namespace fs = std::filesystem;

struct Expected {
  std::int32_t result;
  const char* file_name;
  const char* url;
  std::int32_t size;
  bool data;
};

TEST(FakeScript, EntriesCycleAndUrlsPassUnchanged) {
  char pattern[] = "/tmp/fakescript-XXXXXX";
  ASSERT_TRUE(mkdtemp(pattern));
  const std::string dir = pattern;
  std::ofstream(dir + "/pic ture.bin", std::ios::binary) << "JPEG";
  std::ofstream(dir + "/script") << "# comment\n\n"
                                 << "item CAT.JPG " << dir << "/pic%20ture.bin "
                                 << "file:///a b;$(touch x)'\"%20\r\n"
                                 << "sleep 1\n"
                                 << "fail 5\n"
                                 << "size -1\n"
                                 << "item 100%25.jpg " << dir << "/pic%20ture.bin  lead\n"
                                 << "nodata\n"
                                 << "item e.jpg -\n";
  setenv("FAKE_ZIBBLEDLLZ_SCRIPT", (dir + "/script").c_str(), 1);
  setenv("FAKE_ZIBBLEDLLZ_LOG", (dir + "/log").c_str(), 1);

  const Expected expected[] = {
      {0, "CAT.JPG", "file:///a b;$(touch x)'\"%20", 4, true},
      {5, nullptr, nullptr, 0, false},
      {0, "100%.jpg", " lead", -1, true},
      {0, "e.jpg", "", 0, false},
      {0, "CAT.JPG", "file:///a b;$(touch x)'\"%20", 4, true},  // from the top again
  };
  std::ostringstream log;
  for (const Expected& e : expected) {
    TRandomImage image{};
    const std::int32_t result = zibblezdll_get_random_image(&image);
    ASSERT_EQ(result, e.result);
    log << "get " << static_cast<const void*>(&image) << ' ' << result << ' '
        << (e.file_name ? e.file_name : "-") << '\n';
    if (result != 0) continue;
    EXPECT_STREQ(image.FileName, e.file_name);
    EXPECT_STREQ(image.URL, e.url);
    EXPECT_EQ(image.Size, e.size);
    EXPECT_EQ(image.Data != nullptr, e.data);
    if (e.size > 0) {
      EXPECT_EQ(std::string(reinterpret_cast<const char*>(image.Data), 4), "JPEG");
    }
    EXPECT_EQ(zibblezdll_free_image(&image), 0);
    log << "free " << static_cast<const void*>(&image) << " ok\n";
  }
  std::ifstream written(dir + "/log");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(written), {}), log.str());
  fs::remove_all(dir);
}

}  // namespace
