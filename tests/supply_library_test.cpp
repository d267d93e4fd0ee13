// The real picture library on folders made by the test. Each test loads its
// own copy of the library with dlopen, because the library scans its folders
// once per load. Tests that pace the scan, set the shared default folder or
// count the folders read load the test copy (zibbledllz_testbuild.cpp): the
// same code with those values taken from the environment.
#include <dlfcn.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <random>
#include <vector>

#include "exception.h"
#include "jpeg.h"
#include "jpeg_encode.h"
#include "library_harness.h"
#include "memstream.h"
#include "zibbledllz.h"

namespace {

namespace fs = std::filesystem;

// The start of a JPEG as the library looks at it: SOI, then a baseline frame
// header (SOF0) declaring width x height, three components.
std::string JpegHead(int width, int height) {
  const unsigned char head[] = {0xFF, 0xD8, 0xFF, 0xC0, 0, 17, 8,
                                std::uint8_t(height >> 8), std::uint8_t(height),
                                std::uint8_t(width >> 8), std::uint8_t(width),
                                3, 1, 0x22, 0, 2, 0x11, 1, 3, 0x11, 1};
  return std::string(reinterpret_cast<const char*>(head), sizeof head);
}

// A picture file's bytes: the start of a JPEG, then a tag that tells the
// file apart.
std::string Jpeg(const std::string& tag) { return JpegHead(64, 48) + tag; }

// The tag of a picture's bytes, or the bytes when they are no such picture.
std::string Tag(const std::string& data) {
  static const std::string head = JpegHead(64, 48);
  return data.starts_with(head) ? data.substr(head.size()) : data;
}

struct PictureFile {
  const char* path;     // relative to the folder
  const char* encoded;  // how it ends the URL
  const char* name = nullptr;  // the record's file name, when not the file's
};

TEST(PictureLibrary, EveryPictureOncePerRoundWithItsFileUrl) {
  const PictureFile pictures[] = {
      {"plain.jpg", "plain.jpg"},
      {"with space.JPG", "with%20space.JPG"},
      {"\xC3\xBCml\xC3\xA4ut.jpg", "%C3%BCml%C3%A4ut.jpg"},
      {"a+b&c%;'\".jPg", "a%2Bb%26c%25%3B%27%22.jPg"},
      {"sub/deeper/x~y-z_1.jpg", "sub/deeper/x~y-z_1.jpg"},
      {"sub/.jpg", "sub/.jpg"},  // nothing before the extension
      {"sub/PIC.JPG", "sub/PIC.JPG"},
      // Other JPEG names: the URL keeps the real name, the record says .jpg.
      {"a.jpeg", "a.jpeg", "a.jpg"},
      {"sub/B.JPE", "sub/B.JPE", "B.jpg"},
      {"c.d.Jfif", "c.d.Jfif", "c.d.jpg"},
  };
  TempFolder folder;
  std::map<std::string, Item> expected;  // by URL
  for (const PictureFile& p : pictures) {
    const std::string content = Jpeg(std::string("bytes of ") + p.path);
    folder.Write(p.path, content);
    const std::string url = "file://" + folder.path() + "/" + p.encoded;
    expected[url] = {url, p.name ? p.name : fs::path(p.path).filename().string(), content};
  }
  // Files of no photo format's name are passed over unread.
  for (const char* other : {"notes.txt", "noext", "sub/jpg", "x.jpg.txt", "xjpg", "d.bmp", "f.jpg~", "h.jfi",
                            "i.png.txt", "j.heic~"}) {
    folder.Write(other, "x");
  }
  fs::create_directory_symlink("..", folder.path() + "/sub/loop");  // leads back: read once

  const ScopedEnv env("ZIBBLEDLLZ_PICTURES", ("/nonexistent:" + folder.path() + "/sub:" +
                                              folder.path()).c_str());
  const Library library;
  std::string previous;
  for (int round = 0; round < 10; ++round) {
    std::set<std::string> seen;
    for (std::size_t i = 0; i < expected.size(); ++i) {
      const std::optional<Item> item = GetItem(library);
      ASSERT_TRUE(item);
      const auto it = expected.find(item->url);
      ASSERT_NE(it, expected.end()) << "unexpected URL " << item->url;
      EXPECT_TRUE(seen.insert(item->url).second) << "repeated in round " << round << ": " << item->url;
      EXPECT_NE(item->url, previous) << "the same picture twice in a row across rounds";
      previous = item->url;
      EXPECT_EQ(item->file_name, it->second.file_name);
      EXPECT_EQ(item->data, it->second.data);
    }
  }
}

TEST(PictureLibrary, NothingToHandOutFails) {
  TempFolder empty, others, formats;
  others.Write("readme.txt", "x");
  others.Write("sub/notes", "x");
  // Junk under photo formats' names: the beginning of a JPEG, which the
  // look at a file's beginning refuses, whatever the name says.
  for (const char* name :
       {"a.png", "b.PNG", "c.tif", "d.HEIC", "e.gif", "sub/f.webp", "g.jpg.png"}) {
    formats.Write(name, "\xFF\xD8\xFF");
  }
  const std::string cases[] = {empty.path(), others.path(), formats.path(),
                               empty.path() + "/missing", ""};
  for (const std::string& setting : cases) {
    const ScopedEnv env("ZIBBLEDLLZ_PICTURES", setting.c_str());
    const Library library;
    // The caller asks again at once; a failure that returned at once would
    // spin its thread. So every failure, not just the first, takes its pause.
    for (int attempt = 0; attempt < 3; ++attempt) {
      const auto start = std::chrono::steady_clock::now();
      EXPECT_FALSE(GetItem(library)) << "ZIBBLEDLLZ_PICTURES=" << setting;
      EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(90));
    }
  }
}

TEST(PictureLibrary, BytesAreReadAtEachGet) {
  TempFolder folder;
  folder.Write("only.jpg", Jpeg("first"));
  const ScopedEnv env("ZIBBLEDLLZ_PICTURES", folder.path().c_str());
  const Library library;
  EXPECT_EQ(GetItem(library).value_or(Item{}).data, Jpeg("first"));
  folder.Write("only.jpg", Jpeg("second, longer"));
  EXPECT_EQ(GetItem(library).value_or(Item{}).data, Jpeg("second, longer"));
  folder.Write("only.jpg", "");
  EXPECT_FALSE(GetItem(library)) << "a file that became empty is no picture";
  folder.Write("only.jpg", Jpeg("third"));
  EXPECT_EQ(GetItem(library).value_or(Item{}).data, Jpeg("third"));
  fs::remove(folder.path() + "/only.jpg");
  EXPECT_FALSE(GetItem(library)) << "a file that cannot be read fails the get";
}

TEST(PictureLibrary, FreeReleasesOnceAndRefusesTheSameRecordAgain) {
  TempFolder folder;
  folder.Write("a.jpg", Jpeg(std::string(10000, 'a')));
  folder.Write("b.jpg", Jpeg(std::string(20000, 'b')));
  const ScopedEnv env("ZIBBLEDLLZ_PICTURES", folder.path().c_str());
  const Library library;
  // Under AddressSanitizer a free that kept anything would show as a leak.
  for (int i = 0; i < 2000; ++i) {
    TRandomImage image{};
    ASSERT_EQ(library.Get(image), 0);
    ASSERT_EQ(library.Free(image), 0);
    ASSERT_NE(library.Free(image), 0);
  }
}

TEST(PictureLibraryThreads, ConcurrentCallersEachGetWholeItems) {
  TempFolder folder;
  for (const char* name : {"a.jpg", "b.jpg", "c.jpg", "d.jpg"}) {
    folder.Write(name, Jpeg(std::string(5000, name[0])));
  }
  const ScopedEnv env("ZIBBLEDLLZ_PICTURES", folder.path().c_str());
  const Library library;
  auto caller = [&] {
    for (int i = 0; i < 300; ++i) {
      const std::optional<Item> item = GetItem(library);
      ASSERT_TRUE(item);
      EXPECT_EQ(item->data, Jpeg(std::string(5000, item->file_name[0])));
    }
  };
  std::thread other(caller);
  caller();
  other.join();
}

// Without ZIBBLEDLLZ_PICTURES: the XDG pictures folder, as xdg-user-dir finds
// it, and the shared folder, which the test copy of the library takes from
// ZIBBLEDLLZ_TEST_SHARED so that the host's /usr/share/backgrounds stays out.
struct DefaultCase {
  const char* user_dirs;  // content of user-dirs.dirs, or null for none
  const char* folder;     // the expected pictures folder, relative to the test folder
};

TEST(PictureLibrary, DefaultFoldersFollowUserDirs) {
  const DefaultCase cases[] = {
      {nullptr, "home/Pictures"},
      {"# comment\nXDG_PICTURES_DIR=\"$HOME/My \\\"Pics\\\"\"\n", "home/My \"Pics\""},
      {"XDG_PICTURES_DIR=\"$HOME/old\"\nXDG_PICTURES_DIR=\"$HOME/new\"\n", "home/new"},
      {"XDG_PICTURES_DIR=\"@/elsewhere\"\n", "elsewhere"},  // @ stands for the test folder
      {"XDG_PICTURES_DIR=\"$HOME/\"\n", nullptr},  // disabled: not all of home
  };
  for (const DefaultCase& c : cases) {
    TempFolder root;
    std::string user_dirs = c.user_dirs ? c.user_dirs : "";
    if (const std::size_t at = user_dirs.find('@'); at != std::string::npos) {
      user_dirs.replace(at, 1, root.path());
    }
    if (c.user_dirs) root.Write("config/user-dirs.dirs", user_dirs);
    root.Write("home/stray.jpg", Jpeg("never"));
    root.Write("shared/s.jpg", Jpeg("shared"));
    if (c.folder) root.Write(std::string(c.folder) + "/mine.jpg", Jpeg("mine"));
    const ScopedEnv unset("ZIBBLEDLLZ_PICTURES", nullptr);
    const ScopedEnv home("HOME", (root.path() + "/home").c_str());
    const ScopedEnv config("XDG_CONFIG_HOME", (root.path() + "/config").c_str());
    const ScopedEnv shared_folder("ZIBBLEDLLZ_TEST_SHARED", root.At("shared").c_str());

    // A round ends at the first repeat: by then every picture has come once.
    const Library library(ZIBBLEDLLZ_TESTBUILD_PATH);
    std::set<std::string> round;
    std::size_t mine = 0, stray = 0, shared = 0;
    for (std::optional<Item> item; (item = GetItem(library)) && round.insert(item->url).second;) {
      mine += Tag(item->data) == "mine";
      stray += Tag(item->data) == "never";
      shared += Tag(item->data) == "shared";
    }
    SCOPED_TRACE(c.user_dirs ? c.user_dirs : "no user-dirs.dirs");
    EXPECT_EQ(mine, c.folder ? 1u : 0u);
    EXPECT_EQ(stray, 0u);
    EXPECT_EQ(shared, 1u);
  }
}

// The library's size budget for one picture file.
constexpr off_t kMaxPictureBytes = off_t{1} << 28;

// What `gets` gets handed out, by the URL's path under `root`: how often each
// came and the tag of its bytes (only their count for a large item, which is
// not copied).
struct Tally {
  std::map<std::string, int> times;
  std::map<std::string, std::string> data;
  int failures = 0;
};

Tally TakeGets(const Library& library, const std::string& root, std::size_t gets) {
  const std::string prefix = "file://" + root + "/";
  Tally tally;
  for (std::size_t i = 0; i < gets; ++i) {
    TRandomImage image{};
    if (library.Get(image) != 0) {
      ++tally.failures;
      continue;
    }
    std::string url = image.URL;
    if (url.starts_with(prefix)) url.erase(0, prefix.size());
    const auto size = static_cast<std::size_t>(image.Size);
    tally.data[url] = size < 4096 ? Tag(std::string(reinterpret_cast<const char*>(image.Data), size))
                                  : std::to_string(size) + " bytes";
    ++tally.times[url];
    EXPECT_EQ(library.Free(image), 0);
  }
  return tally;
}

// The scanned folder is pics/; out/ lies beside it, reached only by links.
// A good picture's tag is its own path, so a link shows what it reached.
struct ScanCase {
  const char* what;
  std::function<void(const TempFolder&)> make;
  std::map<std::string, std::string> expected;  // URL path -> bytes
};

void Picture(const TempFolder& root, const std::string& relative) {
  root.Write(relative, Jpeg(relative));
}

TEST(PictureLibrary, EachRealFileOnceAndNothingButRegularFilesWithinTheBudget) {
  const std::string edge = std::to_string(kMaxPictureBytes) + " bytes";
  const ScanCase cases[] = {
      {"self loop, also under a picture's name",
       [](const TempFolder& t) {
         Picture(t, "pics/a.jpg");
         t.Link(".", "pics/self");
         t.Link(".", "pics/self.jpg");
       },
       {{"pics/a.jpg", "pics/a.jpg"}}},
      {"mutual loop",
       [](const TempFolder& t) {
         Picture(t, "pics/x/x.jpg");
         Picture(t, "pics/y/y.jpg");
         t.Link("../y", "pics/x/to-y");
         t.Link("../x", "pics/y/to-x");
       },
       {{"pics/x/x.jpg", "pics/x/x.jpg"}, {"pics/y/y.jpg", "pics/y/y.jpg"}}},
      {"link to the parent",
       [](const TempFolder& t) {
         Picture(t, "pics/top.jpg");
         Picture(t, "pics/sub/s.jpg");
         t.Link("..", "pics/sub/up");
       },
       {{"pics/top.jpg", "pics/top.jpg"}, {"pics/sub/s.jpg", "pics/sub/s.jpg"}}},
      {"link to a folder outside",
       [](const TempFolder& t) {
         Picture(t, "out/o/o.jpg");
         t.Link("../out/o", "pics/ext");
       },
       {{"pics/ext/o.jpg", "out/o/o.jpg"}}},
      {"a linked folder that is also reached directly keeps its real path",
       [](const TempFolder& t) {
         Picture(t, "pics/real/r.jpg");
         t.Link("real", "pics/0-alias");
         t.Link("real", "pics/z-alias");
       },
       {{"pics/real/r.jpg", "pics/real/r.jpg"}}},
      {"link to a file beside it: the real path",
       [](const TempFolder& t) {
         Picture(t, "pics/z.jpg");
         t.Link("z.jpg", "pics/a-link.jpg");
       },
       {{"pics/z.jpg", "pics/z.jpg"}}},
      {"link to a file outside",
       [](const TempFolder& t) {
         Picture(t, "out/o.jpg");
         t.Link("../out/o.jpg", "pics/l.jpg");
       },
       {{"pics/l.jpg", "out/o.jpg"}}},
      {"hard links: the first name in byte order",
       [](const TempFolder& t) {
         Picture(t, "pics/b.jpg");
         fs::create_hard_link(t.At("pics/b.jpg"), t.At("pics/a.jpg"));
       },
       {{"pics/a.jpg", "pics/b.jpg"}}},
      {"dangling link and a link loop between two files",
       [](const TempFolder& t) {
         Picture(t, "pics/a.jpg");
         t.Link("nowhere.jpg", "pics/d.jpg");
         t.Link("l2.jpg", "pics/l1.jpg");
         t.Link("l1.jpg", "pics/l2.jpg");
       },
       {{"pics/a.jpg", "pics/a.jpg"}}},
      {"FIFOs, directly and through a link",
       [](const TempFolder& t) {
         Picture(t, "pics/a.jpg");
         t.Fifo("pics/x.jpg");
         t.Fifo("out/f");
         t.Link("../out/f", "pics/f.jpg");
       },
       {{"pics/a.jpg", "pics/a.jpg"}}},
      {"devices",
       [](const TempFolder& t) {
         Picture(t, "pics/a.jpg");
         t.Link("/dev/zero", "pics/z.jpg");
         t.Link("/dev/null", "pics/n.jpg");
       },
       {{"pics/a.jpg", "pics/a.jpg"}}},
      {"size budget: at it and one byte over",
       [](const TempFolder& t) {
         // Big enough a picture that the size is plausible.
         const std::string head = JpegHead(8000, 6000);
         Picture(t, "pics/a.jpg");
         t.Sparse("pics/edge.jpg", kMaxPictureBytes, head);
         t.Sparse("pics/over.jpg", kMaxPictureBytes + 1, head);
         t.Sparse("out/far.jpg", off_t{3} << 30);
         t.Link("../out/far.jpg", "pics/far.jpg");
       },
       {{"pics/a.jpg", "pics/a.jpg"}, {"pics/edge.jpg", edge}}},
      {"a folder named like a picture",
       [](const TempFolder& t) { Picture(t, "pics/x.jpg/inner.jpg"); },
       {{"pics/x.jpg/inner.jpg", "pics/x.jpg/inner.jpg"}}},
  };
  for (const ScanCase& c : cases) {
    SCOPED_TRACE(c.what);
    TempFolder root;
    c.make(root);
    const ScopedEnv env("ZIBBLEDLLZ_PICTURES", root.At("pics").c_str());
    const Library library;
    // Three full rounds: an extra path for a picture shows as an extra URL.
    constexpr int kRounds = 3;
    const Tally tally = TakeGets(library, root.path(), kRounds * c.expected.size());
    EXPECT_EQ(tally.failures, 0);
    EXPECT_EQ(tally.data, c.expected);
    for (const auto& [url, times] : tally.times) EXPECT_EQ(times, kRounds) << url;
  }
}

TEST(PictureLibrary, HostileFolderHandsOutOnlyItsGoodPictures) {
  TempFolder folder;
  const std::string good[] = {"one.jpg", "two.JPG", "sub/three.jpg"};
  for (const std::string& name : good) Picture(folder, name);
  folder.Sparse("huge.jpg", 1'900'000'000);
  folder.Fifo("fifo.jpg");
  folder.Link("..", "sub/loop");
  folder.Link("/dev/zero", "zero.jpg");
  const ScopedEnv env("ZIBBLEDLLZ_PICTURES", folder.path().c_str());
  const Library library;
  // The huge file, the FIFO and the device never come out, not even as a
  // failed get; a hang would end the test at its timeout.
  const Tally tally = TakeGets(library, folder.path(), 30);
  EXPECT_EQ(tally.failures, 0);
  std::map<std::string, int> expected;
  for (const std::string& name : good) expected[name] = 10;
  EXPECT_EQ(tally.times, expected);
}

// Runs `body` on a thread with a small stack. A scan that took a stack frame
// for each folder level would overflow it some two thousand levels down.
void RunOnSmallStack(const std::function<void()>& body) {
  pthread_attr_t attr;
  ASSERT_EQ(pthread_attr_init(&attr), 0);
  ASSERT_EQ(pthread_attr_setstacksize(&attr, 192 * 1024), 0);
  pthread_t thread;
  auto run = [](void* arg) -> void* {
    (*static_cast<const std::function<void()>*>(arg))();
    return nullptr;
  };
  ASSERT_EQ(pthread_create(&thread, &attr, run, const_cast<std::function<void()>*>(&body)), 0);
  pthread_join(thread, nullptr);
  pthread_attr_destroy(&attr);
}

// `depth` folders named "d", one in the other, with mid.jpg holding
// `picture` at `picture_at`. Made and removed through descriptors, one level at a time:
// the deepest paths are longer than a path may be.
class FolderChain {
 public:
  FolderChain(const std::string& root, int depth, int picture_at, const std::string& picture)
      : root_(root) {
    int fd = open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    for (int level = 1; fd >= 0 && level <= depth; ++level) {
      const int next =
          mkdirat(fd, "d", 0700) == 0 ? openat(fd, "d", O_RDONLY | O_DIRECTORY | O_CLOEXEC) : -1;
      close(fd);
      fd = next;
      if (fd >= 0 && level == picture_at) {
        const int file = openat(fd, "mid.jpg", O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
        if (file < 0 || write(file, picture.data(), picture.size()) != ssize_t(picture.size())) {
          throw std::runtime_error("cannot write mid.jpg");
        }
        close(file);
      }
    }
    if (fd < 0) throw std::runtime_error("cannot make the folder chain");
    close(fd);
  }
  // Walks down the chain, then up by "..", emptying each level on the way.
  ~FolderChain() {
    int fd = open(root_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    int depth = 0;
    for (int next; fd >= 0 && (next = openat(fd, "d", O_RDONLY | O_DIRECTORY | O_CLOEXEC)) >= 0;
         ++depth) {
      close(fd);
      fd = next;
    }
    for (; fd >= 0 && depth > 0; --depth) {
      unlinkat(fd, "mid.jpg", 0);
      const int parent = openat(fd, "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      close(fd);
      fd = parent;
      if (fd >= 0) unlinkat(fd, "d", AT_REMOVEDIR);
    }
    if (fd >= 0) close(fd);
  }
  FolderChain(const FolderChain&) = delete;
  FolderChain& operator=(const FolderChain&) = delete;

 private:
  std::string root_;
};

TEST(PictureLibrary, DeepTreeIsScannedOnASmallStack) {
  // In memory where there is room: ten thousand folders made and removed on a
  // busy disk take tens of seconds.
  const TempFolder folder(fs::is_directory("/dev/shm") ? "/dev/shm" : "/tmp");
  Picture(folder, "top.jpg");
  constexpr int kDepth = 10000, kPictureAt = 1000;
  const FolderChain chain(folder.path(), kDepth, kPictureAt, Jpeg("mid"));
  std::string mid;
  for (int level = 0; level < kPictureAt; ++level) mid += "d/";
  mid += "mid.jpg";

  const ScopedEnv env("ZIBBLEDLLZ_PICTURES", folder.path().c_str());
  const Library library;
  Tally tally;
  RunOnSmallStack([&] { tally = TakeGets(library, folder.path(), 4); });
  EXPECT_EQ(tally.failures, 0);
  EXPECT_EQ(tally.times, (std::map<std::string, int>{{"top.jpg", 2}, {mid, 2}}));
}

// The settings file, in the test folder's config/ (XDG_CONFIG_HOME) or
// home/.config/, which then holds a decoy naming b/. "@" stands for the test
// folder; "defaults" are ~/Pictures and the shared folder, which the test
// copy of the library takes from ZIBBLEDLLZ_TEST_SHARED.
enum class ConfigHome { kSet, kUnset, kEmpty, kRelative };
enum class Settings { kNone, kText, kHuge, kFifo, kFolder, kDevice, kDangling };

struct SettingsCase {
  const char* what;
  std::string text;  // the settings file's, where it is a file
  std::set<std::string> expected;
  Settings settings = Settings::kText;
  ConfigHome config = ConfigHome::kSet;
  const char* env = nullptr;  // ZIBBLEDLLZ_PICTURES, or null for unset
  std::string xscreensaver = {};  // ~/.xscreensaver, when not empty
};

// ~/.xscreensaver as xscreensaver's settings dialog writes it, with the
// given lines among its settings and a programs list whose continued lines
// would name b/ if they were read as settings.
std::string XscreensaverFile(const std::string& settings) {
  return "# XScreenSaver Preferences File\n"
         "# Written by xscreensaver-settings 6.06 for u on Tue Dec 16 10:00:00 2025.\n"
         "# https://www.jwz.org/xscreensaver/\n\n"
         "timeout:\t0:10:00\n"
         "grabDesktopImages:  False\n"
         "grabVideoFrames:    False\n" +
         settings +
         "nice:\t\t10\n"
         "programs:\t\t\t\t\t\t\t\t      \\\n"
         "\t\t\t\tmaze --root\t\t\t\t    \\n\\\n"
         "imageDirectory: @/b\t\t\t\t    \\n\\\n"
         "- GL: \t\t\t\tsuperquadrics --root\t\t\t    \\n\\\n"
         "chooseRandomImages: True\t\t\t    \\n\n\n"
         "pointerHysteresis: 10\n";
}

// One round: gets until the first repeat or failure.
std::set<std::string> OneRound(const Library& library) {
  std::set<std::string> urls;
  for (std::optional<Item> item; (item = GetItem(library)) && urls.insert(item->url).second;) {
  }
  return urls;
}

TEST(PictureLibrary, SettingsFileNamesTheFolders) {
  using namespace std::string_literals;
  using enum Settings;
  using enum ConfigHome;
  const std::set<std::string> defaults = {"home/Pictures/p.jpg", "shared/s.jpg"};
  const std::set<std::string> a = {"a/a.jpg"};
  const SettingsCase cases[] = {
      {"no settings file", "", defaults, kNone},
      {"one folder", "@/a\n", a},
      {"comments and blank lines", "# pictures\n\n   \n@/a\n#@/b\n  # @/b\n", a},
      {"blanks around lines, CRLF ends, no final line end", "  @/a \t\r\n\t@/sp ace\r\n@/b",
       {"a/a.jpg", "sp%20ace/s.jpg", "b/b.jpg"}},
      {"~/ is the home folder", "~/h\n", {"home/h/h.jpg"}},
      {"~ alone is the home folder", "~\n", {"home/h/h.jpg", "home/Pictures/p.jpg"}},
      {"relative lines are skipped", "~h\nb\n@/a\n", a},
      {"folders that do not exist are skipped", "@/missing\n@/a\n", a},
      {"only folders that do not exist: nothing", "@/missing\n", {}},
      {"one folder listed thrice, once through a link: read once", "@/a\n@/link-to-a\n@/a/\n", a},
      {"only comments: the defaults", "# none yet\n", defaults},
      {"binary junk and a NUL inside a line",
       "\xFF\xD8\xFF\xE0\0\x10JFIF\0\n@/b\0/x\n@/a\n\x89PNG\r\n\x1A\n"s, a},
      {"a line longer than a path", "/" + std::string(5000, 'x') + "\n@/a\n", a},
      {"over the size budget: as no file", "@/a\n#" + std::string(100'000, 'x') + "\n", defaults},
      {"huge and sparse: as no file", "@/a\n", defaults, kHuge},
      {"a FIFO", "", defaults, kFifo},
      {"a folder", "", defaults, kFolder},
      {"a device", "", defaults, kDevice},
      {"a dangling link", "", defaults, kDangling},
      {"ZIBBLEDLLZ_PICTURES wins", "@/a\n", {"b/b.jpg"}, kText, kSet, "@/b"},
      {"XDG_CONFIG_HOME unset: ~/.config", "@/a\n", a, kText, kUnset},
      {"XDG_CONFIG_HOME empty: ~/.config", "@/a\n", a, kText, kEmpty},
      {"XDG_CONFIG_HOME relative: ~/.config", "@/a\n", a, kText, kRelative},
      // xscreensaver's "Choose random images" comes after the settings file.
      {"xscreensaver's folder", "", a, kNone, kSet, nullptr,
       XscreensaverFile("chooseRandomImages: True\nimageDirectory:\t@/a\n")},
      {"xscreensaver's folder, yes in capitals and ~/", "", {"home/h/h.jpg"}, kNone, kSet, nullptr,
       XscreensaverFile("imageDirectory:\t~/h\nchooseRandomImages: YES\n")},
      {"xscreensaver's choice off", "", defaults, kNone, kSet, nullptr,
       XscreensaverFile("chooseRandomImages: False\nimageDirectory:\t@/a\n")},
      // A feed there is a web source: with none of its pictures to be had
      // (nothing listens at the port), the defaults fill in.
      {"xscreensaver's choice of a feed out of reach", "", defaults, kNone, kSet, nullptr,
       XscreensaverFile("chooseRandomImages: True\nimageDirectory:\thttp://127.0.0.1:1/feed.rss\n")},
      {"xscreensaver's choice of no folder", "", defaults, kNone, kSet, nullptr,
       XscreensaverFile("chooseRandomImages: True\nimageDirectory:\t\n")},
      {"the settings file wins over xscreensaver's", "@/b\n", {"b/b.jpg"}, kText, kSet, nullptr,
       XscreensaverFile("chooseRandomImages: True\nimageDirectory:\t@/a\n")},
      {"a settings file that names no folder: xscreensaver's", "# none yet\n", a, kText, kSet, nullptr,
       XscreensaverFile("chooseRandomImages: True\nimageDirectory:\t@/a\n")},
      {"ZIBBLEDLLZ_PICTURES wins over xscreensaver's", "", {"b/b.jpg"}, kNone, kSet, "@/b",
       XscreensaverFile("chooseRandomImages: True\nimageDirectory:\t@/a\n")},
  };
  const auto with_root = [](std::string text, const std::string& root) {
    for (std::size_t at; (at = text.find('@')) != std::string::npos;) text.replace(at, 1, root);
    return text;
  };
  for (const SettingsCase& c : cases) {
    SCOPED_TRACE(c.what);
    TempFolder root;
    for (const char* picture :
         {"a/a.jpg", "b/b.jpg", "sp ace/s.jpg", "home/h/h.jpg", "home/Pictures/p.jpg",
          "shared/s.jpg"}) {
      Picture(root, picture);
    }
    root.Link("a", "link-to-a");
    if (!c.xscreensaver.empty()) root.Write("home/.xscreensaver", with_root(c.xscreensaver, root.path()));
    const bool xdg = c.config == kSet;
    if (xdg) root.Write("home/.config/zibbledllz/folders", with_root("@/b\n", root.path()));
    const std::string file = (xdg ? "config" : "home/.config") + std::string("/zibbledllz/folders");
    switch (c.settings) {
      case kNone:
        break;
      case kText:
        root.Write(file, with_root(c.text, root.path()));
        break;
      case kHuge:
        root.Write(file, with_root(c.text, root.path()));
        ASSERT_EQ(truncate(root.At(file).c_str(), off_t{1} << 30), 0);
        break;
      case kFifo:
        root.Fifo(file);
        break;
      case kFolder:
        fs::create_directories(root.At(file));
        break;
      case kDevice:
        root.Link("/dev/zero", file);
        break;
      case kDangling:
        root.Link(root.At("nowhere"), file);
        break;
    }
    const std::string config_folder = root.At("config");
    const char* const config_home[] = {config_folder.c_str(), nullptr, "", "config"};
    const ScopedEnv home("HOME", root.At("home").c_str());
    const ScopedEnv config_env("XDG_CONFIG_HOME", config_home[static_cast<int>(c.config)]);
    const ScopedEnv pictures("ZIBBLEDLLZ_PICTURES",
                             c.env ? with_root(c.env, root.path()).c_str() : nullptr);
    const ScopedEnv shared("ZIBBLEDLLZ_TEST_SHARED", root.At("shared").c_str());
    // Should a case name a web source, its cache is the test's, and nothing
    // but 127.0.0.1 is asked.
    const ScopedEnv cache("XDG_CACHE_HOME", root.At("cache").c_str());
    const ScopedEnv no_proxy("NO_PROXY", "127.0.0.1");
    const ScopedEnv http_proxy("http_proxy", nullptr);

    const Library library(ZIBBLEDLLZ_TESTBUILD_PATH);
    std::set<std::string> got;
    const std::string prefix = "file://" + root.path() + "/";
    for (const std::string& url : OneRound(library)) {
      got.insert(url.starts_with(prefix) ? url.substr(prefix.size()) : url);
    }
    EXPECT_EQ(got, c.expected);
  }
}

// The bounds of the look at a file's beginning: where the frame header must
// be found, and how large a file may be for the size its frame declares.
constexpr off_t kFramePrefix = off_t{16} << 20;
constexpr off_t kBytesPerPixel = 8;
constexpr off_t kExtraBytes = off_t{16} << 20;

// Writes `bytes` at `at` of the file at `path`, which must exist.
void WriteAt(const std::string& path, off_t at, const std::string& bytes) {
  const int fd = open(path.c_str(), O_WRONLY | O_CLOEXEC);
  const bool written = fd >= 0 && pwrite(fd, bytes.data(), bytes.size(), at) == ssize_t(bytes.size());
  if (fd >= 0) close(fd);
  if (!written) throw std::runtime_error("cannot write " + path);
}

// A sparse file: SOI, comment segments of zeros up to `frame_at`, then a
// frame header declaring 64 x 48, then zeros up to 16 bytes past it.
void FrameHeaderAt(const TempFolder& folder, const std::string& name, off_t frame_at) {
  folder.Sparse(name, frame_at + 32, "\xFF\xD8");
  for (off_t at = 2; at < frame_at;) {
    off_t take = std::min<off_t>(frame_at - at, 65537);  // a segment's marker and 65535
    if (const off_t rest = frame_at - at - take; rest > 0 && rest < 4) take -= 4;
    WriteAt(folder.At(name), at, {'\xFF', '\xFE', char((take - 2) >> 8), char(take - 2)});
    at += take;
  }
  WriteAt(folder.At(name), frame_at, JpegHead(64, 48).substr(2));
}

std::string Bytes(const std::vector<std::uint8_t>& bytes) { return {bytes.begin(), bytes.end()}; }

// Whether the library, on a folder that holds only x.jpg, hands it out
// whole; a file it passes over must cost its pause.
bool HandsOutItsOnlyFile(const TempFolder& folder) {
  const ScopedEnv env("ZIBBLEDLLZ_PICTURES", folder.path().c_str());
  const Library library;
  const auto start = std::chrono::steady_clock::now();
  TRandomImage image{};
  if (library.Get(image) != 0) {
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(90)) << "no pause";
    return false;
  }
  EXPECT_EQ(off_t(image.Size), fs::file_size(folder.At("x.jpg")));
  EXPECT_EQ(library.Free(image), 0);
  return true;
}

struct JunkCase {
  const char* what;
  std::function<void(const TempFolder&, const std::string& name)> make;
  bool shown;
};

// A setting whose value means nothing is told on standard error with its
// line, and keeps its default; the folders still come.
TEST(PictureLibrary, ASettingWithABadValueIsReportedWithItsLine) {
  const std::pair<const char*, bool> cases[] = {
      {"cache-size = lots", true},
      {"cache-size = 12 parsecs", true},
      {"ca-file = my-ca.pem", true},
      {"cache-size = 2 GiB", false},
      {"min-size = big", true},
      {"min-size = 1280 x 720", false},
      {"metered = sometimes", true},
      {"metered = Allow", false},
      {"ca-file = ~/my-ca.pem", false},
      {"a-setting-of-a-later-version = 1", false},
  };
  for (const auto& [setting, reported] : cases) {
    SCOPED_TRACE(setting);
    TempFolder root;
    Picture(root, "a/a.jpg");
    root.Write("config/zibbledllz/folders", "# pictures\n" + root.At("a") + "\n" + setting + "\n");
    const ScopedEnv config("XDG_CONFIG_HOME", root.At("config").c_str()), home("HOME", root.At("home").c_str()),
        pictures("ZIBBLEDLLZ_PICTURES", nullptr);
    testing::internal::CaptureStderr();
    {
      const Library library(ZIBBLEDLLZ_PATH);
      EXPECT_EQ(GetItem(library).value_or(Item{}).url, "file://" + root.At("a/a.jpg"));
    }
    const std::string told = testing::internal::GetCapturedStderr();
    if (reported) {
      EXPECT_EQ(told.rfind("zibbledllz: " + root.At("config/zibbledllz/folders") + ":3: " + setting + ": not ", 0), 0u)
          << told;
      EXPECT_TRUE(told.ends_with("; the default applies\n")) << told;
    } else {
      EXPECT_EQ(told, "");
    }
  }
}

TEST(PictureLibrary, JunkIsPassedOverUnreadWithThePause) {
  // The largest a 64 x 48 picture may be with its frame header at offset 2.
  const off_t plausible = 2 + kBytesPerPixel * 64 * 48 + kExtraBytes;
  const JunkCase cases[] = {
      {"random bytes",
       [](const TempFolder& t, const std::string& name) {
         std::mt19937 random(7);
         std::string junk(1 << 20, '\0');
         for (char& c : junk) c = char(random());
         t.Write(name, junk);
       },
       false},
      {"empty", [](const TempFolder& t, const std::string& name) { t.Write(name, ""); }, false},
      {"only a JPEG's first three bytes",
       [](const TempFolder& t, const std::string& name) { t.Write(name, "\xFF\xD8\xFF"); }, false},
      {"a gap between two segments",
       [](const TempFolder& t, const std::string& name) {
         t.Write(name, "\xFF\xD8\xFF\xE0" + std::string("\0\x04JF", 4) + "x" + JpegHead(64, 48).substr(2));
       },
       false},
      {"a scan before any frame header",
       [](const TempFolder& t, const std::string& name) {
         t.Write(name, "\xFF\xD8\xFF\xDA" + std::string("\0\x02", 2) + JpegHead(64, 48).substr(2));
       },
       false},
      {"the end before any frame header",
       [](const TempFolder& t, const std::string& name) {
         t.Write(name, "\xFF\xD8\xFF\xD9" + JpegHead(64, 48).substr(2));
       },
       false},
      {"the frame header ends at the last byte of the prefix",
       [](const TempFolder& t, const std::string& name) { FrameHeaderAt(t, name, kFramePrefix - 19); },
       true},
      {"the frame header ends one byte past the prefix",
       [](const TempFolder& t, const std::string& name) { FrameHeaderAt(t, name, kFramePrefix - 18); },
       false},
      {"fill bytes before a marker",
       [](const TempFolder& t, const std::string& name) {
         t.Write(name, "\xFF\xD8\xFF\xFF\xFF" + JpegHead(64, 48).substr(2));
       },
       true},
      {"64 x 48 declared, as large as such a picture may be",
       [&](const TempFolder& t, const std::string& name) {
         t.Sparse(name, plausible, JpegHead(64, 48));
       },
       true},
      {"64 x 48 declared, one byte larger",
       [&](const TempFolder& t, const std::string& name) {
         t.Sparse(name, plausible + 1, JpegHead(64, 48));
       },
       false},
      {"a real picture's first 2,000 bytes, then far more than its size allows",
       [](const TempFolder& t, const std::string& name) {
         TJpegRecipe recipe;
         recipe.width = 400, recipe.height = 300;
         const std::string start = Bytes(EncodeJpeg(recipe)).substr(0, 2000);
         t.Sparse(name, 2000 + kBytesPerPixel * 400 * 300 + kExtraBytes + 1000, start);
       },
       false},
      {"a real picture with Exif, an ICC profile and XMP first and a video after it",
       [](const TempFolder& t, const std::string& name) {
         TJpegRecipe recipe;
         recipe.width = 64, recipe.height = 48;
         recipe.exif = ExifOrientation(6);
         std::vector<std::uint8_t> jpeg = EncodeJpeg(recipe);
         for (int part = 0; part < 3; ++part) {
           jpeg = InsertAfterStart(jpeg, 0xE2, std::vector<std::uint8_t>(60000, std::uint8_t(part)));
         }
         jpeg = InsertAfterStart(jpeg, 0xE1, std::vector<std::uint8_t>(30000, 'x'));
         t.Write(name, Bytes(jpeg) + std::string(1 << 20, 'v'));
       },
       true},
  };
  for (const JunkCase& c : cases) {
    SCOPED_TRACE(c.what);
    TempFolder folder;
    c.make(folder, "x.jpg");
    EXPECT_EQ(HandsOutItsOnlyFile(folder), c.shown);
  }
}

// SOI, a frame header (marker 0xC0 to 0xCF) of the given sample precision,
// size and components, each sampled `sampling`, then a scan of the first
// component and EOI: what the program's header read looks at.
std::string FrameOnly(int marker, int precision, int width, int height, int components, int sampling = 0x11) {
  const int length = 8 + 3 * components;
  std::string file{'\xFF', '\xD8', '\xFF', char(marker), char(length >> 8), char(length), char(precision),
                   char(height >> 8), char(height), char(width >> 8), char(width), char(components)};
  for (int i = 0; i < components; ++i) file += {char(i + 1), char(sampling), '\0'};
  return file + std::string("\xFF\xDA\0\x08\x01\x01\0\0\x3F\0\xFF\xD9", 12);
}

// Whether the program loads the file as a picture, as its binding does.
bool ProgramLoads(const std::string& file) {
  TMemoryStream stream;
  stream.Write(file.data(), static_cast<std::int32_t>(file.size()));
  stream.SetPosition(0);
  TJPEGImage picture;
  try {
    picture.LoadFromStream(stream);
    return true;
  } catch (const Exception&) {
    return false;
  }
}

struct FrameCase {
  const char* what;
  std::string file;
  bool handed_out;
  bool loads;  // by the program
};

// The library hands out no file whose frame header shows that the program
// refuses it, or loads it with nothing to show it as; it passes over such a
// file with its pause, as over its own failures.
TEST(PictureLibrary, FramesTheProgramRefusesArePassedOverWithThePause) {
  const FrameCase cases[] = {
      {"baseline", FrameOnly(0xC0, 8, 64, 48, 3), true, true},
      {"extended sequential", FrameOnly(0xC1, 8, 64, 48, 3), true, true},
      {"progressive", FrameOnly(0xC2, 8, 64, 48, 3), true, true},
      {"arithmetic", FrameOnly(0xC9, 8, 64, 48, 3), true, true},
      {"arithmetic progressive", FrameOnly(0xCA, 8, 64, 48, 3), true, true},
      {"lossless", FrameOnly(0xC3, 8, 64, 48, 3), false, false},
      {"hierarchical", FrameOnly(0xC5, 8, 64, 48, 3), false, false},
      {"arithmetic lossless", FrameOnly(0xCB, 8, 64, 48, 3), false, false},
      {"arithmetic hierarchical lossless", FrameOnly(0xCF, 8, 64, 48, 3), false, false},
      {"12-bit samples", FrameOnly(0xC0, 12, 64, 48, 3), false, false},
      {"grayscale", FrameOnly(0xC0, 8, 64, 48, 1), true, true},
      {"CMYK", FrameOnly(0xC0, 8, 64, 48, 4), true, true},
      // Loaded, but the program has no colours to draw them in.
      {"2 components", FrameOnly(0xC0, 8, 64, 48, 2), false, true},
      {"5 components", FrameOnly(0xC0, 8, 64, 48, 5), false, true},
      {"20000 x 15000", FrameOnly(0xC0, 8, 20000, 15000, 3), false, false},
      {"16384 x 16384, the pixel limit", FrameOnly(0xC0, 8, 16384, 16384, 3), true, true},
      {"16384 x 16385", FrameOnly(0xC0, 8, 16384, 16385, 3), false, false},
      {"65500 x 1", FrameOnly(0xC0, 8, 65500, 1, 3), true, true},
      {"65501 x 1", FrameOnly(0xC0, 8, 65501, 1, 3), false, false},
      {"no height (left to a DNL marker)", FrameOnly(0xC0, 8, 64, 0, 3), false, false},
      {"sampled 4 x 4", FrameOnly(0xC0, 8, 64, 48, 3, 0x44), true, true},
      {"sampled 5 x 1", FrameOnly(0xC0, 8, 64, 48, 3, 0x51), false, false},
      {"sampled 1 x 0", FrameOnly(0xC0, 8, 64, 48, 3, 0x10), false, false},
      {"a length one short of its components", [] {
         std::string file = FrameOnly(0xC0, 8, 64, 48, 3);
         --file[5];
         return file;
       }(), false, false},
  };
  for (const FrameCase& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(ProgramLoads(c.file), c.loads);
    TempFolder folder;
    folder.Write("x.jpg", c.file);
    EXPECT_EQ(HandsOutItsOnlyFile(folder), c.handed_out);
  }
}

// root/tT/fF/pP.jpg, and beside the pictures nN.txt, which count as folder
// entries but are no pictures. Made in memory where there is room.
struct TreeShape {
  int top, folders, pictures, notes;  // top folders, folders in each, files in each
  std::size_t Pictures() const { return std::size_t(top) * folders * pictures; }
  std::size_t Folders() const { return 1 + top + std::size_t(top) * folders; }
};

class PictureTree {
 public:
  explicit PictureTree(const TreeShape& shape)
      : shape_(shape), folder_(fs::is_directory("/dev/shm") ? "/dev/shm" : "/tmp") {
    for (int t = 0; t < shape.top; ++t) {
      for (int f = 0; f < shape.folders; ++f) {
        char sub[32];
        std::snprintf(sub, sizeof sub, "t%d/f%d", t, f);
        fs::create_directories(folder_.At(sub));
        char name[48];
        for (int p = 0; p < shape.pictures; ++p) {
          std::snprintf(name, sizeof name, "%s/p%d.jpg", sub, p);
          std::ofstream(folder_.At(name), std::ios::binary) << Jpeg(name);
        }
        for (int n = 0; n < shape.notes; ++n) {
          std::snprintf(name, sizeof name, "%s/n%d.txt", sub, n);
          std::ofstream(folder_.At(name)) << "a note";
        }
      }
    }
  }
  const TreeShape& shape() const { return shape_; }
  const std::string& path() const { return folder_.path(); }
  // A picture's path under the tree, from its URL.
  std::string Relative(const std::string& url) const {
    return url.substr(std::string("file://").size() + path().size() + 1);
  }

 private:
  TreeShape shape_;
  TempFolder folder_;
};

constexpr TreeShape kDense = {10, 20, 100, 0};

TEST(PictureLibraryScan, FirstPictureComesEarlyFromAFolderChosenAtRandom) {
  const PictureTree tree(kDense);
  const ScopedEnv env("ZIBBLEDLLZ_PICTURES", tree.path().c_str());
  // The folders list their entries in the same order each time, so a scan
  // in that order would start in the same folder on every load.
  std::set<std::string> first_folders;
  for (int load = 0; load < 5; ++load) {
    const PacedLibrary paced("50");
    const std::optional<Item> first = GetItem(paced.library);
    ASSERT_TRUE(first);
    const std::string picture = tree.Relative(first->url);
    first_folders.insert(picture.substr(0, picture.rfind('/')));
    // At most the root, every top folder and a folder of pictures.
    EXPECT_LE(paced.library.FoldersRead(), 1u + kDense.top + 1)
        << "of " << kDense.Folders() << " before the first picture";
  }
  EXPECT_GT(first_folders.size(), 1u);
}

TEST(PictureLibraryScan, EveryRoundHoldsEachPictureOnce) {
  // Dense: each slice finds pictures. Sparse: most slices find none, and
  // the scan reads on rather than start a round early.
  const std::pair<TreeShape, const char*> cases[] = {{kDense, "50"}, {{3, 4, 1, 40}, "4"}};
  for (const auto& [shape, slice] : cases) {
    const PictureTree tree(shape);
    const ScopedEnv env("ZIBBLEDLLZ_PICTURES", tree.path().c_str());
    const PacedLibrary paced(slice);
    std::string last;
    // The first round runs while the scan goes on; the second, when the
    // whole tree is known.
    for (int round = 0; round < 2; ++round) {
      SCOPED_TRACE(testing::Message() << shape.Pictures() << " pictures, round " << round);
      std::set<std::string> seen;
      for (std::size_t i = 0; i < shape.Pictures(); ++i) {
        const std::optional<Item> item = GetItem(paced.library);
        ASSERT_TRUE(item);
        ASSERT_TRUE(seen.insert(item->url).second) << "again after " << i << ": " << item->url;
        EXPECT_EQ(Tag(item->data), tree.Relative(item->url));
        if (i == 0) {
          EXPECT_NE(item->url, last) << "a round starts with the picture that ended the last";
        }
        last = item->url;
      }
      EXPECT_EQ(paced.library.FoldersRead(), shape.Folders());
    }
  }
}

TEST(PictureLibraryScan, PseudoFilesystemsAreNeverRead) {
  TempFolder folder;
  constexpr std::size_t kPictures = 20;
  for (std::size_t i = 0; i < kPictures; ++i) Picture(folder, "p" + std::to_string(i) + ".jpg");
  folder.Link("/proc", "proc");
  folder.Link("/sys", "sys");
  const ScopedEnv env("ZIBBLEDLLZ_PICTURES", folder.path().c_str());
  // In slices of a few entries the scan reaches the links well before the
  // round is over; had it entered /proc, it would count it.
  const PacedLibrary paced("4");
  std::set<std::string> seen;
  for (std::size_t i = 0; i < kPictures; ++i) {
    const std::optional<Item> item = GetItem(paced.library);
    ASSERT_TRUE(item);
    EXPECT_TRUE(seen.insert(item->url).second) << item->url;
  }
  // Asked before the next round: a scan inside /proc would go on into "/"
  // through /proc/<pid>/root.
  ASSERT_EQ(paced.library.FoldersRead(), 1u);
  EXPECT_TRUE(GetItem(paced.library)) << "the next round";
}

}  // namespace
