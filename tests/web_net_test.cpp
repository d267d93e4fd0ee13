// The picture library's one HTTP client (zibbledllz/web/net.h) against the
// tests' server: what each kind of answer comes back as, which decides
// whether a source waits (the network's fault) or only the item is passed
// over, and the bounds it keeps as the bytes arrive.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <fstream>
#include <memory>
#include <string>

#include "library_harness.h"
#include "net.h"
#include "webserver.h"

namespace {

using Outcome = HttpResult::Outcome;

struct NetCase {
  const char* what;
  std::string route;  // for /x
  bool picture;
  Outcome outcome;
  long status;
};

TEST(WebNet, EachAnswerComesBackForWhatItIs) {
  constexpr std::uint64_t kText = 65536, kPicture = 1 << 20;
  const ScopedEnv limits("ZIBBLEDLLZ_TEST_WEB",
                         "text_bytes=65536 picture_bytes=1048576 low_speed_bytes=100 low_speed_time=2 "
                         "text_time=10000 picture_time=10000");
  const ScopedEnv no_proxy("NO_PROXY", "127.0.0.1");
  const ScopedEnv http_proxy("http_proxy", nullptr);
  const NetCase cases[] = {
      {"a text", R"({"body_file": "feed.rss"})", false, Outcome::kOk, 200},
      {"a picture", R"({"body_file": "a.jpg"})", true, Outcome::kOk, 200},
      {"a text declared over its limit", R"({"lying_length": 100000, "body_file": "feed.rss"})", false,
       Outcome::kTooLarge, 200},
      {"an endless text", R"({"endless": true, "repeat": "<rss>"})", false, Outcome::kTooLarge, 200},
      // 32 KiB on the wire, under the limit as declared; 32 MiB inflated.
      {"a gzip bomb within the declared limit", R"({"gzip_bomb": 32, "repeat": "<rss>"})", false,
       Outcome::kTooLarge, 200},
      {"an endless picture", R"({"endless": true, "body_file": "a.jpg"})", true, Outcome::kTooLarge, 200},
      {"a picture that is no JPEG", R"({"body_file": "feed.rss"})", true, Outcome::kNotJpeg, 200},
      {"a body cut short", R"({"lying_length": 5000, "body_file": "feed.rss"})", false, Outcome::kCutOff, 200},
      {"one byte a second", R"({"drip": 1, "body_file": "feed.rss"})", false, Outcome::kCutOff, 200},
      {"no answer in time", R"({"delay": 15, "body_file": "feed.rss"})", false, Outcome::kCutOff, 0},
      {"404", R"({"status": 404})", false, Outcome::kRefused, 404},
      {"500 with a body", R"({"status": 500, "body_file": "feed.rss"})", false, Outcome::kRefused, 500},
      {"a redirect loop", R"({"redirect": "/x", "status": 302})", false, Outcome::kRefused, 302},
      {"a redirect to file://", R"({"redirect": "file:///etc/hostname", "status": 302})", false, Outcome::kRefused, 302},
      {"a redirect to ftp://", R"({"redirect": "ftp://127.0.0.1:1/", "status": 301})", false, Outcome::kRefused, 301},
  };
  TempFolder folder;
  folder.Write("site/feed.rss", "<rss version=\"2.0\"><channel></channel></rss>");
  folder.Write("site/a.jpg", std::string("\xFF\xD8\xFF\xE0", 4) + std::string(5000, 'j'));
  for (const NetCase& c : cases) {
    SCOPED_TRACE(c.what);
    folder.Write("routes.json", std::string(R"({"/x": )") + c.route + "}");
    TestWebServer server(folder.At("site"), folder.At("log"), folder.At("routes.json"));
    Net net(NetSettings{});
    TempFolder out;
    const int file = open(out.At("picture").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    HttpResult result = net.Get({.url = server.Url("/x"), .picture = c.picture, .file = file});
    close(file);
    EXPECT_EQ(static_cast<int>(result.outcome), static_cast<int>(c.outcome));
    EXPECT_EQ(result.status, c.status);
    EXPECT_LE(result.bytes, c.picture ? kPicture : kText);
    if (result.outcome != Outcome::kOk) {
      EXPECT_TRUE(result.body.empty());
    }
  }
}

TEST(WebNet, ValidatorsComeBackAndAskAgain) {
  const ScopedEnv no_proxy("NO_PROXY", "127.0.0.1");
  TempFolder folder;
  folder.Write("site/feed.rss", "<rss/>");
  TestWebServer server(folder.At("site"), folder.At("log"));
  Net net(NetSettings{});
  const HttpResult first = net.Get({.url = server.Url("/feed.rss")});
  ASSERT_EQ(static_cast<int>(first.outcome), static_cast<int>(Outcome::kOk));
  EXPECT_EQ(first.body, "<rss/>");
  ASSERT_FALSE(first.etag.empty());
  const HttpResult again = net.Get({.url = server.Url("/feed.rss"), .etag = first.etag});
  EXPECT_EQ(static_cast<int>(again.outcome), static_cast<int>(Outcome::kNotModified));
  const HttpResult since = net.Get({.url = server.Url("/feed.rss"), .last_modified = first.last_modified});
  EXPECT_EQ(static_cast<int>(since.outcome), static_cast<int>(Outcome::kNotModified));
  server.Stop();
  EXPECT_EQ(static_cast<int>(net.Get({.url = server.Url("/feed.rss")}).outcome),
            static_cast<int>(Outcome::kUnreachable));
}

}  // namespace
