// The binding against the scripted fake library: what each kind of item turns
// into, and that every record a get handed out is given back exactly once,
// after the bytes and URL were copied (the fake overwrites them when freed).
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "exception.h"
#include "fakezibbledllz.h"
#include "jpeg.h"
#include "supply_testjpeg.h"
#include "zibblezdll.h"

namespace {

constexpr int kWidth = 24;
constexpr int kHeight = 16;

enum class Content { kJpeg, kCutShortJpeg, kHugeJpeg, kGif, kGarbage, kNone };
enum class Outcome { kPicture, kNone, kWriteError };

Bytes MakeContent(Content content) {
  const Bytes jpeg = EncodeTestJpeg(kWidth, kHeight, 200, 40, 40);
  switch (content) {
    case Content::kJpeg:
      return jpeg;
    case Content::kCutShortJpeg:
      return CutShort(jpeg);
    case Content::kHugeJpeg:
      return WithFrameSize(jpeg, 65000, 65000);  // over the decoder's pixel budget
    case Content::kGif:
      // A 1x1 GIF: header, screen descriptor, two-colour palette, image.
      return {'G',  'I',  'F',  '8',  '9',  'a',  1, 0, 1, 0, 0x80, 0, 0, 0xFF, 0xFF, 0xFF,
              0,    0,    0,    0x2C, 0,    0,    0, 0, 1, 0, 1,    0, 0, 2,    2,    0x44,
              0x01, 0x00, 0x3B};
    case Content::kGarbage:
      return {0xFF, 0xD8, 0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC};
    case Content::kNone:
      return {};
  }
  return {};
}

struct FetchCase {
  const char* label;
  bool get_fails;
  const char* file_name;
  Content content;
  std::optional<std::int32_t> size;  // the record's Size when not the byte count
  bool null_data;
  const char* url;
  Outcome outcome;
};

const FetchCase kFetchCases[] = {
    {"GetFails", true, "", Content::kNone, {}, false, "", Outcome::kNone},
    {"UpperCaseJpg", false, "CAT.JPG", Content::kJpeg, {}, false, "file:///p/CAT.JPG",
     Outcome::kPicture},
    {"MixedCaseJpg", false, "x.Jpg", Content::kJpeg, {}, false, "http://h/x.Jpg?a=1&b=%20",
     Outcome::kPicture},
    {"PathWithSlashes", false, "/home/u/a.b/x.jpg", Content::kJpeg, {}, false,
     "file:///home/u/a.b/x.jpg", Outcome::kPicture},
    {"DotOnlyBeforeSlash", false, "a.jpg/picture", Content::kJpeg, {}, false, "u",
     Outcome::kNone},
    {"EmptyUrl", false, "e.jpg", Content::kJpeg, {}, false, "", Outcome::kPicture},
    {"UrlWithShellCharacters", false, "s.jpg", Content::kJpeg, {}, false,
     "file:///a b;$(touch x)'\"\xC3\xBC", Outcome::kPicture},
    {"CutShortJpegStillLoads", false, "cut.jpg", Content::kCutShortJpeg, {}, false, "u",
     Outcome::kPicture},
    {"JpegExtension", false, "picture.jpeg", Content::kJpeg, {}, false, "u", Outcome::kNone},
    {"PngExtension", false, "picture.png", Content::kJpeg, {}, false, "u", Outcome::kNone},
    {"DotOnlyInFolder", false, "folder.jpg\\picture", Content::kJpeg, {}, false, "u",
     Outcome::kNone},
    {"DotBeforeDrive", false, "x.jpg:stream", Content::kJpeg, {}, false, "u", Outcome::kNone},
    {"NoExtension", false, "picture", Content::kJpeg, {}, false, "u", Outcome::kNone},
    {"GifBytes", false, "g.jpg", Content::kGif, {}, false, "u", Outcome::kNone},
    {"GarbageBytes", false, "g.jpg", Content::kGarbage, {}, false, "u", Outcome::kNone},
    {"OverPixelBudget", false, "huge.jpg", Content::kHugeJpeg, {}, false, "u", Outcome::kNone},
    {"EmptyItem", false, "empty.jpg", Content::kNone, {}, false, "u", Outcome::kNone},
    {"NullDataWithSize", false, "n.jpg", Content::kJpeg, {}, true, "u", Outcome::kNone},
    {"NegativeSize", false, "neg.jpg", Content::kJpeg, -1, false, "u", Outcome::kWriteError},
};

void PrintTo(const FetchCase& c, std::ostream* os) { *os << c.label; }

class FetchRandomPictureTest : public testing::TestWithParam<FetchCase> {
 protected:
  void SetUp() override { fake_zibbledllz_reset(); }
};

std::vector<FakeEvent> Log() {
  std::vector<FakeEvent> events(8);
  events.resize(std::min(fake_zibbledllz_log(events.data(), events.size()), events.size()));
  return events;
}

TEST_P(FetchRandomPictureTest, Outcome) {
  const FetchCase& c = GetParam();
  const Bytes bytes = MakeContent(c.content);
  if (c.get_fails) {
    fake_zibbledllz_add_fail(7);
  } else {
    fake_zibbledllz_add_item(c.file_name, c.url, bytes.data(), bytes.size(),
                             c.size.value_or(static_cast<std::int32_t>(bytes.size())), c.null_data);
  }

  std::string url = "previous";
  std::unique_ptr<TJPEGImage> picture;
  TFetchOutcome outcome = TFetchOutcome::kPicture;
  if (c.outcome == Outcome::kWriteError) {
    try {
      FetchRandomPicture(url, &outcome);
      ADD_FAILURE() << "no error left the fetch";
    } catch (const EWriteError& e) {
      EXPECT_STREQ(e.what(), "Stream write error");
    }
  } else {
    picture = FetchRandomPicture(url, &outcome);
  }
  // The caller pauses after an item it refused; the library has paused
  // after its own failure.
  EXPECT_EQ(outcome, c.get_fails                       ? TFetchOutcome::kLibraryFailed
                     : c.outcome == Outcome::kPicture ? TFetchOutcome::kPicture
                                                      : TFetchOutcome::kRefused);

  if (c.outcome == Outcome::kPicture) {
    ASSERT_TRUE(picture);
    EXPECT_EQ(url, c.url);
    EXPECT_EQ(picture->Width(), kWidth);
    EXPECT_EQ(picture->Height(), kHeight);
  } else {
    EXPECT_FALSE(picture);
    EXPECT_EQ(url, "previous");
  }

  const std::vector<FakeEvent> log = Log();
  ASSERT_GE(log.size(), 1u);
  EXPECT_EQ(log[0].kind, FAKE_GET);
  EXPECT_TRUE(log[0].ok) << "the record was not zeroed before the get";
  if (c.get_fails) {
    EXPECT_EQ(log.size(), 1u) << "a failed get must not be freed";
  } else {
    ASSERT_EQ(log.size(), 2u) << "one get, one free";
    EXPECT_EQ(log[1].kind, FAKE_FREE);
    EXPECT_EQ(log[1].record, log[0].record);
    EXPECT_TRUE(log[1].ok) << "freed a record that was changed or not handed out";
  }
  EXPECT_EQ(fake_zibbledllz_outstanding(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Items, FetchRandomPictureTest, testing::ValuesIn(kFetchCases),
                         [](const auto& info) { return std::string(info.param.label); });

// The fake overwrote the bytes when the record was freed, so pixels of the
// right colour show that the picture holds bytes copied before the free.
TEST(FetchRandomPicture, PictureKeepsBytesCopiedBeforeTheFree) {
  fake_zibbledllz_reset();
  const Bytes jpeg = EncodeTestJpeg(kWidth, kHeight, 30, 60, 220);
  fake_zibbledllz_add_item("blue.jpg", "u", jpeg.data(), jpeg.size(),
                           static_cast<std::int32_t>(jpeg.size()), 0);
  std::string url;
  const std::unique_ptr<TJPEGImage> picture = FetchRandomPicture(url);
  ASSERT_TRUE(picture);
  ASSERT_EQ(fake_zibbledllz_outstanding(), 0u);

  const TJPEGPixels& pixels = picture->Pixels();
  ASSERT_EQ(pixels.width, kWidth);
  const std::uint32_t centre = pixels.data[(kHeight / 2) * pixels.stride / 4 + kWidth / 2];
  EXPECT_NEAR((centre >> 16) & 0xFF, 30, 8);
  EXPECT_NEAR((centre >> 8) & 0xFF, 60, 8);
  EXPECT_NEAR(centre & 0xFF, 220, 8);
}

struct ExtCase {
  const char* file_name;
  const char* ext;
};

TEST(ExtractFileExt, FinalComponentFromTheLastDot) {
  const ExtCase cases[] = {
      {"CAT.JPG", ".JPG"},
      {"x.Jpg", ".Jpg"},
      {"picture.jpeg", ".jpeg"},
      {"a.b.jpg", ".jpg"},
      {"folder.jpg\\picture", ""},  // a dot only in a folder name
      {"C:\\pics\\x.jpg", ".jpg"},
      {"x.jpg:stream", ""},     // ":" begins a new component
      {"dir.d/picture", ".d/picture"},  // "/" is not a separator
      {"picture", ""},
      {"", ""},
      {".jpg", ".jpg"},
      {"trailing.", "."},
  };
  for (const ExtCase& c : cases) {
    EXPECT_EQ(ExtractFileExt(c.file_name), c.ext) << c.file_name;
  }
}

TEST(LowerCaseAscii, OnlyLettersAToZ) {
  EXPECT_EQ(LowerCaseAscii("AZaz09.JPG"), "azaz09.jpg");
  // Neighbours of the ranges and non-ASCII bytes stay as they are.
  EXPECT_EQ(LowerCaseAscii("@[`{\xC3\x84\xC4"), "@[`{\xC3\x84\xC4");
}

}  // namespace
