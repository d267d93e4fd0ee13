// The picture library's cache on a folder made by the test: what a trim
// removes and keeps, and how a listing is read while it is written.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "builtin.h"
#include "cache.h"
#include "picturestore.h"
#include "sourcefiles.h"

namespace {

namespace fs = std::filesystem;

class TempFolder {
 public:
  TempFolder() {
    std::string pattern = "/tmp/zibbledllz-cache-XXXXXX";
    if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp");
    path_ = pattern;
  }
  ~TempFolder() {
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

void Write(const std::string& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

void SetTime(const std::string& path, std::int64_t seconds) {
  const timespec times[2] = {{seconds, 0}, {seconds, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << path;
}

// Every file under the folder, by its path below it.
std::set<std::string> Files(const std::string& root) {
  std::set<std::string> files;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    if (!entry.is_directory()) files.insert(fs::relative(entry.path(), root).string());
  }
  return files;
}

// A picture of the library's: 1000 bytes and a sidecar of 100, shown at
// `shown` (0: never).
struct Picture {
  const char* key;
  std::int64_t shown;
};

struct TrimCase {
  const char* what;
  std::uint64_t budget;
  const char* keep;
  std::set<std::string> kept;  // the library's pictures left
};

TEST(WebCache, TrimRemovesTheLeastRecentlyShownOfItsOwnFilesOnly) {
  const Picture pictures[] = {{"000000000000000a", 1000}, {"000000000000000b", 3000}, {"000000000000000c", 0},
                              {"000000000000000d", 2000}, {"000000000000000e", 0}};
  constexpr std::uint64_t kEach = 1100;
  constexpr std::uint64_t kOrphan = 6;  // the fresh sidecar below counts too
  const TrimCase cases[] = {
      {"within the budget", 5 * kEach + kOrphan, "", {"a", "b", "c", "d", "e"}},
      {"one over: the first shown goes", 5 * kEach + kOrphan - 1, "", {"b", "c", "d", "e"}},
      {"the shown go before the never shown", 2 * kEach + kOrphan, "", {"c", "e"}},
      {"the never shown go last", kEach + kOrphan, "", {"e"}},
      {"the kept one stays whatever the budget", 0, "000000000000000a", {"a"}},
  };
  for (const TrimCase& c : cases) {
    SCOPED_TRACE(c.what);
    TempFolder folder;
    const std::string root = folder.path() + "/cache";
    ASSERT_TRUE(OpenCache(root));
    PictureStore store(root);
    for (const Picture& p : pictures) {
      const std::string base = root + "/pictures/" + p.key;
      Write(base + ".jpg", std::string(1000, 'j'));
      Write(base + ".txt", std::string(100, 't'));
      SetTime(base + ".jpg", p.shown);
      SetTime(base + ".txt", Seconds(Now()));
    }
    // Files the library did not write, in its folders and named nearly as
    // its own: none may go, however far over the budget.
    const std::vector<std::string> foreign = {
        "pictures/holiday.jpg", "pictures/0123456789ABCDEF.jpg", "pictures/0123456789abcdef.jpeg",
        "pictures/0123456789abcde.jpg", "pictures/0123456789abcdef0.txt", "notes.txt", "tmp/notes.txt",
        "sources/mine.json"};
    for (const std::string& name : foreign) Write(root + "/" + name, std::string(5000, 'f'));
    // A sidecar whose picture never came: gone once old, kept while fresh.
    Write(root + "/pictures/00000000000000f0.txt", "s\np\nq\n");
    SetTime(root + "/pictures/00000000000000f0.txt", Seconds(Now()) - 2 * 3600);
    Write(root + "/pictures/00000000000000f1.txt", "s\np\nq\n");
    // A download whose writer died, and one whose writer is alive.
    Write(root + "/tmp/1-1.part", "dead");
    Write(root + "/tmp/2-2.part", "alive");
    const int alive = open((root + "/tmp/2-2.part").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_EQ(flock(alive, LOCK_EX | LOCK_NB), 0);

    store.Trim(c.budget, c.keep);
    close(alive);

    std::set<std::string> expected(foreign.begin(), foreign.end());
    expected.insert({"pictures/00000000000000f1.txt", "tmp/2-2.part", "lock"});
    for (const std::string& k : c.kept) {
      expected.insert("pictures/00000000000000" + std::string(2 - k.size(), '0') + k + ".jpg");
      expected.insert("pictures/00000000000000" + std::string(2 - k.size(), '0') + k + ".txt");
    }
    EXPECT_EQ(Files(root), expected);
  }
}

TEST(WebCache, APictureIsFoundOnlyWhenWholeAndItsOwn) {
  TempFolder folder;
  const std::string root = folder.path() + "/cache";
  ASSERT_TRUE(OpenCache(root));
  PictureStore store(root);
  const std::string url = "https://img.example/a.jpg";
  EXPECT_FALSE(store.Find(url));

  const std::string bytes = "the picture's bytes";
  std::optional<TempFile> temp = store.LockPicture(CacheKey(url));
  ASSERT_TRUE(temp);
  ASSERT_EQ(write(temp->fd(), bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  const CachedPicture entry{CacheKey(url), "https://feed.example/", url, "https://site.example/a", std::nullopt};
  ASSERT_TRUE(store.Store(*temp, entry));
  const std::optional<CachedPicture> found = store.Find(url);
  ASSERT_TRUE(found);
  EXPECT_EQ(found->page, entry.page);
  EXPECT_EQ(found->source, entry.source);
  EXPECT_EQ(found->fingerprint, FingerprintOf(bytes)) << "the sidecar records the length and checksum";
  struct stat info;
  ASSERT_EQ(stat(store.PicturePath(entry.key).c_str(), &info), 0);
  EXPECT_EQ(info.st_mtim.tv_sec, 0) << "a stored picture is marked as never shown";
  EXPECT_TRUE(Files(root + "/tmp").empty()) << "the temporary file was moved, not copied";

  // Another URL whose key is the same (a hash collision) is not this one.
  Write(root + "/pictures/" + entry.key + ".txt", "s\nhttps://img.example/other.jpg\np\n");
  EXPECT_FALSE(store.Find(url));
  // A temporary file given up is removed with its lock.
  {
    std::optional<TempFile> abandoned = NewTempFile(root);
    ASSERT_TRUE(abandoned);
  }
  EXPECT_TRUE(Files(root + "/tmp").empty());
}

// What a sidecar holds, and what is made of one that holds something else.
TEST(WebCache, ASidecarIsReadOnlyWhenItIsOneOfTheLibrarys) {
  const std::string key = "00000000000000aa";
  const struct {
    const char* what;
    std::string text;
    bool read;
    bool fingerprint;
  } cases[] = {
      {"with length and checksum", "s\np\nq\n19\nxxh3:00000000000000ff\n", true, true},
      {"from before checksums", "s\np\nq\n", true, false},
      {"a checksum of another kind", "s\np\nq\n19\nmd5:00000000000000ff\n", false, false},
      {"a length that is no number", "s\np\nq\nlots\nxxh3:00000000000000ff\n", false, false},
      {"a checksum cut short", "s\np\nq\n19\nxxh3:00ff\n", false, false},
      {"four lines", "s\np\nq\n19\n", false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempFolder folder;
    const std::string root = folder.path() + "/cache";
    ASSERT_TRUE(OpenCache(root));
    Write(root + "/pictures/" + key + ".txt", c.text);
    const std::optional<CachedPicture> sidecar = PictureStore(root).Sidecar(key);
    ASSERT_EQ(sidecar.has_value(), c.read);
    if (!sidecar) continue;
    EXPECT_EQ(sidecar->picture, "p");
    EXPECT_EQ(sidecar->fingerprint.has_value(), c.fingerprint);
    if (c.fingerprint) {
      EXPECT_EQ(*sidecar->fingerprint, (Fingerprint{19, 0xff}));
    }
  }
}

// A temporary file is named as RemoveDeadParts looks for (*.part) and stays
// while its writer holds it, whatever its size; a writer that died leaves it
// to the next process. A picture's own temporary file (tmp/KEY.part) is also
// its lock: one process at a time downloads it.
TEST(WebCache, ATemporaryFileOutlivesOnlyItsWriter) {
  TempFolder folder;
  const std::string root = folder.path() + "/cache";
  ASSERT_TRUE(OpenCache(root));
  const std::string key = "00000000000000aa";
  std::optional<TempFile> alive = NewTempFile(root);
  ASSERT_TRUE(alive);
  const pid_t writer = fork();
  ASSERT_GE(writer, 0);
  if (writer == 0) {
    // Dies without removing its files: an empty one, a written one and a
    // picture's.
    std::optional<TempFile> empty = NewTempFile(root), written = NewTempFile(root), picture = LockedPart(root, key);
    const bool wrote = written && write(written->fd(), "bytes", 5) == 5 && picture && write(picture->fd(), "half", 4) == 4;
    _exit(empty && wrote ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(writer, &status, 0), writer);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  const std::set<std::string> all = Files(root + "/tmp");
  ASSERT_EQ(all.size(), 4u);
  for (const std::string& name : all) EXPECT_TRUE(name.ends_with(".part")) << name;

  std::optional<TempFile> picture = LockedPart(root, key);
  ASSERT_TRUE(picture) << "the dead writer's lock is free";
  struct stat info;
  ASSERT_EQ(fstat(picture->fd(), &info), 0);
  EXPECT_EQ(info.st_size, 0) << "what the dead writer left is cut away";
  EXPECT_FALSE(LockedPart(root, key)) << "taken while held";
  RemoveDeadParts(root);
  EXPECT_EQ(Files(root + "/tmp").size(), 2u) << "the held ones stay";
  alive.reset();
  picture.reset();
  EXPECT_TRUE(Files(root + "/tmp").empty());
  EXPECT_TRUE(LockedPart(root, key));
}

TEST(WebCache, AListingIsReadAsItGrowsAndAfreshWhenReplaced) {
  TempFolder folder;
  ASSERT_TRUE(OpenCache(folder.path() + "/cache"));
  SourceFiles files(folder.path() + "/cache");
  using Items = std::vector<PictureLink>;
  SourceFiles::Position position;
  EXPECT_EQ(files.ReadItems("s", position, 100), Items{});
  ASSERT_TRUE(files.AppendItems("s", "p1\tq1\np2\tq2\n"));
  EXPECT_EQ(files.ReadItems("s", position, 100), (Items{{"p1", "q1"}, {"p2", "q2"}}));
  // A line still being written is left for the next read.
  ASSERT_TRUE(files.AppendItems("s", "p3\tq3\np4\tq"));
  EXPECT_EQ(files.ReadItems("s", position, 100), (Items{{"p3", "q3"}}));
  ASSERT_TRUE(files.AppendItems("s", "4\nno tab\np5\tq5\np6\tq6\n"));
  EXPECT_EQ(files.ReadItems("s", position, 2), (Items{{"p4", "q4"}, {"p5", "q5"}}));
  EXPECT_EQ(files.ReadItems("s", position, 100), (Items{{"p6", "q6"}}));
  ASSERT_TRUE(files.ReplaceItems("s", "n1\tm1\n"));
  EXPECT_EQ(files.ReadItems("s", position, 100), (Items{{"n1", "m1"}}));
  EXPECT_EQ(files.ReadItems("s", position, 100), Items{});
  // Replaced twice between reads, the second time by a longer listing: ext4
  // gives the second file the inode number the last one read had, were that
  // one let go. It is read from its start all the same.
  ASSERT_TRUE(files.ReplaceItems("s", "r1\tm1\n"));
  ASSERT_TRUE(files.ReplaceItems("s", "x1\ty1\nx2\ty2\n"));
  EXPECT_EQ(files.ReadItems("s", position, 100), (Items{{"x1", "y1"}, {"x2", "y2"}}));
}

TEST(WebCache, OneProcessAtATimeReadsASource) {
  TempFolder folder;
  ASSERT_TRUE(OpenCache(folder.path() + "/cache"));
  SourceFiles files(folder.path() + "/cache");
  std::optional<FileDescriptor> first = files.TryLockSource("s");
  ASSERT_TRUE(first);
  // flock locks belong to the open file: a second open is what another
  // process would do.
  EXPECT_FALSE(files.TryLockSource("s"));
  EXPECT_TRUE(files.TryLockSource("t"));
  first.reset();
  EXPECT_TRUE(files.TryLockSource("s"));
}

}  // namespace
