// The real picture library on folders made by the test. Each test loads its
// own copy of the library with dlopen, because the library scans its folders
// once per load.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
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
  TempFolder() {
    // mkdtemp's letters and digits need no percent-encoding in a URL.
    char pattern[] = "/tmp/zibbledllz-test-XXXXXX";
    if (!mkdtemp(pattern)) throw std::runtime_error("mkdtemp");
    path_ = pattern;
  }
  ~TempFolder() {
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;

  const std::string& path() const { return path_; }
  void Write(const std::string& relative, const std::string& content) const {
    const fs::path file = fs::path(path_) / relative;
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << content;
  }

 private:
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
      {"\xC3\xBCml\xC3\xA4ut.png", "%C3%BCml%C3%A4ut.png"},
      {"a+b&c%;'\".gif", "a%2Bb%26c%25%3B%27%22.gif"},
      {"sub/deeper/x~y-z_1.jpeg", "sub/deeper/x~y-z_1.jpeg"},
      {"sub/PIC.BMP", "sub/PIC.BMP"},
      {"sub/p.WebP", "sub/p.WebP"},
      {"link.jpg", "link.jpg"},  // a symlink to plain.jpg counts on its own
  };
  TempFolder folder;
  std::map<std::string, Item> expected;  // by URL
  for (const PictureFile& p : pictures) {
    const std::string content = std::string("bytes of ") + p.path;
    if (std::string(p.path) == "link.jpg") {
      fs::create_symlink("plain.jpg", folder.path() + "/link.jpg");
    } else {
      folder.Write(p.path, content);
    }
    const std::string url = "file://" + folder.path() + "/" + p.encoded;
    expected[url] = {url, fs::path(p.path).filename().string(),
                     p.path == std::string("link.jpg") ? "bytes of plain.jpg" : content};
  }
  for (const char* other : {"notes.txt", "noext", "sub/jpg", "x.jpg.txt"}) folder.Write(other, "x");
  fs::create_directory_symlink("..", folder.path() + "/sub/loop");  // not followed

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
  TempFolder empty, others;
  others.Write("readme.txt", "x");
  others.Write("sub/notes", "x");
  const std::string cases[] = {empty.path(), others.path(), empty.path() + "/missing", ""};
  for (const std::string& setting : cases) {
    const ScopedEnv env("ZIBBLEDLLZ_PICTURES", setting.c_str());
    const Library library;
    // The caller asks again at once; a failure that returned at once would
    // spin its thread.
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(GetItem(library)) << "ZIBBLEDLLZ_PICTURES=" << setting;
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(90));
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
  folder.Write("b.png", std::string(20000, 'b'));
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
  for (const char* name : {"a.jpg", "b.jpg", "c.gif", "d.png"}) {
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

}  // namespace
