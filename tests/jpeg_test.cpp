// TJPEGImage against libjpeg's own djpeg on pictures made here, plus the
// load-time guards and the error paths of the first draw.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "exception.h"
#include "jpeg.h"
#include "jpeg_encode.h"
#include "jpeg_parallel.h"
#include "memstream.h"

#include <jerror.h>

extern char** environ;

namespace {

using Bytes = std::vector<std::uint8_t>;

void Load(TJPEGImage& picture, const Bytes& bytes) {
  TMemoryStream stream;
  stream.Write(bytes.data(), std::int32_t(bytes.size()));
  stream.SetPosition(0);
  picture.LoadFromStream(stream);
}

int LoadError(const Bytes& bytes) {
  TJPEGImage picture;
  try {
    Load(picture, bytes);
  } catch (const EJPEG& e) {
    return e.Code();
  }
  return 0;
}

class TTempFile {
 public:
  TTempFile() {
    char name[] = "/tmp/jpeg_test_XXXXXX";
    const int fd = mkstemp(name);
    if (fd >= 0) close(fd);
    path_ = name;
  }
  ~TTempFile() { unlink(path_.c_str()); }
  const std::string& Path() const { return path_; }

 private:
  std::string path_;
};

struct TNetpbm {
  int width = 0, height = 0, channels = 0;
  Bytes samples;
};

// Runs a tool (looked up on PATH, no shell) with its stderr silenced.
void RunTool(std::vector<std::string> args) {
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);  // its warnings
  pid_t pid = 0;
  int status = -1;
  const bool ran = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) == 0 &&
                   waitpid(pid, &status, 0) == pid;
  posix_spawn_file_actions_destroy(&actions);
  EXPECT_TRUE(ran && WIFEXITED(status)) << args[0] << " did not run";
}

TNetpbm ReadNetpbm(const std::string& path) {
  TNetpbm image;
  std::ifstream file(path, std::ios::binary);
  std::string magic;
  int maxval = 0;
  file >> magic >> image.width >> image.height >> maxval;
  file.get();
  image.channels = magic == "P6" ? 3 : magic == "P5" ? 1 : 0;
  EXPECT_EQ(maxval, 255);
  image.samples.assign(std::istreambuf_iterator<char>(file), {});
  EXPECT_EQ(image.samples.size(), std::size_t(image.width) * image.height * image.channels);
  return image;
}

void WriteBytes(const std::string& path, const Bytes& bytes) {
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

// Runs djpeg with the given options on the bytes and reads its PPM or PGM.
TNetpbm Djpeg(const Bytes& jpeg, std::vector<std::string> options) {
  TTempFile in, out;
  WriteBytes(in.Path(), jpeg);
  std::vector<std::string> args{"djpeg"};
  args.insert(args.end(), options.begin(), options.end());
  args.insert(args.end(), {"-outfile", out.Path(), in.Path()});
  RunTool(args);
  return ReadNetpbm(out.Path());
}

::testing::AssertionResult SamePixels(const TJPEGPixels& ours, const TNetpbm& theirs) {
  if (ours.width != theirs.width || ours.height != theirs.height)
    return ::testing::AssertionFailure() << "size " << ours.width << "x" << ours.height
                                         << " vs " << theirs.width << "x" << theirs.height;
  const std::uint8_t* sample = theirs.samples.data();
  for (int y = 0; y < ours.height; ++y) {
    const auto* row = reinterpret_cast<const std::uint32_t*>(
        reinterpret_cast<const std::uint8_t*>(ours.data) + y * ours.stride);
    for (int x = 0; x < ours.width; ++x, sample += theirs.channels) {
      const std::uint32_t pixel = row[x];
      const int r = pixel >> 16 & 0xff, g = pixel >> 8 & 0xff, b = pixel & 0xff;
      const bool same = theirs.channels == 3
                            ? r == sample[0] && g == sample[1] && b == sample[2]
                            : r == sample[0] && g == sample[0] && b == sample[0];
      if (!same || pixel >> 24 != 0xff)
        return ::testing::AssertionFailure()
               << "pixel (" << x << "," << y << ") is " << std::hex << pixel;
    }
  }
  return ::testing::AssertionSuccess();
}

// What the file's own header says, read with libjpeg, so that each case is
// known to take the path it is named for.
struct TStoredAs {
  int components;
  bool progressive;
};

TStoredAs StoredAs(const Bytes& jpeg) {
  jpeg_decompress_struct cinfo{};
  jpeg_error_mgr errors{};
  cinfo.err = jpeg_std_error(&errors);
  jpeg_create_decompress(&cinfo);
  jpeg_mem_src(&cinfo, jpeg.data(), jpeg.size());
  jpeg_read_header(&cinfo, TRUE);
  const TStoredAs stored{cinfo.num_components, cinfo.progressive_mode != 0};
  jpeg_destroy_decompress(&cinfo);
  return stored;
}

std::uint32_t PixelAt(const TJPEGPixels& pixels, int x, int y) {
  return reinterpret_cast<const std::uint32_t*>(
      reinterpret_cast<const std::uint8_t*>(pixels.data) + y * pixels.stride)[x];
}

// A picture as drawn: 0xAARRGGBB words, row by row.
struct TUpright {
  int width = 0, height = 0;
  std::vector<std::uint32_t> pixels;
  std::uint32_t At(int x, int y) const { return pixels[std::size_t(y) * width + x]; }
};

TUpright Copy(const TJPEGPixels& pixels) {
  TUpright copy{pixels.width, pixels.height, {}};
  for (int y = 0; y < pixels.height; ++y)
    for (int x = 0; x < pixels.width; ++x) copy.pixels.push_back(PixelAt(pixels, x, y));
  return copy;
}

::testing::AssertionResult SameUpright(const TJPEGPixels& ours, const TUpright& expected) {
  if (ours.width != expected.width || ours.height != expected.height)
    return ::testing::AssertionFailure() << "size " << ours.width << "x" << ours.height << " vs "
                                         << expected.width << "x" << expected.height;
  for (int y = 0; y < ours.height; ++y)
    for (int x = 0; x < ours.width; ++x)
      if (PixelAt(ours, x, y) != expected.At(x, y))
        return ::testing::AssertionFailure() << "pixel (" << x << "," << y << ") is " << std::hex
                                             << PixelAt(ours, x, y) << ", not " << expected.At(x, y);
  return ::testing::AssertionSuccess();
}

// The picture at width x height, each pixel the one under its centre.
TUpright Sampled(const TUpright& full, int width, int height) {
  TUpright out{width, height, {}};
  for (int y = 0; y < height; ++y) {
    const int sy = int((2LL * y + 1) * full.height / (2LL * height));
    for (int x = 0; x < width; ++x)
      out.pixels.push_back(full.At(int((2LL * x + 1) * full.width / (2LL * width)), sy));
  }
  return out;
}

// ---------------------------------------------------------------------------
// Decoding matches djpeg with the same settings, byte for byte.

struct TDecodeCase {
  const char* name;
  TJpegRecipe recipe;
  std::size_t keep_bytes;  // 0: the whole file; else the file cut short here
  int screen_depth;
  std::vector<std::string> djpeg_options;
  bool corrupt = false;  // bytes of the biggest scan's data changed
};

TJpegRecipe Recipe(auto&& change) {
  TJpegRecipe recipe;
  change(recipe);
  return recipe;
}

// Big enough (some 740 KB of scans) for its scans to be decoded by two
// threads.
TJpegRecipe BigProgressive(auto&& change) {
  return Recipe([&](TJpegRecipe& r) {
    r.width = 1600, r.height = 1200;
    r.progressive = true;
    change(r);
  });
}

// A script whose scans depend on each other across components and bands:
// a DC scan per component, first AC scans in two bands, refinements of each
// and an interleaved DC refinement.
std::vector<jpeg_scan_info> CrossedScanScript() {
  return {
      {1, {0}, 0, 0, 0, 1}, {1, {1}, 0, 0, 0, 1},  {1, {2}, 0, 0, 0, 1},     {1, {0}, 1, 5, 0, 2},
      {1, {2}, 1, 63, 0, 1}, {1, {1}, 1, 63, 0, 1}, {1, {0}, 6, 63, 0, 2},    {1, {0}, 1, 63, 2, 1},
      {3, {0, 1, 2}, 0, 0, 1, 0}, {1, {2}, 1, 63, 1, 0}, {1, {1}, 1, 63, 1, 0}, {1, {0}, 1, 63, 1, 0},
  };
}

// Each scan's entropy-coded data, from after its SOS segment to the next
// marker.
std::vector<std::pair<std::size_t, std::size_t>> ScanData(const Bytes& jpeg) {
  std::vector<std::pair<std::size_t, std::size_t>> scans;
  for (std::size_t at = 2; at + 4 <= jpeg.size() && jpeg[at] == 0xFF && jpeg[at + 1] != 0xD9;) {
    const std::size_t next = at + 2 + (std::size_t(jpeg[at + 2]) << 8 | jpeg[at + 3]);
    if (jpeg[at + 1] != 0xDA) {
      at = next;
      continue;
    }
    std::size_t end = next;
    while (end + 1 < jpeg.size() && !(jpeg[end] == 0xFF && jpeg[end + 1] != 0 && (jpeg[end + 1] & 0xF8) != 0xD0))
      ++end;
    scans.push_back({next, end});
    at = end;
  }
  return scans;
}

// The picture with bytes of its biggest scan's data changed, never into or
// out of a marker: the scan decodes to garbage with warnings, the picture's
// structure stays.
Bytes Corrupted(Bytes jpeg) {
  const auto scans = ScanData(jpeg);
  const auto biggest = *std::max_element(scans.begin(), scans.end(), [](const auto& a, const auto& b) {
    return a.second - a.first < b.second - b.first;
  });
  for (std::size_t i = biggest.first + 1000; i + 1000 < biggest.second; i += 997) {
    if (jpeg[i] == 0xFF || jpeg[i - 1] == 0xFF) continue;
    const std::uint8_t changed = jpeg[i] ^ 0x5A;
    if (changed != 0xFF) jpeg[i] = changed;
  }
  return jpeg;
}

const std::vector<std::string> kColour{"-dct", "int"};
const std::vector<std::string> kGray{"-dct", "int", "-grayscale", "-colors",
                                     "236", "-dither", "fs"};
const std::vector<std::string> kPalette{"-dct", "int", "-colors", "236", "-dither", "fs"};

const TDecodeCase kDecodeCases[] = {
    {"Baseline420", TJpegRecipe{}, 0, 24, kColour},
    {"Baseline444", Recipe([](auto& r) { r.h_sampling = r.v_sampling = 1; }), 0, 24, kColour},
    {"Baseline422", Recipe([](auto& r) { r.v_sampling = 1; }), 0, 24, kColour},
    {"Progressive", Recipe([](auto& r) { r.progressive = true; }), 0, 24, kColour},
    {"RestartMarkers", Recipe([](auto& r) { r.restart_interval = 3; }), 0, 24, kColour},
    {"Grayscale", Recipe([](auto& r) { r.input = r.encoded = JCS_GRAYSCALE; }), 0, 24, kGray},
    {"GrayscaleProgressive",
     Recipe([](auto& r) {
       r.input = r.encoded = JCS_GRAYSCALE;
       r.progressive = true;
     }),
     0, 24, kGray},
    {"HundredScans",
     Recipe([](auto& r) {
       r.input = r.encoded = JCS_GRAYSCALE;
       r.scans = GrayScanScript(TJPEGImage::kMaxScans);
       r.restart_interval = 2;
     }),
     0, 24, kGray},
    {"CutShort", Recipe([](auto& r) { r.width = 320, r.height = 240; }), 9000, 24, kColour},
    {"ProgressiveCutShort",
     Recipe([](auto& r) {
       r.width = 320, r.height = 240;
       r.progressive = true;
     }),
     9000, 24, kColour},
    // Big enough for the huge-page paths of both the pixels and the coefficients.
    {"LargeProgressive",
     Recipe([](auto& r) {
       r.width = 1200, r.height = 900;
       r.progressive = true;
     }),
     0, 24, kColour},
    {"ColourOn8BitScreen", TJpegRecipe{}, 0, 8, kPalette},
    {"GrayscaleOn8BitScreen", Recipe([](auto& r) { r.input = r.encoded = JCS_GRAYSCALE; }), 0, 8,
     kGray},
    // Scans decoded by two threads (SharedScans below says these are shared).
    {"SharedScans", BigProgressive([](auto&) {}), 0, 24, kColour},
    {"SharedScans422", BigProgressive([](auto& r) { r.v_sampling = 1; }), 0, 24, kColour},
    {"SharedScansWithRestarts", BigProgressive([](auto& r) { r.restart_interval = 5; }), 0, 24, kColour},
    {"SharedScansCrossed", BigProgressive([](auto& r) { r.scans = CrossedScanScript(); }), 0, 24, kColour},
    {"SharedScansGrayscale",
     BigProgressive([](auto& r) {
       r.input = r.encoded = JCS_GRAYSCALE;
       r.width = 2400, r.height = 1800;
     }),
     0, 24, kGray},
    {"SharedScansOn8BitScreen", BigProgressive([](auto&) {}), 0, 8, kPalette},
    {"SharedScansCorrupt", BigProgressive([](auto&) {}), 0, 24, kColour, true},
};

void PrintTo(const TDecodeCase& c, std::ostream* out) { *out << c.name; }

class DecodeMatchesDjpeg : public ::testing::TestWithParam<TDecodeCase> {};

TEST_P(DecodeMatchesDjpeg, PixelForPixel) {
  const TDecodeCase& c = GetParam();
  Bytes jpeg = EncodeJpeg(c.recipe);
  if (c.keep_bytes) {
    ASSERT_LT(c.keep_bytes, jpeg.size() * 3 / 4) << "not cut short enough to matter";
    jpeg.resize(c.keep_bytes);
  }
  if (c.corrupt) jpeg = Corrupted(jpeg);

  TJPEGImage picture;
  testing::internal::CaptureStderr();
  Load(picture, jpeg);
  const TJPEGPixels& pixels = picture.Pixels(c.screen_depth);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << "libjpeg's messages must stay quiet";

  EXPECT_EQ(picture.Width(), c.recipe.width);
  EXPECT_EQ(picture.Height(), c.recipe.height);
  const TStoredAs stored = StoredAs(jpeg);
  EXPECT_EQ(stored.components == 1, c.recipe.encoded == JCS_GRAYSCALE);
  EXPECT_EQ(stored.progressive, c.recipe.progressive || !c.recipe.scans.empty());
  EXPECT_TRUE(SamePixels(pixels, Djpeg(jpeg, c.djpeg_options)));
}

INSTANTIATE_TEST_SUITE_P(Jpeg, DecodeMatchesDjpeg, ::testing::ValuesIn(kDecodeCases),
                         [](const auto& info) { return std::string(info.param.name); });

Bytes Inserted(Bytes jpeg, std::size_t at, std::initializer_list<std::uint8_t> bytes) {
  jpeg.insert(jpeg.begin() + std::ptrdiff_t(at), bytes);
  return jpeg;
}

// Two threads take a picture's scans only where one decoder would read
// them the same way whichever thread reads which: a clean progressive
// picture, Huffman coded, its quantization tables fixed before the first
// scan and nothing left for block smoothing at the end.
TEST(SharedScans, OnlyWhatOneDecoderReadsTheSameWay) {
  const Bytes big = EncodeJpeg(BigProgressive([](auto&) {}));
  const std::size_t after_first_scan = ScanData(big).front().second;
  // libjpeg writes each scan's Huffman tables before it.
  ASSERT_EQ(big[after_first_scan + 1], 0xC4);
  const std::size_t after_tables = after_first_scan + 2 + (big[after_first_scan + 2] << 8 | big[after_first_scan + 3]);
  const std::size_t dqt = FindSegment(big, 0xDB);
  ASSERT_NE(dqt, std::size_t(-1));
  Bytes dqt_segment(big.begin() + std::ptrdiff_t(dqt), big.begin() + std::ptrdiff_t(dqt + 2 + (big[dqt + 2] << 8 | big[dqt + 3])));
  Bytes table_between_scans = big;
  table_between_scans.insert(table_between_scans.begin() + std::ptrdiff_t(after_first_scan), dqt_segment.begin(),
                             dqt_segment.end());
  struct Case {
    const char* name;
    Bytes jpeg;
    bool shared;
  };
  const Case cases[] = {
      {"progressive", big, true},
      {"with restart markers", EncodeJpeg(BigProgressive([](auto& r) { r.restart_interval = 5; })), true},
      {"crossed scans", EncodeJpeg(BigProgressive([](auto& r) { r.scans = CrossedScanScript(); })), true},
      {"corrupt entropy-coded data", Corrupted(big), true},
      {"baseline", EncodeJpeg(BigProgressive([](auto& r) { r.progressive = false; })), false},
      {"small", EncodeJpeg(Recipe([](auto& r) { r.progressive = true; })), false},
      {"cut short", Bytes(big.begin(), big.begin() + std::ptrdiff_t(big.size() * 9 / 10)), false},
      // Junk right after a scan's data looks like more of it, to libjpeg too.
      {"junk after a scan's data", Inserted(big, after_first_scan, {0x12, 0x34, 0x56}), true},
      {"junk between segments", Inserted(big, after_tables, {0x12, 0x34, 0x56}), false},
      {"fill bytes before a marker", Inserted(big, after_first_scan, {0xFF}), false},
      {"quantization table between scans", table_between_scans, false},
      {"AC bits never refined: blocks smoothed",
       EncodeJpeg(BigProgressive([](auto& r) {
         r.scans = {{3, {0, 1, 2}, 0, 0, 0, 0}, {1, {0}, 1, 63, 0, 1}, {1, {1}, 1, 63, 0, 1}, {1, {2}, 1, 63, 0, 1}};
       })),
       false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(TSharedScans::For(c.jpeg.data(), c.jpeg.size()) != nullptr, c.shared) << c.name << ", " << c.jpeg.size()
                                                                                    << " bytes";
}

// Read ahead before the drawn size is known, a picture gives the pixels of a
// decode done in one go, at whatever size and depth it is then drawn.
TEST(JpegDecode, ReadAheadGivesThePixelsOfADecodeInOneGo) {
  const Bytes progressive = EncodeJpeg(BigProgressive([](auto&) {}));
  const Bytes baseline = EncodeJpeg(TJpegRecipe{});
  struct Case {
    const char* name;
    const Bytes& jpeg;
    int depth, width, height;  // drawn at, after reading ahead for 24 bits
  };
  const Case cases[] = {
      {"progressive, drawn smaller", progressive, 24, 400, 300},
      {"progressive, at natural size", progressive, 24, 0, 0},
      {"progressive, on an 8-bit screen after all", progressive, 8, 400, 300},
      {"baseline", baseline, 24, 60, 40},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TJPEGImage reference, prepared, drawn;
    Load(reference, c.jpeg);
    const TUpright expected = Copy(reference.Pixels(c.depth, c.width, c.height));
    Load(prepared, c.jpeg);
    prepared.ReadAhead(24);
    prepared.Prepare(c.depth, c.width, c.height);
    EXPECT_TRUE(SameUpright(prepared.Pixels(c.depth, c.width, c.height), expected));
    Load(drawn, c.jpeg);
    drawn.ReadAhead(24);
    EXPECT_TRUE(SameUpright(drawn.Pixels(c.depth, c.width, c.height), expected)) << "read ahead, then drawn";
  }
}

// ---------------------------------------------------------------------------
// Loading: what is refused at once, and what must not be mistaken for it.

Bytes WithFrameSize(Bytes jpeg, int width, int height) {
  const std::size_t sof = FindSegment(jpeg, 0xC0);
  jpeg[sof + 5] = std::uint8_t(height >> 8), jpeg[sof + 6] = std::uint8_t(height);
  jpeg[sof + 7] = std::uint8_t(width >> 8), jpeg[sof + 8] = std::uint8_t(width);
  return jpeg;
}

Bytes GrayWithScans(int count) {
  return EncodeJpeg(Recipe([&](auto& r) {
    r.input = r.encoded = JCS_GRAYSCALE;
    r.width = 64, r.height = 48;
    r.scans = GrayScanScript(count);
    r.restart_interval = 1;  // plenty of RSTn and stuffed bytes between the SOS markers
  }));
}

Bytes Small() { return EncodeJpeg(Recipe([](auto& r) { r.width = 8, r.height = 8; })); }

struct TLoadCase {
  const char* name;
  Bytes bytes;
  int error;  // libjpeg's code, or 0 when the picture loads
};

TEST(JpegLoad, RefusesWhatCannotBeShownAndNothingElse) {
  Bytes sos_lookalikes;
  for (int i = 0; i < 2 * TJPEGImage::kMaxScans; ++i)
    sos_lookalikes.insert(sos_lookalikes.end(), {0xFF, 0xDA, 0, 2});
  Bytes junk_after_end = Small();
  junk_after_end.insert(junk_after_end.end(), {0, 0});
  junk_after_end.insert(junk_after_end.end(), sos_lookalikes.begin(), sos_lookalikes.end());

  const TLoadCase cases[] = {
      {"not a JPEG", {'G', 'I', 'F', '8', '9', 'a', 1, 0, 1, 0}, JERR_NO_SOI},
      {"only the start marker", {0xFF, 0xD8}, JERR_NO_IMAGE},
      // A few hundred bytes declaring 4 gigapixels: refused from the header alone.
      {"65500x65500", WithFrameSize(Small(), 65500, 65500), JERR_IMAGE_TOO_BIG},
      {"one pixel over the budget", WithFrameSize(Small(), 16384, 16385), JERR_IMAGE_TOO_BIG},
      {"exactly the pixel budget", WithFrameSize(Small(), 16384, 16384), 0},
      {"exactly the scan budget", GrayWithScans(TJPEGImage::kMaxScans), 0},
      {"one scan over the budget", GrayWithScans(TJPEGImage::kMaxScans + 1), JERR_BAD_SCAN_SCRIPT},
      {"5000 scans", RepeatLastScan(GrayWithScans(128), 4872), JERR_BAD_SCAN_SCRIPT},
      {"SOS look-alikes in a comment",
       EncodeJpeg(Recipe([&](auto& r) {
         r.comment.assign(sos_lookalikes.begin(), sos_lookalikes.end());
       })),
       0},
      {"SOS look-alikes after the end", junk_after_end, 0},
  };
  for (const TLoadCase& c : cases) {
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(LoadError(c.bytes), c.error) << c.name;
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1)) << c.name;
  }
}

TEST(JpegLoad, TakesItsOwnCopyFromTheStreamPosition) {
  const Bytes jpeg = EncodeJpeg(TJpegRecipe{});
  TJPEGImage reference;
  Load(reference, jpeg);

  auto stream = std::make_unique<TMemoryStream>();
  const Bytes prefix(100, 0xFF);
  stream->Write(prefix.data(), std::int32_t(prefix.size()));
  stream->Write(jpeg.data(), std::int32_t(jpeg.size()));
  stream->SetPosition(prefix.size());
  TJPEGImage picture;
  picture.LoadFromStream(*stream);
  const Bytes zeros(jpeg.size(), 0);  // the stream's bytes change, then go away
  stream->SetPosition(prefix.size());
  stream->Write(zeros.data(), std::int32_t(zeros.size()));
  stream.reset();

  const TJPEGPixels& ours = picture.Pixels();
  const TJPEGPixels& expected = reference.Pixels();
  ASSERT_EQ(ours.width, expected.width);
  EXPECT_EQ(0, std::memcmp(ours.data, expected.data, std::size_t(ours.stride) * ours.height));
}

TEST(JpegLoad, ZeroBytesMakeAnEmptyPictureThatFailsOnceWhenDrawn) {
  TJPEGImage picture;
  Load(picture, EncodeJpeg(TJpegRecipe{}));
  Load(picture, {});  // replaces the picture loaded before
  EXPECT_TRUE(picture.Empty());
  EXPECT_EQ(picture.Width(), 0);
  EXPECT_EQ(picture.Height(), 0);
  try {
    picture.Pixels();
    ADD_FAILURE() << "drawing an empty picture must fail";
  } catch (const EJPEG& e) {
    EXPECT_EQ(e.Code(), JERR_INPUT_EMPTY);
  }
  EXPECT_EQ(picture.Pixels().data, nullptr);
}

// ---------------------------------------------------------------------------
// Decoding beyond djpeg's reach: CMYK, errors, sharing.

TEST(JpegDecode, CmykAndYcckShowAsRgb) {
  // Adobe's inverted CMYK (255 = no ink) in four flat 16x16 quadrants.
  struct TQuadrant {
    std::uint8_t c, m, y, k;
    std::uint32_t rgb;
  };
  const TQuadrant quadrants[] = {
      {0xff, 0x00, 0x00, 0xff, 0xffff0000},  // magenta + yellow ink: red
      {0x00, 0x00, 0xff, 0xff, 0xff0000ff},  // cyan + magenta ink: blue
      {0xff, 0xff, 0xff, 0x00, 0xff000000},  // black ink only
      {0xff, 0xff, 0xff, 0xff, 0xffffffff},  // no ink
  };
  Bytes samples(32 * 32 * 4);
  for (int y = 0; y < 32; ++y)
    for (int x = 0; x < 32; ++x) {
      const TQuadrant& q = quadrants[y / 16 * 2 + x / 16];
      std::uint8_t* s = &samples[(y * 32 + x) * 4];
      s[0] = q.c, s[1] = q.m, s[2] = q.y, s[3] = q.k;
    }
  for (const J_COLOR_SPACE encoded : {JCS_CMYK, JCS_YCCK}) {
    for (const int depth : {24, 8}) {
      TJPEGImage picture;
      Load(picture, EncodeJpeg(Recipe([&](auto& r) {
             r.width = r.height = 32;
             r.input = JCS_CMYK, r.encoded = encoded;
             r.h_sampling = r.v_sampling = 1;
             r.quality = 100;
             r.samples = samples;
           })));
      const TJPEGPixels& pixels = picture.Pixels(depth);
      for (int i = 0; i < 4; ++i) {
        const std::uint32_t pixel = PixelAt(pixels, i % 2 * 16 + 8, i / 2 * 16 + 8);
        for (int shift : {0, 8, 16, 24}) {
          const int got = pixel >> shift & 0xff, want = quadrants[i].rgb >> shift & 0xff;
          EXPECT_NEAR(got, want, 3) << "colour space " << encoded << ", depth " << depth
                                    << ", quadrant " << i << ", pixel " << std::hex << pixel;
        }
      }
    }
  }
}

// The last scan of a progressive picture ends its band past coefficient 63:
// libjpeg gives up there, after the header has loaded fine.
Bytes BadLastScan(int orientation = 1) {
  Bytes jpeg = EncodeJpeg(Recipe([&](auto& r) {
    r.progressive = true;
    if (orientation != 1) r.exif = ExifOrientation(orientation);
  }));
  std::size_t sos = jpeg.size() - 2;
  while (!(jpeg[sos] == 0xFF && jpeg[sos + 1] == 0xDA)) --sos;
  jpeg[sos + 4 + 1 + 2 * jpeg[sos + 4] + 1] = 64;  // Se
  return jpeg;
}

TEST(JpegDecode, FatalErrorRaisesOnceThenShowsWhatThereIs) {
  // Upright, and turned so that the target fills column by column.
  for (const int orientation : {1, 7}) {
    SCOPED_TRACE(orientation);
    TJPEGImage picture;
    Load(picture, BadLastScan(orientation));
    try {
      picture.Pixels();
      ADD_FAILURE() << "the first draw must report the error";
    } catch (const EJPEG& e) {
      EXPECT_EQ(e.Code(), JERR_BAD_PROGRESSION);
    }
    const TJPEGPixels& pixels = picture.Pixels();
    ASSERT_NE(pixels.data, nullptr);
    EXPECT_EQ(pixels.width, picture.Width());
    EXPECT_EQ(pixels.height, picture.Height());
    // Progressive output starts after the last scan, so nothing was decoded.
    for (int y = 0; y < pixels.height; ++y)
      for (int x = 0; x < pixels.width; ++x)
        ASSERT_EQ(PixelAt(pixels, x, y), 0xff000000u) << x << "," << y;
  }
}

TEST(JpegDecode, AssignSharesThePictureAndItsPixels) {
  const Bytes jpeg = EncodeJpeg(TJpegRecipe{});
  TJPEGImage other;
  Load(other, EncodeJpeg(Recipe([](auto& r) { r.width = r.height = 16; })));
  other.Pixels();  // decoded pixels of the picture assigned over

  TJPEGImage reference;
  Load(reference, jpeg);
  const TJPEGPixels& expected = reference.Pixels();

  auto source = std::make_unique<TJPEGImage>();
  Load(*source, jpeg);
  const std::uint32_t* decoded = source->Pixels().data;
  other.Assign(*source);
  source.reset();

  EXPECT_EQ(other.Width(), 181);
  EXPECT_EQ(other.Height(), 97);
  const TJPEGPixels& pixels = other.Pixels();
  ASSERT_EQ(pixels.width, 181);
  ASSERT_EQ(pixels.height, 97);
  EXPECT_EQ(pixels.data, decoded) << "decoded again instead of shared";
  EXPECT_EQ(0, std::memcmp(pixels.data, expected.data, expected.stride * expected.height));

  TJPEGImage empty;
  other.Assign(empty);
  EXPECT_TRUE(other.Empty());
  EXPECT_EQ(other.Width(), 0);
}

// What the worker prepares is what the first draw of a copy shows, at that
// size and depth only; an error met while preparing waits for each copy's
// first draw.
TEST(JpegDecode, PreparedPixelsServeTheFirstDrawOfACopy) {
  struct Case {
    const char* name;
    int depth, width, height;  // prepared
  };
  const Case cases[] = {
      {"scaled", 24, 60, 40},
      {"natural size", 24, 181, 97},
      {"8-bit screen", 8, 100, 33},
      {"no size asked for", 24, 0, 0},
  };
  const Bytes jpeg = EncodeJpeg(TJpegRecipe{});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TJPEGImage reference, prepared, copy;
    Load(reference, jpeg);
    Load(prepared, jpeg);
    prepared.Prepare(c.depth, c.width, c.height);
    copy.Assign(prepared);
    const TJPEGPixels& expected = reference.Pixels(c.depth, c.width, c.height);
    const TJPEGPixels& shown = copy.Pixels(c.depth, c.width, c.height);
    ASSERT_EQ(shown.width, expected.width);
    ASSERT_EQ(shown.height, expected.height);
    EXPECT_EQ(shown.data, prepared.Pixels(c.depth, c.width, c.height).data) << "not the prepared pixels";
    EXPECT_EQ(0, std::memcmp(shown.data, expected.data, expected.stride * expected.height));
    // Another size is decoded anew, and right.
    const TJPEGPixels& other = copy.Pixels(c.depth, 30, 20);
    EXPECT_NE(other.data, shown.data);
    EXPECT_EQ(PixelAt(other, 29, 19), PixelAt(reference.Pixels(c.depth, 30, 20), 29, 19));
  }

  TJPEGImage broken, first, second;
  Load(broken, BadLastScan());
  EXPECT_NO_THROW(broken.Prepare(24, 50, 20));
  first.Assign(broken);
  second.Assign(broken);
  for (TJPEGImage* picture : {&first, &second}) {
    EXPECT_THROW(picture->Pixels(24, 50, 20), EJPEG);
    EXPECT_EQ(PixelAt(picture->Pixels(24, 50, 20), 49, 19), 0xff000000u) << "the undecoded rest is black";
  }
}

// A picture on the screen keeps only its pixels; one whose decode failed,
// or that was never decoded, keeps its bytes to decode from. Without its
// bytes it still gives every size asked for, sampled from what it kept.
TEST(JpegDecode, KeepOnlyPixelsLetsTheBytesGoOnlyWhenThePixelsAreWhole) {
  TJPEGImage shown;
  Load(shown, EncodeJpeg(TJpegRecipe{}));
  shown.KeepOnlyPixels();  // nothing decoded yet: keeps its bytes
  const std::uint32_t* kept_data = shown.Pixels(24, 60, 40).data;
  const TUpright kept = Copy(shown.Pixels(24, 60, 40));
  shown.KeepOnlyPixels();
  EXPECT_FALSE(shown.Empty());
  EXPECT_EQ(shown.Width(), 181);
  EXPECT_EQ(shown.Height(), 97);
  TJPEGImage copy;
  copy.Assign(shown);
  for (TJPEGImage* picture : {&shown, &copy}) {
    EXPECT_EQ(picture->Pixels(24, 60, 40).data, kept_data) << "the kept pixels themselves";
    // Its colours stay those it was decoded with, whatever the depth.
    EXPECT_TRUE(SameUpright(picture->Pixels(8, 90, 90), Sampled(kept, 90, 90)));
    EXPECT_TRUE(SameUpright(picture->Pixels(24), Sampled(kept, 181, 97)));
    EXPECT_EQ(picture->Pixels(24, 60, 40).data, kept_data) << "the kept pixels, not a sample of a sample";
  }

  TJPEGImage broken;
  Load(broken, BadLastScan());
  EXPECT_THROW(broken.Pixels(24, 50, 20), EJPEG);
  broken.KeepOnlyPixels();
  EXPECT_EQ(broken.Pixels(24, 70, 30).width, 70) << "a failed picture must keep its bytes";
}

// A preparation that runs out of memory leaves the picture as it was: one
// with its bytes decodes when drawn, one on the screen draws what it kept.
TEST(JpegDecode, PreparingOutOfMemoryLeavesThePictureDrawable) {
  // No machine maps the 2^62 bytes of pixels this size needs.
  constexpr int kHuge = 1 << 30;
  for (const bool kept_only : {false, true}) {
    SCOPED_TRACE(kept_only ? "kept only its pixels" : "has its bytes");
    TJPEGImage reference, picture;
    Load(reference, EncodeJpeg(TJpegRecipe{}));
    Load(picture, EncodeJpeg(TJpegRecipe{}));
    const TUpright expected = Copy(reference.Pixels(24, 60, 40));
    picture.Pixels(24, 60, 40);
    if (kept_only) picture.KeepOnlyPixels();
    picture.Prepare(24, kHuge, kHuge);
    EXPECT_TRUE(SameUpright(picture.Pixels(24, 60, 40), expected));
    EXPECT_THROW(picture.Pixels(24, kHuge, kHuge), EOutOfResources);
    const TJPEGPixels& none = picture.Pixels(24, kHuge, kHuge);
    EXPECT_EQ(none.data, nullptr);
    EXPECT_EQ(none.width, kHuge) << "raised once, then nothing to draw at that size";
    EXPECT_TRUE(SameUpright(picture.Pixels(24, 60, 40), expected));
  }
}

// Decoding to the drawn size keeps exactly the full-size pixels under each
// target pixel's centre, for every output path.
TEST(JpegDecode, ScaledDecodeDropsAndRepeatsFullSizePixels) {
  struct Case {
    const char* name;
    TJpegRecipe recipe;
    int depth, width, height;
  };
  const Case cases[] = {
      {"colour, smaller", TJpegRecipe{}, 24, 60, 40},
      {"colour, larger", TJpegRecipe{}, 24, 400, 301},
      {"colour, wider only", TJpegRecipe{}, 24, 362, 97},
      {"grayscale", Recipe([](auto& r) { r.input = r.encoded = JCS_GRAYSCALE; }), 24, 90, 200},
      {"cmyk", Recipe([](auto& r) {
         r.input = r.encoded = JCS_CMYK;
         r.h_sampling = r.v_sampling = 1;
       }),
       24, 50, 50},
      {"8-bit screen", TJpegRecipe{}, 8, 100, 33},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes jpeg = EncodeJpeg(c.recipe);
    TJPEGImage full, scaled;
    Load(full, jpeg);
    Load(scaled, jpeg);
    const TJPEGPixels& big = full.Pixels(c.depth);
    const TJPEGPixels& small = scaled.Pixels(c.depth, c.width, c.height);
    ASSERT_EQ(small.width, c.width);
    ASSERT_EQ(small.height, c.height);
    int wrong = 0;
    for (int y = 0; y < c.height; ++y) {
      const int sy = static_cast<int>((2LL * y + 1) * big.height / (2LL * c.height));
      for (int x = 0; x < c.width; ++x) {
        const int sx = static_cast<int>((2LL * x + 1) * big.width / (2LL * c.width));
        wrong += PixelAt(small, x, y) != PixelAt(big, sx, sy);
      }
    }
    EXPECT_EQ(wrong, 0);
    // The natural size is the full-size decode itself.
    EXPECT_EQ(scaled.Pixels(c.depth, big.width, big.height).width, big.width);
  }
}

TEST(JpegDecode, ScaledDecodeOfABrokenPictureRaisesOnceAcrossSizes) {
  TJPEGImage picture;
  Load(picture, BadLastScan());
  EXPECT_THROW(picture.Pixels(24, 50, 20), EJPEG);
  const TJPEGPixels& same = picture.Pixels(24, 50, 20);
  EXPECT_EQ(same.width, 50);
  EXPECT_EQ(PixelAt(same, 49, 19), 0xff000000u);
  EXPECT_NO_THROW(picture.Pixels(24, 70, 30));
}

TEST(JpegLoad, AStreamAboutToGoHandsItsBytesOver) {
  const Bytes jpeg = EncodeJpeg(TJpegRecipe{});
  TMemoryStream stream;
  stream.Write(jpeg.data(), std::int32_t(jpeg.size()));
  stream.SetPosition(0);
  TJPEGImage taken, copied;
  taken.LoadFromStream(std::move(stream));
  EXPECT_EQ(stream.Size(), 0u);
  EXPECT_EQ(taken.Width(), 181);
  Load(copied, jpeg);
  const TJPEGPixels& a = taken.Pixels();
  const TJPEGPixels& b = copied.Pixels();
  EXPECT_EQ(0, std::memcmp(a.data, b.data, std::size_t(a.stride) * a.height));
}

// ---------------------------------------------------------------------------
// Photos upright: Exif's orientation, checked against ImageMagick's reading
// of it.

constexpr int kUprightWidth = 48, kUprightHeight = 32;

// ImageMagick's names for Exif orientations 1 to 8.
const char* const kOrientNames[9] = {"",         "TopLeft",  "TopRight",    "BottomRight",
                                     "BottomLeft", "LeftTop", "RightTop",   "RightBottom",
                                     "LeftBottom"};

struct TPoint {
  int x, y;
};

// Where ImageMagick takes each upright pixel from, row by row: an index
// picture whose pixels hold their own stored coordinates, run through
// `convert -orient NAME -auto-orient`.
std::vector<TPoint> OracleMap(int stored_width, int stored_height, int orientation, int* width, int* height) {
  TTempFile in, out;
  Bytes ppm;
  const std::string head =
      "P6\n" + std::to_string(stored_width) + " " + std::to_string(stored_height) + "\n255\n";
  ppm.assign(head.begin(), head.end());
  for (int y = 0; y < stored_height; ++y)
    for (int x = 0; x < stored_width; ++x) ppm.insert(ppm.end(), {std::uint8_t(x), std::uint8_t(y), 0});
  WriteBytes(in.Path(), ppm);
  RunTool({"convert", "ppm:" + in.Path(), "-orient", kOrientNames[orientation], "-auto-orient",
           "ppm:" + out.Path()});
  const TNetpbm upright = ReadNetpbm(out.Path());
  *width = upright.width;
  *height = upright.height;
  std::vector<TPoint> map;
  for (std::size_t i = 0; i + 2 < upright.samples.size(); i += 3)
    map.push_back({upright.samples[i], upright.samples[i + 1]});
  return map;
}

// Red and green above, blue and yellow below (or four gray levels): each
// quadrant's inner part within tolerance of its colour.
::testing::AssertionResult QuadrantsUpright(const TUpright& picture, bool gray, int tolerance) {
  static constexpr std::uint32_t kColours[4] = {0xd21e1e, 0x1ebe1e, 0x1e1ed2, 0xdcdc1e};
  static constexpr std::uint32_t kGrays[4] = {0x282828, 0x646464, 0xa0a0a0, 0xdcdcdc};
  if (picture.width != kUprightWidth || picture.height != kUprightHeight)
    return ::testing::AssertionFailure() << "size " << picture.width << "x" << picture.height;
  const std::uint32_t* colours = gray ? kGrays : kColours;
  const int qw = picture.width / 2, qh = picture.height / 2, margin = 3;
  for (int y = 0; y < picture.height; ++y) {
    for (int x = 0; x < picture.width; ++x) {
      const int qx = x % qw, qy = y % qh;
      if (qx < margin || qx >= qw - margin || qy < margin || qy >= qh - margin) continue;
      const std::uint32_t want = colours[y / qh * 2 + x / qw];
      const std::uint32_t got = picture.At(x, y);
      for (const int shift : {16, 8, 0})
        if (std::abs(int(got >> shift & 0xff) - int(want >> shift & 0xff)) > tolerance)
          return ::testing::AssertionFailure()
                 << "pixel (" << x << "," << y << ") is " << std::hex << got << ", not near " << want;
    }
  }
  return ::testing::AssertionSuccess();
}

TUpright FromNetpbm(const TNetpbm& image) {
  TUpright picture{image.width, image.height, {}};
  for (std::size_t i = 0; i + image.channels <= image.samples.size(); i += image.channels) {
    const std::uint8_t* s = &image.samples[i];
    picture.pixels.push_back(image.channels == 3 ? 0xff000000u | s[0] << 16 | s[1] << 8 | s[2]
                                                 : 0xff000000u | s[0] * 0x010101u);
  }
  return picture;
}

Bytes Without(TJpegRecipe recipe) {
  recipe.exif.clear();
  return EncodeJpeg(recipe);
}

class JpegOrientation : public ::testing::TestWithParam<int> {};

// The fixture itself: ImageMagick turns each stored picture upright.
TEST_P(JpegOrientation, OracleSeesTheFixtureUpright) {
  const int orientation = GetParam();
  TTempFile in, out;
  WriteBytes(in.Path(), EncodeJpeg(UprightQuadrants(kUprightWidth, kUprightHeight, orientation)));
  RunTool({"convert", "jpeg:" + in.Path(), "-auto-orient", "ppm:" + out.Path()});
  EXPECT_TRUE(QuadrantsUpright(FromNetpbm(ReadNetpbm(out.Path())), false, 30));
}

// Every output path, at natural size and scaled: the decode of the stored
// picture (no Exif), turned the way ImageMagick turns it, pixel for pixel.
TEST_P(JpegOrientation, EveryPathShowsThePictureUpright) {
  const int orientation = GetParam();
  const bool on_side = orientation >= 5;
  int oracle_width = 0, oracle_height = 0;
  const std::vector<TPoint> oracle =
      OracleMap(on_side ? kUprightHeight : kUprightWidth, on_side ? kUprightWidth : kUprightHeight,
                orientation, &oracle_width, &oracle_height);
  ASSERT_EQ(oracle_width, kUprightWidth);
  ASSERT_EQ(oracle_height, kUprightHeight);

  struct Path {
    const char* name;
    J_COLOR_SPACE input;
    int depth;
    bool progressive;
    bool cut_short;
  };
  const Path paths[] = {
      {"colour", JCS_RGB, 24, false, false},
      {"colour progressive", JCS_RGB, 24, true, false},
      {"colour cut short", JCS_RGB, 24, false, true},
      {"colour on an 8-bit screen", JCS_RGB, 8, false, false},
      {"grayscale", JCS_GRAYSCALE, 24, false, false},
      {"cmyk", JCS_CMYK, 24, false, false},
      {"cmyk on an 8-bit screen", JCS_CMYK, 8, false, false},
  };
  for (const Path& path : paths) {
    SCOPED_TRACE(path.name);
    TJpegRecipe recipe = UprightQuadrants(kUprightWidth, kUprightHeight, orientation, path.input);
    recipe.progressive = path.progressive;
    Bytes jpeg = EncodeJpeg(recipe), stored = Without(recipe);
    if (path.cut_short) {
      // Half of the entropy-coded data, the same in both.
      const std::size_t sos = FindSegment(stored, 0xDA);
      ASSERT_NE(sos, std::string::npos);
      const std::size_t cut = sos + (stored.size() - sos) / 2;
      jpeg.resize(jpeg.size() - (stored.size() - cut));
      stored.resize(cut);
    }
    TJPEGImage picture, reference;
    Load(picture, jpeg);
    Load(reference, stored);
    EXPECT_EQ(picture.Width(), kUprightWidth);
    EXPECT_EQ(picture.Height(), kUprightHeight);

    const TJPEGPixels& as_stored = reference.Pixels(path.depth);
    TUpright expected{kUprightWidth, kUprightHeight, {}};
    for (const TPoint& p : oracle) expected.pixels.push_back(PixelAt(as_stored, p.x, p.y));

    const TJPEGPixels& natural = picture.Pixels(path.depth);
    EXPECT_TRUE(SameUpright(natural, expected));
    if (!path.cut_short && path.depth == 24) {
      EXPECT_TRUE(QuadrantsUpright(Copy(natural), path.input == JCS_GRAYSCALE, 30));
    }
    // Narrower and taller, then wider and flatter, than the picture.
    for (const auto& [width, height] : {std::pair{30, 50}, std::pair{97, 20}}) {
      SCOPED_TRACE(std::to_string(width) + "x" + std::to_string(height));
      EXPECT_TRUE(SameUpright(picture.Pixels(path.depth, width, height), Sampled(expected, width, height)));
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Exif, JpegOrientation, ::testing::Range(1, 9),
                         [](const auto& info) { return std::string(kOrientNames[info.param]); });

// What the worker prepares at natural size is upright, and a picture that
// keeps only its pixels keeps its upright size.
TEST(JpegExif, PreparedAndKeptPicturesStayUpright) {
  TJPEGImage picture, copy;
  Load(picture, EncodeJpeg(UprightQuadrants(kUprightWidth, kUprightHeight, 6)));
  picture.Prepare(24, 0, 0);
  EXPECT_TRUE(QuadrantsUpright(Copy(picture.Pixels()), false, 30));
  picture.KeepOnlyPixels();
  copy.Assign(picture);
  for (const TJPEGImage* kept : {&picture, &copy}) {
    EXPECT_EQ(kept->Width(), kUprightWidth);
    EXPECT_EQ(kept->Height(), kUprightHeight);
  }
  const TUpright as_kept = Copy(copy.Pixels(24));
  EXPECT_TRUE(QuadrantsUpright(as_kept, false, 30)) << "the kept pixels";
  EXPECT_TRUE(SameUpright(copy.Pixels(24, 30, 50), Sampled(as_kept, 30, 50))) << "sampled upright";
}

Bytes Patched(Bytes payload, std::size_t pos, std::initializer_list<std::uint8_t> bytes) {
  std::copy(bytes.begin(), bytes.end(), payload.begin() + std::ptrdiff_t(pos));
  return payload;
}

// Exif data that says nothing usable leaves the picture exactly as without
// it; what is sound turns it, in both byte orders.
TEST(JpegExif, OnlySoundOrientationsTurnThePicture) {
  // Offsets in a one-entry payload: TIFF header at 6, IFD0 offset at 10, its
  // count at 14, the entry at 16 (type 18, count 20, value 24), next IFD at 28.
  const Bytes le6 = ExifOrientation(6), be6 = ExifOrientation(6, true);
  const TExifEntry make{0x010F, 2, 4, 0x00414141};  // "AAA"
  const TExifEntry resolution{0x011A, 5, 1, 200};
  Bytes full_segment = ExifPayload(true, {{make, {.value = 8}}});
  full_segment.resize(65533, 0xFF);  // the longest a segment can carry
  const std::string xmp_text("http://ns.adobe.com/xap/1.0/\0<x/>", 33);
  const Bytes xmp(xmp_text.begin(), xmp_text.end());

  struct Case {
    const char* name;
    Bytes exif;          // the Exif APP1 payload the encoder writes
    Bytes inserted;      // an APP1 payload placed before it, if any
    bool turned;
  };
  const Case cases[] = {
      {"orientation 1", ExifOrientation(1), {}, false},
      {"no Orientation tag", ExifPayload(false, {{make}}), {}, false},
      {"value 0", ExifOrientation(0), {}, false},
      {"value 9", ExifOrientation(9), {}, false},
      {"value 0xffff", ExifOrientation(0xffff, true), {}, false},
      {"type LONG", ExifPayload(false, {{{.type = 4, .value = 6}}}), {}, false},
      {"count 2", ExifPayload(false, {{{.count = 2, .value = 6}}}), {}, false},
      {"only in IFD1", ExifPayload(false, {{make}, {{.value = 6}}}), {}, false},
      {"IFD0 offset past the end", Patched(le6, 10, {0xF0, 0xFF, 0xFF, 0xFF}), {}, false},
      {"IFD0 offset at the last byte", Patched(le6, 10, {25, 0, 0, 0}), {}, false},
      {"IFD0 offset into the header", Patched(le6, 10, {4, 0, 0, 0}), {}, false},
      {"entry count past the end", Patched(le6, 14, {0xFF, 0xFF}), {}, false},
      {"entry count past the end, big-endian", Patched(be6, 14, {0x00, 0x02}), {}, false},
      {"cut inside the entry", Bytes(le6.begin(), le6.begin() + 24), {}, false},
      {"TIFF header cut short", Bytes(le6.begin(), le6.begin() + 12), {}, false},
      {"no TIFF header", Bytes(le6.begin(), le6.begin() + 6), {}, false},
      {"byte order IM", Patched(le6, 6, {'I', 'M'}), {}, false},
      {"not 42", Patched(le6, 8, {43, 0}), {}, false},
      {"IFD0 links to itself", Patched(ExifPayload(false, {{make}}), 14 + 2 + 12, {8, 0, 0, 0}), {}, false},
      {"orientation 6 in a second Exif segment", le6, ExifOrientation(1), false},
      {"Exif without its header", Bytes(le6.begin() + 6, le6.end()), {}, false},
      {"orientation 6, little-endian", le6, {}, true},
      {"orientation 6, big-endian", be6, {}, true},
      {"orientation 8 after other entries", ExifPayload(true, {{make, resolution, {.value = 8}}}), {}, true},
      {"orientation 5 behind an XMP segment", ExifOrientation(5), xmp, true},
      {"orientation 8 in a full-length segment", full_segment, {}, true},
  };
  // Stored 48x32: turned pictures show 32x48.
  TJpegRecipe recipe = UprightQuadrants(kUprightWidth, kUprightHeight, 1);
  const Bytes plain = Without(recipe);
  TJPEGImage unchanged;
  Load(unchanged, plain);
  const TUpright natural = Copy(unchanged.Pixels());
  const TUpright scaled = Copy(unchanged.Pixels(24, 30, 50));

  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    recipe.exif = c.exif;
    Bytes jpeg = EncodeJpeg(recipe);
    if (!c.inserted.empty()) jpeg = InsertAfterStart(jpeg, 0xE1, c.inserted);
    TJPEGImage picture;
    Load(picture, jpeg);
    EXPECT_EQ(picture.Width(), c.turned ? kUprightHeight : kUprightWidth);
    EXPECT_EQ(picture.Height(), c.turned ? kUprightWidth : kUprightHeight);
    if (c.turned) continue;
    EXPECT_TRUE(SameUpright(picture.Pixels(), natural));
    EXPECT_TRUE(SameUpright(picture.Pixels(24, 30, 50), scaled));
  }
}

// The peak resident memory in KiB since the last reset; nothing where the
// kernel does not keep it.
std::optional<long> PeakKiB() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
  }
  return std::nullopt;
}

// Makes the peak what is resident now.
bool ResetPeak() { return bool(std::ofstream("/proc/self/clear_refs") << "5" << std::flush); }

// A picture with 300 APP1 segments of 64 KiB (19 MB) before its frame: XMP,
// then the Exif segment that counts, then more Exif. libjpeg would keep every
// one it was told to save until the header read ends.
TEST(JpegExif, OnlyTheFirstExifSegmentIsHeld) {
  Bytes exif_turned = ExifOrientation(6), exif_other = ExifOrientation(3);
  exif_turned.resize(65533, 0);
  exif_other.resize(65533, 0);
  std::string xmp_text("http://ns.adobe.com/xap/1.0/\0<x/>", 33);
  xmp_text.resize(65533, ' ');
  const Bytes xmp(xmp_text.begin(), xmp_text.end());
  const Bytes plain = EncodeJpeg(UprightQuadrants(kUprightWidth, kUprightHeight, 1));
  Bytes jpeg(plain.begin(), plain.begin() + 2);  // SOI
  const auto app1 = [&jpeg](const Bytes& payload, int times) {
    const Bytes segment = InsertAfterStart({0xFF, 0xD8}, 0xE1, payload);
    for (int i = 0; i < times; ++i) jpeg.insert(jpeg.end(), segment.begin() + 2, segment.end());
  };
  app1(xmp, 100);
  app1(exif_turned, 1);
  app1(exif_other, 200);
  jpeg.insert(jpeg.end(), plain.begin() + 2, plain.end());

  TMemoryStream stream;
  stream.Write(jpeg.data(), std::int32_t(jpeg.size()));
  stream.SetPosition(0);
  const long file_kib = long(jpeg.size() / 1024);
  jpeg = Bytes();
  if (!ResetPeak() || !PeakKiB()) GTEST_SKIP() << "the kernel keeps no resettable peak";
  const long before = *PeakKiB();
  TJPEGImage picture;
  picture.LoadFromStream(std::move(stream));
  const long added = *PeakKiB() - before;
  EXPECT_EQ(picture.Width(), kUprightHeight) << "turned as the first Exif segment says";
  EXPECT_LT(added, file_kib / 4) << "KiB added to the peak while loading " << file_kib << " KiB";
}

}  // namespace
