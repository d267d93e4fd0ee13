// The picture library on photos of every other format: each turned into a
// JPEG by the decoder helper, in a sandbox, and handed out like a JPEG file.
// The pictures and their references are made before the tests by
// formats/make-pictures.sh with each format's own tools (PICTURES_DIR).
#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "jpeg.h"
#include "library_harness.h"
#include "memstream.h"
#include "webserver.h"

namespace {

namespace fs = std::filesystem;

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

struct Rgb {
  int width = 0, height = 0;
  std::vector<std::uint8_t> data;  // 3 bytes a pixel
  const std::uint8_t* At(int x, int y) const { return &data[3 * (static_cast<std::size_t>(y) * width + x)]; }
};

// A binary PPM as the reference decoders write it.
Rgb ReadPpm(const std::string& path) {
  std::istringstream in(ReadFile(path));
  std::string magic;
  Rgb image;
  int max = 0;
  in >> magic >> image.width >> image.height >> max;
  in.get();
  image.data.resize(3 * static_cast<std::size_t>(image.width) * image.height);
  in.read(reinterpret_cast<char*>(image.data.data()), static_cast<std::streamsize>(image.data.size()));
  EXPECT_TRUE(magic == "P6" && max == 255 && in) << path;
  return image;
}

// The JPEG decoded at full size and turned by its Exif orientation, as the
// program shows it.
Rgb Upright(const std::string& jpeg) {
  TMemoryStream stream;
  stream.Write(jpeg.data(), static_cast<std::int32_t>(jpeg.size()));
  stream.SetPosition(0);
  TJPEGImage picture;
  picture.LoadFromStream(stream);
  const TJPEGPixels& pixels = picture.Pixels();
  Rgb image{pixels.width, pixels.height, {}};
  for (int y = 0; y < pixels.height; ++y) {
    const auto* row = reinterpret_cast<const std::uint32_t*>(reinterpret_cast<const char*>(pixels.data) + y * pixels.stride);
    for (int x = 0; x < pixels.width; ++x) {
      image.data.insert(image.data.end(), {std::uint8_t(row[x] >> 16), std::uint8_t(row[x] >> 8), std::uint8_t(row[x])});
    }
  }
  return image;
}

double Psnr(const Rgb& a, const Rgb& b) {
  double sum = 0;
  for (std::size_t i = 0; i < a.data.size(); ++i) sum += std::pow(double(a.data[i]) - b.data[i], 2);
  return sum == 0 ? 99 : 10 * std::log10(255.0 * 255.0 * double(a.data.size()) / sum);
}

// Red and green above, blue and yellow below, seen at each quadrant's centre.
void ExpectQuadrants(const Rgb& image) {
  const std::uint32_t expected[] = {0xFF0000, 0x00C800, 0x0000FF, 0xDCDC00};
  for (int q = 0; q < 4; ++q) {
    const std::uint8_t* p = image.At(image.width * (1 + 2 * (q % 2)) / 4, image.height * (1 + 2 * (q / 2)) / 4);
    const std::uint32_t want = expected[q];
    for (int c = 0; c < 3; ++c) {
      EXPECT_NEAR(p[c], (want >> (16 - 8 * c)) & 0xFF, 24) << "quadrant " << q << " channel " << c;
    }
  }
}

// The helper processes the library has started and not yet reaped: the
// children of any of this process's threads.
std::vector<pid_t> Helpers() {
  std::vector<pid_t> children;
  for (const auto& task : fs::directory_iterator("/proc/self/task")) {
    std::istringstream in(ReadFile(task.path() / "children"));
    for (pid_t pid; in >> pid;) children.push_back(pid);
  }
  return children;
}

std::string_view Trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  return text;
}

// A line "Name:\tvalue" of a /proc status file.
std::string StatusField(const std::string& status_path, const std::string& name) {
  std::istringstream in(ReadFile(status_path));
  for (std::string line; std::getline(in, line);) {
    if (line.starts_with(name + ":")) return std::string(Trim(line.substr(name.size() + 1)));
  }
  return {};
}

// The soft limit of a line of /proc/PID/limits.
std::string Limit(const std::string& limits_path, const std::string& name) {
  std::istringstream in(ReadFile(limits_path));
  for (std::string line; std::getline(in, line);) {
    if (!line.starts_with(name + " ")) continue;
    std::istringstream values(line.substr(name.size()));
    std::string soft;
    values >> soft;
    return soft;
  }
  return {};
}

// A folder holding copies of the named pictures.
class PictureFolder {
 public:
  explicit PictureFolder(std::initializer_list<std::string> names) {
    for (const std::string& name : names) {
      fs::copy_file(fs::path(PICTURES_DIR) / name, fs::path(folder_.path()) / fs::path(name).filename());
    }
  }
  const std::string& path() const { return folder_.path(); }

 private:
  TempFolder folder_;
};

struct FormatCase {
  const char* file;         // in PICTURES_DIR
  bool same_bytes = false;  // handed out as the file's own JPEG: FILE.ref.jpg
  bool quadrants = true;    // shows the quadrants' true colours
};

TEST(PictureFormats, EachFormatIsHandedOutAsAnUprightJpeg) {
  const FormatCase cases[] = {
      {"plain.png"},      {"alpha.png"},     {"deep.png"},          {"lossy.webp"},
      {"alpha.webp"},     {"animated.webp"}, {"plain.heic"},        {"turned.heic"},
      {"plain.avif"},     {"deep.heic", false, false},              {"pixels.jxl"},
      {"fromjpeg.jxl", true},                {"animated.gif"},      {"turned.tif"},
      {"png-named.jpg"},  {"camera.dng"},    {"jpeg-named.heic", true},
  };
  for (const FormatCase& c : cases) {
    SCOPED_TRACE(c.file);
    const PictureFolder folder({c.file});
    const ScopedEnv env("ZIBBLEDLLZ_PICTURES", folder.path().c_str());
    const Library library(ZIBBLEDLLZ_TESTBUILD_PATH);
    const std::optional<Item> item = GetItem(library);
    ASSERT_TRUE(item);
    const std::string name = c.file;
    EXPECT_EQ(item->url, "file://" + folder.path() + "/" + name);
    EXPECT_EQ(item->file_name, name.substr(0, name.rfind('.')) + ".jpg");
    if (c.same_bytes) {
      EXPECT_EQ(item->data, ReadFile(std::string(PICTURES_DIR) + "/" + name + ".ref.jpg"));
      continue;
    }
    const Rgb shown = Upright(item->data);
    const Rgb reference = ReadPpm(std::string(PICTURES_DIR) + "/" + name + ".ref.ppm");
    ASSERT_EQ(shown.width, reference.width);
    ASSERT_EQ(shown.height, reference.height);
    EXPECT_GE(Psnr(shown, reference), 40.0);
    if (c.quadrants) ExpectQuadrants(shown);
    EXPECT_TRUE(Helpers().empty());
  }
}

// A feed on a server of the test's own of pictures from PICTURES_DIR, each
// enclosed by its name alone, its page /page/NAME; the settings name only
// the feed, and a JPEG in the shared folder fills in meanwhile.
class PictureFeed {
 public:
  explicit PictureFeed(const std::vector<std::string>& files) {
    for (const char* folder : {"site", "config/zibbledllz", "cache", "home", "shared"}) {
      fs::create_directories(root.At(folder));
    }
    fs::copy_file(std::string(PICTURES_DIR) + "/source.jpg", root.At("shared/fill.jpg"));
    server = std::make_unique<TestWebServer>(root.At("site"), root.At("log"));
    std::string rss = R"(<rss version="2.0"><channel>)";
    for (const std::string& file : files) {
      const std::string name = fs::path(file).filename();
      fs::copy_file(std::string(PICTURES_DIR) + "/" + file, root.At("site/" + name));
      rss += "<item><link>" + server->Url("/page/" + name) + "</link><enclosure url=\"" + name + "\"/></item>";
    }
    root.Write("site/feed.rss", rss + "</channel></rss>");
    root.Write("config/zibbledllz/folders", server->Url("/feed.rss") + "\n");
  }

  TempFolder root;

 private:
  const ScopedEnv env_[8] = {{"ZIBBLEDLLZ_PICTURES", nullptr},
                             {"HOME", root.At("home").c_str()},
                             {"XDG_CONFIG_HOME", root.At("config").c_str()},
                             {"XDG_CACHE_HOME", root.At("cache").c_str()},
                             {"ZIBBLEDLLZ_TEST_SHARED", root.At("shared").c_str()},
                             {"ZIBBLEDLLZ_TEST_WEB", "min_long=0 min_short=0"},
                             {"DBUS_SYSTEM_BUS_ADDRESS", ("unix:path=" + root.At("no-bus")).c_str()},
                             {"NO_PROXY", "127.0.0.1"}};

 public:
  std::unique_ptr<TestWebServer> server;
};

// Pictures of every format the library reads, from a feed: each fetched and
// converted once, in the download thread, and handed out upright from the
// cache as a JPEG; a file that cannot be converted is fetched once and
// never handed out, and a camera's raw file is not fetched at all.
TEST(PictureFormats, EveryFormatFromAFeedIsHandedOutAsTheCachesJpeg) {
  const char* shown[] = {"plain.png",  "lossy.webp",   "plain.heic", "turned.heic", "plain.avif",
                         "pixels.jxl", "animated.gif", "turned.tif", "png-named.jpg"};
  const char* passed_over[] = {"hostile/cut-plain.png", "hostile/bomb.webp", "hostile/cut-turned.tif"};
  std::vector<std::string> files(std::begin(shown), std::end(shown));
  files.insert(files.end(), std::begin(passed_over), std::end(passed_over));
  files.push_back("camera.dng");
  const PictureFeed feed(files);
  const TempFolder& root = feed.root;
  const TestWebServer& server = *feed.server;

  const Library library(ZIBBLEDLLZ_TESTBUILD_PATH);
  // Three rounds of every picture, as a show's calls come.
  std::map<std::string, int> handed_out;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  while (std::chrono::steady_clock::now() < deadline &&
         (handed_out.size() < std::size(shown) ||
          std::any_of(handed_out.begin(), handed_out.end(), [](const auto& seen) { return seen.second < 3; }))) {
    const std::optional<Item> got = GetItem(library);
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (!got || got->url.starts_with("file://")) continue;
    const std::string name = got->url.substr(got->url.rfind('/') + 1);
    SCOPED_TRACE(name);
    if (++handed_out[name] == 1) {
      EXPECT_TRUE(got->file_name.ends_with(".jpg")) << got->file_name;
      EXPECT_TRUE(got->data.starts_with("\xFF\xD8"));
      ExpectQuadrants(Upright(got->data));
    }
  }
  std::set<std::string> expected, came;
  for (const char* file : shown) expected.insert(server.Url("/page/") + file);
  for (const auto& [name, times] : handed_out) came.insert(server.Url("/page/") + name);
  EXPECT_EQ(came, expected);
  std::map<std::string, int> fetched;
  for (const TestWebServer::Request& request : server.Log()) ++fetched[request.path];
  for (const char* file : shown) EXPECT_EQ(fetched["/" + std::string(file)], 1) << file;
  for (const char* file : passed_over) EXPECT_EQ(fetched["/" + fs::path(file).filename().string()], 1) << file;
  EXPECT_EQ(fetched["/camera.dng"], 0);
  // The cache holds JPEGs only, beside their entries' texts.
  for (const auto& entry : fs::directory_iterator(root.At("cache/zibbledllz/pictures"))) {
    if (entry.path().extension() == ".txt") continue;
    std::ifstream in(entry.path(), std::ios::binary);
    char start[2] = {};
    in.read(start, 2);
    EXPECT_EQ(std::string(start, 2), "\xFF\xD8") << entry.path();
  }
}

// Unloading the library while the download thread converts a web picture
// ends the conversion at once: the helper, which would never end, is killed
// and reaped rather than waited out.
TEST(PictureFormats, UnloadingEndsAWebPicturesConversion) {
  const PictureFeed feed({"plain.png"});
  const ScopedEnv decoder("ZIBBLEDLLZ_TEST_DECODER", DECODER_HANG_PATH),
      decoder_time("ZIBBLEDLLZ_TEST_DECODER_TIME", "600000");
  // The test's own children: the server.
  const std::vector<pid_t> servers = Helpers();
  auto library = std::make_unique<Library>(ZIBBLEDLLZ_TESTBUILD_PATH);
  for (int call = 0; call < 300 && Helpers() == servers; ++call) {
    GetItem(*library);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  ASSERT_NE(Helpers(), servers) << "the download thread never ran the helper";
  std::future<void> unloaded = std::async(std::launch::async, [&] { library.reset(); });
  ASSERT_EQ(unloaded.wait_for(std::chrono::seconds(60)), std::future_status::ready)
      << "unloading waits for the helper";
  EXPECT_EQ(Helpers(), servers);
}

// A helper that logs each run's picture and runs the real helper: how many
// times each file was given to it.
class CountingHelper {
 public:
  CountingHelper() {
    const std::string script = folder_.At("helper");
    folder_.Write("helper", "#!/bin/sh\n/usr/bin/readlink /proc/$$/fd/0 >>" + folder_.At("log") + "\nexec " +
                                ZIBBLEDLLZ_DECODER_PATH + " \"$@\"\n");
    fs::permissions(script, fs::perms::owner_all);
    folder_.Write("log", "");
  }
  std::string path() const { return folder_.At("helper"); }
  std::size_t Runs(const std::string& file) const {
    std::istringstream in(ReadFile(folder_.At("log")));
    std::size_t runs = 0;
    for (std::string line; std::getline(in, line);) runs += fs::path(line).filename() == file;
    return runs;
  }

 private:
  TempFolder folder_;
};

TEST(PictureFormats, HostileFilesArePassedOverOnceAndCostNoMoreMemory) {
  const char* hostile[] = {"bomb.png",         "bomb.gif",         "strips.tif",       "bomb.webp",
                           "bomb.jxl",         "bomb.heic",        "cut-plain.png",    "cut-lossy.webp",
                           "cut-plain.heic",   "cut-plain.avif",   "cut-pixels.jxl",   "cut-fromjpeg.jxl",
                           "cut-animated.gif", "cut-turned.tif",   "cut-camera.dng",   "nopreview.dng",
                           "smallpreview.dng"};
  const CountingHelper helper;
  const ScopedEnv decoder("ZIBBLEDLLZ_TEST_DECODER", helper.path().c_str());
  for (const char* file : hostile) {
    SCOPED_TRACE(file);
    const PictureFolder folder({std::string("hostile/") + file, "source.jpg"});
    const ScopedEnv env("ZIBBLEDLLZ_PICTURES", folder.path().c_str());
    const Library library(ZIBBLEDLLZ_TESTBUILD_PATH);
    // The hostile file fails the call that meets it, each round; the next
    // call hands out the good picture. Never two failures in a row.
    bool failed_last = false;
    int failures = 0;
    for (int call = 0; call < 6; ++call) {
      const std::optional<Item> item = GetItem(library);
      EXPECT_FALSE(!item && failed_last) << "call " << call;
      if (item) {
        EXPECT_EQ(item->url, "file://" + folder.path() + "/source.jpg");
      }
      failures += !item;
      failed_last = !item;
      EXPECT_TRUE(Helpers().empty());
    }
    EXPECT_GE(failures, 2);
    EXPECT_EQ(helper.Runs(file), 1u) << "a file that failed is not given to the helper again";
  }
}

// Peak resident memory of the library in a process of its own, making the
// same number of calls on a folder with and without the hostile files.
long PeakKib(const std::string& pictures) {
  const std::string command = "ZIBBLEDLLZ_PICTURES='" + pictures + "' " + LIBRARY_GETTER_PATH + " " +
                              ZIBBLEDLLZ_TESTBUILD_PATH + " 20 peak | tail -n 1";
  FILE* pipe = popen(command.c_str(), "r");
  long peak = -1;
  if (pipe && std::fscanf(pipe, "peak %ld", &peak) != 1) peak = -1;
  if (pipe) pclose(pipe);
  return peak;
}

TEST(PictureFormats, HostileFilesCostTheLibraryNoMemory) {
  TempFolder with, without;
  for (const auto& entry : fs::directory_iterator(std::string(PICTURES_DIR) + "/hostile")) {
    fs::copy_file(entry.path(), fs::path(with.path()) / entry.path().filename());
  }
  for (const TempFolder* folder : {&with, &without}) {
    fs::copy_file(std::string(PICTURES_DIR) + "/source.jpg", folder->At("source.jpg"));
  }
  const long hostile = PeakKib(with.path()), plain = PeakKib(without.path());
  ASSERT_GT(hostile, 0);
  ASSERT_GT(plain, 0);
  EXPECT_LE(hostile, plain + 16 * 1024);
}

// The test builds of the helper that crash or hang once locked down.
struct FaultCase {
  const char* helper;
  bool hangs;
};

TEST(PictureFormatsSandbox, HelpersAreLockedDownAndAFaultCostsOnePicture) {
  const FaultCase cases[] = {{DECODER_CRASH_PATH, false}, {DECODER_HANG_PATH, true}};
  for (const FaultCase& c : cases) {
    SCOPED_TRACE(c.helper);
    const PictureFolder folder({"plain.png", "source.jpg"});
    const ScopedEnv env("ZIBBLEDLLZ_PICTURES", folder.path().c_str());
    const ScopedEnv decoder("ZIBBLEDLLZ_TEST_DECODER", c.helper);
    const ScopedEnv time("ZIBBLEDLLZ_TEST_DECODER_TIME", "3000");
    const Library library(ZIBBLEDLLZ_TESTBUILD_PATH);
    std::set<std::string> handed_out;
    int failures = 0;
    bool seen = false;
    for (int call = 0; call < 4; ++call) {
      auto get = std::async(std::launch::async, [&] { return GetItem(library); });
      // While it runs: no new privileges, one seccomp filter more than this
      // process, its limits set, no environment.
      std::vector<pid_t> helpers;
      while (c.hangs && !seen && helpers.empty() &&
             get.wait_for(std::chrono::milliseconds(5)) != std::future_status::ready) {
        helpers = Helpers();
      }
      if (!helpers.empty()) {
        seen = true;
        const std::string proc = "/proc/" + std::to_string(helpers[0]);
        // Started, it locks itself down before it reads the picture.
        for (int i = 0; i < 400 && StatusField(proc + "/status", "Seccomp") != "2"; ++i) {
          std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        EXPECT_EQ(StatusField(proc + "/status", "NoNewPrivs"), "1");
        EXPECT_EQ(StatusField(proc + "/status", "Seccomp"), "2");
        EXPECT_EQ(std::stoll(StatusField(proc + "/status", "Seccomp_filters")),
                  std::stoll(StatusField("/proc/self/status", "Seccomp_filters")) + 1);
        const std::string limits = proc + "/limits";
        EXPECT_EQ(Limit(limits, "Max cpu time"), "60");
        EXPECT_EQ(Limit(limits, "Max file size"), "268435456");
        EXPECT_EQ(Limit(limits, "Max data size"), "2147483648");
        EXPECT_EQ(Limit(limits, "Max core file size"), "0");
        EXPECT_EQ(ReadFile(proc + "/environ"), "");
      }
      const std::optional<Item> item = get.get();
      failures += !item;
      if (item) handed_out.insert(item->url);
      EXPECT_TRUE(Helpers().empty());
    }
    EXPECT_EQ(failures, 2) << "the faulty picture fails once a round, without a helper after the first";
    EXPECT_EQ(seen, c.hangs);
    EXPECT_EQ(handed_out, std::set<std::string>{"file://" + folder.path() + "/source.jpg"});
  }
}

// The library's launcher thread ends when the library is unloaded.
std::size_t Threads() {
  return static_cast<std::size_t>(std::distance(fs::directory_iterator("/proc/self/task"), fs::directory_iterator()));
}

TEST(PictureFormats, UnloadingEndsTheLaunchersThread) {
  const PictureFolder folder({"plain.png"});
  const ScopedEnv env("ZIBBLEDLLZ_PICTURES", folder.path().c_str());
  const std::size_t before = Threads();
  for (int load = 0; load < 3; ++load) {
    const Library library(ZIBBLEDLLZ_TESTBUILD_PATH);
    ASSERT_TRUE(GetItem(library));
    EXPECT_EQ(Threads(), before + 1);
  }
  EXPECT_EQ(Threads(), before);
  EXPECT_TRUE(Helpers().empty());
}

}  // namespace
