// The picture library as its tests load it: a fresh copy for each test
// with dlopen, because the library reads its settings and scans its folders
// once per load, and the folders and variables a test sets up for it.
#pragma once

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <stdexcept>
#include <string>

#include "zibbledllz.h"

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

class Library {
 public:
  explicit Library(const char* path = ZIBBLEDLLZ_PATH) : handle_(dlopen(path, RTLD_NOW | RTLD_LOCAL)) {
    if (!handle_) throw std::runtime_error(dlerror());
    get_ = reinterpret_cast<decltype(get_)>(dlsym(handle_, "zibblezdll_get_random_image"));
    free_ = reinterpret_cast<decltype(free_)>(dlsym(handle_, "zibblezdll_free_image"));
    folders_read_ = reinterpret_cast<decltype(folders_read_)>(dlsym(handle_, "zibbledllz_test_folders_read"));
    if (!get_ || !free_) throw std::runtime_error("missing export");
  }
  ~Library() { dlclose(handle_); }
  Library(const Library&) = delete;
  Library& operator=(const Library&) = delete;

  std::int32_t Get(TRandomImage& image) const { return get_(&image); }
  std::int32_t Free(TRandomImage& image) const { return free_(&image); }
  // Only the test copy counts them.
  std::size_t FoldersRead() const {
    if (!folders_read_) throw std::runtime_error("not the test copy of the library");
    return folders_read_();
  }

 private:
  void* handle_;
  decltype(&zibblezdll_get_random_image) get_;
  decltype(&zibblezdll_free_image) free_;
  std::size_t (*folders_read_)() = nullptr;
};

// The test copy, its scan read in slices of `slice` folder entries.
struct PacedLibrary {
  explicit PacedLibrary(const char* slice) : env("ZIBBLEDLLZ_TEST_SLICE", slice) {}
  ScopedEnv env;
  Library library{ZIBBLEDLLZ_TESTBUILD_PATH};
};

// What one get handed out, copied before the free.
struct Item {
  std::string url, file_name, data;
};

inline std::optional<Item> GetItem(const Library& library) {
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

// FNV-1a in hex: the web cache's name for a URL (its files' names), and a
// short name for any bytes.
inline std::string Fnv1aHex(const std::string& bytes) {
  std::uint64_t hash = 0xcbf29ce484222325u;
  for (const char c : bytes) hash = (hash ^ static_cast<unsigned char>(c)) * 0x100000001b3u;
  char text[17];
  std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(hash));
  return text;
}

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
    std::filesystem::remove_all(path_, ec);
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
    std::filesystem::create_symlink(target, At(relative));
  }
  void Fifo(const std::string& relative) const {
    MakeParent(relative);
    if (mkfifo(At(relative).c_str(), 0600) != 0) throw std::runtime_error("mkfifo");
  }
  // Sparse after its start: takes no room on disk however large.
  void Sparse(const std::string& relative, off_t size, const std::string& start = "") const {
    Write(relative, start);
    if (truncate(At(relative).c_str(), size) != 0) throw std::runtime_error("truncate");
  }

 private:
  void MakeParent(const std::string& relative) const {
    std::filesystem::create_directories(std::filesystem::path(At(relative)).parent_path());
  }

  std::string path_;
};

