// The real picture library on folders made by the test. Each test loads its
// own copy of the library with dlopen, because the library scans its folders
// once per load.
#include <dlfcn.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "zibbledllz.h"

namespace {

namespace fs = std::filesystem;

class Library {
 public:
  Library() : handle_(dlopen(ZIBBLEDLLZ_PATH, RTLD_NOW | RTLD_LOCAL)) {
    if (!handle_) throw std::runtime_error(dlerror());
    get_ = reinterpret_cast<decltype(get_)>(dlsym(handle_, "zibblezdll_get_random_image"));
    free_ = reinterpret_cast<decltype(free_)>(dlsym(handle_, "zibblezdll_free_image"));
    if (!get_ || !free_) throw std::runtime_error("missing export");
  }
  ~Library() { dlclose(handle_); }
  Library(const Library&) = delete;
  Library& operator=(const Library&) = delete;

  std::int32_t Get(TRandomImage& image) const { return get_(&image); }
  std::int32_t Free(TRandomImage& image) const { return free_(&image); }

 private:
  void* handle_;
  decltype(&zibblezdll_get_random_image) get_;
  decltype(&zibblezdll_free_image) free_;
};

// What one get handed out, copied before the free.
struct Item {
  std::string url, file_name, data;
};

std::optional<Item> GetItem(const Library& library) {
  TRandomImage image{};
  if (library.Get(image) != 0) {
    EXPECT_TRUE(image.URL == nullptr && image.Data == nullptr) << "a failed get filled the record";
    return std::nullopt;
  }
  Item item{image.URL, image.FileName,
            std::string(reinterpret_cast<const char*>(image.Data), static_cast<size_t>(image.Size))};
  EXPECT_EQ(library.Free(image), 0);
  return item;
}

// Sets or unsets a variable for the test's lifetime.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : name_(name) {
    if (const char* old = getenv(name)) old_ = old;
    if (value) {
      setenv(name, value, 1);
    } else {
      unsetenv(name);
    }
  }
  ~ScopedEnv() {
    if (old_) {
      setenv(name_, old_->c_str(), 1);
    } else {
      unsetenv(name_);
    }
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  const char* name_;
  std::optional<std::string> old_;
};

class TempFolder {
 public:
  explicit TempFolder(const std::string& base = "/tmp") {
    // mkdtemp's letters and digits need no percent-encoding in a URL.
    std::string pattern = base + "/zibbledllz-test-XXXXXX";
    if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp");
    path_ = pattern;
  }
  ~TempFolder() {
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;

  const std::string& path() const { return path_; }
  std::string At(const std::string& relative) const { return path_ + "/" + relative; }
  void Write(const std::string& relative, const std::string& content) const {
    MakeParent(relative);
    std::ofstream(At(relative), std::ios::binary) << content;
  }
  void Link(const std::string& target, const std::string& relative) const {
    MakeParent(relative);
    fs::create_symlink(target, At(relative));
  }
  void Fifo(const std::string& relative) const {
    MakeParent(relative);
    if (mkfifo(At(relative).c_str(), 0600) != 0) throw std::runtime_error("mkfifo");
  }
  // Sparse: takes no room on disk however large.
  void Sparse(const std::string& relative, off_t size) const {
    Write(relative, "");
    if (truncate(At(relative).c_str(), size) != 0) throw std::runtime_error("truncate");
  }

 private:
  void MakeParent(const std::string& relative) const {
    fs::create_directories(fs::path(At(relative)).parent_path());
  }

  std::string path_;
};

struct PictureFile {
  const char* path;     // relative to the folder
  const char* encoded;  // how it ends the URL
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
  };
  TempFolder folder;
  std::map<std::string, Item> expected;  // by URL
  for (const PictureFile& p : pictures) {
    const std::string content = std::string("bytes of ") + p.path;
    folder.Write(p.path, content);
    const std::string url = "file://" + folder.path() + "/" + p.encoded;
    expected[url] = {url, fs::path(p.path).filename().string(), content};
  }
  // The program shows only ".jpg" files; other pictures are passed over too.
  for (const char* other : {"notes.txt", "noext", "sub/jpg", "x.jpg.txt", "xjpg", "a.jpeg", "b.png",
                            "sub/c.GIF", "d.bmp", "e.webp", "f.jpg~"}) {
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
  // Pictures the program cannot show: handing them out would only make it
  // fetch again.
  for (const char* name :
       {"a.png", "b.PNG", "c.jpeg", "d.JPEG", "e.gif", "sub/f.webp", "g.jpg.png"}) {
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
  folder.Write("only.jpg", "first");
  const ScopedEnv env("ZIBBLEDLLZ_PICTURES", folder.path().c_str());
  const Library library;
  EXPECT_EQ(GetItem(library).value_or(Item{}).data, "first");
  folder.Write("only.jpg", "second, longer");
  EXPECT_EQ(GetItem(library).value_or(Item{}).data, "second, longer");
  folder.Write("only.jpg", "");
  const std::optional<Item> empty = GetItem(library);
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->data, "");
  fs::remove(folder.path() + "/only.jpg");
  EXPECT_FALSE(GetItem(library)) << "a file that cannot be read fails the get";
}

TEST(PictureLibrary, FreeReleasesOnceAndRefusesTheSameRecordAgain) {
  TempFolder folder;
  folder.Write("a.jpg", std::string(10000, 'a'));
  folder.Write("b.jpg", std::string(20000, 'b'));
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
    folder.Write(name, std::string(5000, name[0]));
  }
  const ScopedEnv env("ZIBBLEDLLZ_PICTURES", folder.path().c_str());
  const Library library;
  auto caller = [&] {
    for (int i = 0; i < 300; ++i) {
      const std::optional<Item> item = GetItem(library);
      ASSERT_TRUE(item);
      EXPECT_EQ(item->data, std::string(5000, item->file_name[0]));
    }
  };
  std::thread other(caller);
  caller();
  other.join();
}

// Without ZIBBLEDLLZ_PICTURES: the XDG pictures folder, as xdg-user-dir finds
// it, and /usr/share/backgrounds.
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
    root.Write("home/stray.jpg", "never");
    if (c.folder) root.Write(std::string(c.folder) + "/mine.jpg", "mine");
    const ScopedEnv unset("ZIBBLEDLLZ_PICTURES", nullptr);
    const ScopedEnv home("HOME", (root.path() + "/home").c_str());
    const ScopedEnv config("XDG_CONFIG_HOME", (root.path() + "/config").c_str());

    // A round ends at the first repeat: by then every picture has come once.
    const Library library;
    std::set<std::string> round;
    std::size_t mine = 0, stray = 0, shared = 0;
    for (std::optional<Item> item; (item = GetItem(library)) && round.insert(item->url).second;) {
      mine += item->data == "mine";
      stray += item->data == "never";
      shared += item->url.starts_with("file:///usr/share/backgrounds/");
    }
    SCOPED_TRACE(c.user_dirs ? c.user_dirs : "no user-dirs.dirs");
    EXPECT_EQ(mine, c.folder ? 1u : 0u);
    EXPECT_EQ(stray, 0u);
    EXPECT_EQ(shared > 0, fs::exists("/usr/share/backgrounds"));
  }
}

// The library's size budget for one picture file.
constexpr off_t kMaxPictureBytes = off_t{1} << 28;

// What `gets` gets handed out, by the URL's path under `root`: how often each
// came and its bytes (only their count for a large item, which is not copied).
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
    tally.data[url] = size < 4096 ? std::string(reinterpret_cast<const char*>(image.Data), size)
                                  : std::to_string(size) + " bytes";
    ++tally.times[url];
    EXPECT_EQ(library.Free(image), 0);
  }
  return tally;
}

// The scanned folder is pics/; out/ lies beside it, reached only by links.
// A good picture's bytes are its own path, so a link shows what it reached.
struct ScanCase {
  const char* what;
  std::function<void(const TempFolder&)> make;
  std::map<std::string, std::string> expected;  // URL path -> bytes
};

void Picture(const TempFolder& root, const std::string& relative) {
  root.Write(relative, relative);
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
         Picture(t, "pics/a.jpg");
         t.Sparse("pics/edge.jpg", kMaxPictureBytes);
         t.Sparse("pics/over.jpg", kMaxPictureBytes + 1);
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

// `depth` folders named "d", one in the other, with an empty mid.jpg at
// `picture_at`. Made and removed through descriptors, one level at a time:
// the deepest paths are longer than a path may be.
class FolderChain {
 public:
  FolderChain(const std::string& root, int depth, int picture_at) : root_(root) {
    int fd = open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    for (int level = 1; fd >= 0 && level <= depth; ++level) {
      const int next =
          mkdirat(fd, "d", 0700) == 0 ? openat(fd, "d", O_RDONLY | O_DIRECTORY | O_CLOEXEC) : -1;
      close(fd);
      fd = next;
      if (fd >= 0 && level == picture_at) {
        const int file = openat(fd, "mid.jpg", O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
        if (file >= 0) close(file);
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
  const FolderChain chain(folder.path(), kDepth, kPictureAt);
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
// folder; "defaults" are ~/Pictures and /usr/share/backgrounds.
enum class ConfigHome { kSet, kUnset, kEmpty, kRelative };
enum class Settings { kNone, kText, kHuge, kFifo, kFolder, kDevice, kDangling };

struct SettingsCase {
  const char* what;
  std::string text;  // the settings file's, where it is a file
  std::set<std::string> expected;
  Settings settings = Settings::kText;
  ConfigHome config = ConfigHome::kSet;
  const char* env = nullptr;  // ZIBBLEDLLZ_PICTURES, or null for unset
};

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
  const std::set<std::string> defaults = {"home/Pictures/p.jpg"};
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
  };
  const auto with_root = [](std::string text, const std::string& root) {
    for (std::size_t at; (at = text.find('@')) != std::string::npos;) text.replace(at, 1, root);
    return text;
  };
  for (const SettingsCase& c : cases) {
    SCOPED_TRACE(c.what);
    TempFolder root;
    for (const char* picture :
         {"a/a.jpg", "b/b.jpg", "sp ace/s.jpg", "home/h/h.jpg", "home/Pictures/p.jpg"}) {
      Picture(root, picture);
    }
    root.Link("a", "link-to-a");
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

    const Library library;
    std::set<std::string> got;
    bool shared = false;
    const std::string prefix = "file://" + root.path() + "/";
    for (const std::string& url : OneRound(library)) {
      if (url.starts_with(prefix)) {
        got.insert(url.substr(prefix.size()));
      } else {
        shared |= url.starts_with("file:///usr/share/backgrounds/");
      }
    }
    EXPECT_EQ(got, c.expected);
    EXPECT_EQ(shared, c.expected == defaults && fs::exists("/usr/share/backgrounds"));
  }
}

}  // namespace
