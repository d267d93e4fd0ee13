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

#include "hostlookup.h"
#include "library_harness.h"
#include "net.h"
#include "proxy.h"
#include "webserver.h"

namespace {

using Outcome = HttpResult::Outcome;

// One row of the answer table: the route the server plays for path, whether the library asks for a
// picture (which picks the picture limit and the check that the bytes are a picture), and the
// outcome and HTTP status the result must carry. path is "/x" unless a row sets it; the raw-file
// row uses "/x.dng", so the name in the URL differs while the bytes served stay the same.
struct NetCase {
  const char* what;
  std::string route;  // for /x
  bool picture;
  Outcome outcome;
  long status;
  std::string path = "/x";  // the route's, and the URL's
};

TEST(WebNet, EachAnswerComesBackForWhatItIs) {
  // These mirror the limits set just below: 64 KiB for a text, 1 MiB (1 << 20) for a picture.
  // Every row checks result.bytes against the one its kind uses, so an endless body or an inflated
  // bomb must stop at or under it, whatever its outcome.
  constexpr std::uint64_t kText = 65536, kPicture = 1 << 20;
  // The library's bounds come from ZIBBLEDLLZ_TEST_WEB. With low_speed_bytes=100 and
  // low_speed_time=2, the drip row (one byte a second) stays under 100 bytes a second for more
  // than 2, and must end as kCutOff.
  const ScopedEnv limits("ZIBBLEDLLZ_TEST_WEB",
                         "text_bytes=65536 picture_bytes=1048576 low_speed_bytes=100 low_speed_time=2 "
                         "text_time=10000 picture_time=10000");
  const ScopedEnv no_proxy("NO_PROXY", "127.0.0.1");
  const ScopedEnv http_proxy("http_proxy", nullptr);
  // Four failing outcomes are covered. kTooLarge is for a body past the limit: declared, endless
  // or inflated (32 KiB on the wire becomes 32 MiB, far past 64 KiB). kNotPicture is for bytes
  // that are no picture the library takes, including a raw file named as one. kCutOff is for bytes
  // that stop or never come, with status 0 when no answer began. kRefused is for error statuses
  // and for redirects that loop or leave http(s).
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
      {"a picture that is no picture", R"({"body_file": "feed.rss"})", true, Outcome::kNotPicture, 200},
      {"a PNG", R"({"body_file": "a.png"})", true, Outcome::kOk, 200},
      {"a GIF shorter than a look at its beginning", R"({"body_file": "a.gif"})", true, Outcome::kOk, 200},
      {"a few bytes that are no picture", R"({"body_file": "short.txt"})", true, Outcome::kNotPicture, 200},
      {"a camera's raw file", R"({"body_file": "a.dng"})", true, Outcome::kNotPicture, 200, "/x.dng"},
      {"the same bytes under another name: TIFF", R"({"body_file": "a.dng"})", true, Outcome::kOk, 200},
      {"a body cut short", R"({"lying_length": 5000, "body_file": "feed.rss"})", false, Outcome::kCutOff, 200},
      {"one byte a second", R"({"drip": 1, "body_file": "feed.rss"})", false, Outcome::kCutOff, 200},
      {"no answer in time", R"({"delay": 15, "body_file": "feed.rss"})", false, Outcome::kCutOff, 0},
      {"404", R"({"status": 404})", false, Outcome::kRefused, 404},
      {"500 with a body", R"({"status": 500, "body_file": "feed.rss"})", false, Outcome::kRefused, 500},
      {"a redirect loop", R"({"redirect": "/x", "status": 302})", false, Outcome::kRefused, 302},
      {"a redirect to file://", R"({"redirect": "file:///etc/hostname", "status": 302})", false, Outcome::kRefused, 302},
      {"a redirect to ftp://", R"({"redirect": "ftp://127.0.0.1:1/", "status": 301})", false, Outcome::kRefused, 301},
  };
  // The files under site are what each route's body_file names; the server reads them from this
  // folder.
  TempFolder folder;
  folder.Write("site/feed.rss", "<rss version=\"2.0\"><channel></channel></rss>");
  folder.Write("site/a.jpg", std::string("\xFF\xD8\xFF\xE0", 4) + std::string(5000, 'j'));
  folder.Write("site/a.png", std::string("\x89PNG\r\n\x1A\n", 8) + std::string(5000, 'p'));
  // a.gif is 26 bytes in all; its row shows a body shorter than the library's look at a picture's
  // beginning is still judged a picture.
  folder.Write("site/a.gif", "GIF89a" + std::string(20, 'g'));
  folder.Write("site/short.txt", "<html/>");
  // A DNG is a TIFF file inside; its name says raw.
  folder.Write("site/a.dng", std::string("II*\0", 4) + std::string(5000, 'd'));
  for (const NetCase& c : cases) {
    SCOPED_TRACE(c.what);
    // routes.json is rewritten for each row with only that row's path as its key. Each row also
    // starts its own server, so its log and routes begin fresh.
    folder.Write("routes.json", "{\"" + c.path + "\": " + c.route + "}");
    TestWebServer server(folder.At("site"), folder.At("log"), folder.At("routes.json"));
    Net net(NetSettings{});
    TempFolder out;
    // The picture's body is written to this descriptor; it is opened for every row, text or
    // picture, and closed as soon as Get returns.
    const int file = open(out.At("picture").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    HttpResult result = net.Get({.url = server.Url(c.path), .picture = c.picture, .file = file});
    close(file);
    // Outcomes are compared as int, which gtest can always print.
    EXPECT_EQ(static_cast<int>(result.outcome), static_cast<int>(c.outcome));
    EXPECT_EQ(result.status, c.status);
    // The byte bound is checked on every row, the failing ones too.
    EXPECT_LE(result.bytes, c.picture ? kPicture : kText);
    // Any outcome but kOk must carry no body, so a caller never reads part of a refused, oversized
    // or cut answer.
    if (result.outcome != Outcome::kOk) {
      EXPECT_TRUE(result.body.empty());
    }
  }
}

// The first GET brings back an ETag and a Last-Modified; each of them alone turns the next GET
// into kNotModified. Once the server stops, the same URL comes back as kUnreachable, the outcome
// the file's opening comment calls the network's fault.
TEST(WebNet, ValidatorsComeBackAndAskAgain) {
  const ScopedEnv no_proxy("NO_PROXY", "127.0.0.1");
  TempFolder folder;
  folder.Write("site/feed.rss", "<rss/>");
  TestWebServer server(folder.At("site"), folder.At("log"));
  Net net(NetSettings{});
  const HttpResult first = net.Get({.url = server.Url("/feed.rss")});
  ASSERT_EQ(static_cast<int>(first.outcome), static_cast<int>(Outcome::kOk));
  EXPECT_EQ(first.body, "<rss/>");
  // An empty ETag would leave the second request unconditional, and the kNotModified check would
  // be meaningless.
  ASSERT_FALSE(first.etag.empty());
  const HttpResult again = net.Get({.url = server.Url("/feed.rss"), .etag = first.etag});
  EXPECT_EQ(static_cast<int>(again.outcome), static_cast<int>(Outcome::kNotModified));
  const HttpResult since = net.Get({.url = server.Url("/feed.rss"), .last_modified = first.last_modified});
  EXPECT_EQ(static_cast<int>(since.outcome), static_cast<int>(Outcome::kNotModified));
  server.Stop();
  EXPECT_EQ(static_cast<int>(net.Get({.url = server.Url("/feed.rss")}).outcome),
            static_cast<int>(Outcome::kUnreachable));
}

// The proxy a request goes through is worked out here, as libcurl would,
// so that its name is looked up before libcurl needs it.
TEST(WebNet, TheProxyIsChosenAsLibcurlChoosesIt) {
  struct Case {
    const char* what;
    std::vector<std::pair<const char*, const char*>> variables;
    std::string setting, scheme, host;
    std::string proxy, proxy_host;
    long port;
    bool names_server;
  };
  const Case cases[] = {
      {"none", {}, "", "https", "a.example", "", "", 0, false},
      {"the settings' proxy, without a scheme: HTTP on 1080", {}, "proxy.example", "https", "a.example",
       "proxy.example", "proxy.example", 1080, false},
      {"an HTTPS proxy's port is 443", {}, "https://proxy.example", "http", "a.example", "https://proxy.example",
       "proxy.example", 443, false},
      {"the settings win over the environment", {{"https_proxy", "http://env.example:1"}}, "http://set.example:2",
       "https", "a.example", "http://set.example:2", "set.example", 2, false},
      {"https_proxy for https", {{"https_proxy", "http://s.example:3128"}, {"http_proxy", "http://p.example:1"}}, "",
       "https", "a.example", "http://s.example:3128", "s.example", 3128, false},
      {"HTTPS_PROXY for https too", {{"HTTPS_PROXY", "http://s.example:3128"}}, "", "https", "a.example",
       "http://s.example:3128", "s.example", 3128, false},
      {"HTTP_PROXY is not http's", {{"HTTP_PROXY", "http://p.example:1"}}, "", "http", "a.example", "", "", 0, false},
      {"all_proxy for either", {{"all_proxy", "socks5://s.example:1080"}}, "", "http", "a.example",
       "socks5://s.example:1080", "s.example", 1080, true},
      {"SOCKS5 with the proxy's lookup", {{"ALL_PROXY", "socks5h://s.example"}}, "", "http", "a.example",
       "socks5h://s.example", "s.example", 1080, false},
      {"no_proxy names the host's domain", {{"http_proxy", "http://p.example:8"}, {"no_proxy", "x.org, .example"}}, "",
       "http", "www.a.example", "", "", 0, false},
      {"no_proxy names another domain that ends alike", {{"http_proxy", "http://p.example:8"}, {"no_proxy", "example"}},
       "", "http", "a.notexample", "http://p.example:8", "p.example", 8, false},
      {"NO_PROXY applies to the settings' proxy", {{"NO_PROXY", "*"}}, "proxy.example", "http", "a.example", "", "",
       0, false},
      {"no_proxy names an address range", {{"http_proxy", "http://p.example:8"}, {"no_proxy", "10.0.0.0/8"}}, "",
       "http", "10.1.2.3", "", "", 0, false},
      {"no_proxy names another range", {{"http_proxy", "http://p.example:8"}, {"no_proxy", "10.0.0.0/16"}}, "",
       "http", "10.1.2.3", "http://p.example:8", "p.example", 8, false},
      {"no_proxy names an IPv6 address", {{"http_proxy", "http://p.example:8"}, {"no_proxy", "::1"}}, "", "http",
       "[::1]", "", "", 0, false},
  };
  // Every proxy variable the chooser may read is unset before the row's own are set, so a variable
  // from the runner's environment or from an earlier row cannot change the choice. The vector
  // holds every ScopedEnv until the row ends.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::unique_ptr<ScopedEnv>> env;
    for (const char* name :
         {"http_proxy", "https_proxy", "HTTPS_PROXY", "HTTP_PROXY", "all_proxy", "ALL_PROXY", "no_proxy", "NO_PROXY"}) {
      env.push_back(std::make_unique<ScopedEnv>(name, nullptr));
    }
    for (const auto& [name, value] : c.variables) env.push_back(std::make_unique<ScopedEnv>(name, value));
    const ProxyChoice choice = ChooseProxy(c.setting, c.scheme, c.host);
    EXPECT_EQ(choice.proxy, c.proxy);
    // When no proxy applies, its host, port and names_server are not checked.
    if (c.proxy.empty()) continue;
    EXPECT_EQ(choice.host, c.proxy_host);
    EXPECT_EQ(choice.port, c.port);
    EXPECT_EQ(choice.names_server, c.names_server);
  }
}

// Names are looked up here, not by libcurl: numeric hosts need none.
TEST(WebNet, NamesAreLookedUpAndNumbersAreNot) {
  // stop is never set here, so only the deadline, ten seconds from now, bounds the lookup.
  const std::atomic<bool> stop{false};
  const HostAddresses local = LookUpHost("localhost", std::chrono::steady_clock::now() + std::chrono::seconds(10), stop);
  EXPECT_FALSE(local.addresses.empty()) << local.error;
  // A bracketed IPv6 literal and a bare one both count as numbers and need no lookup.
  for (const char* numeric : {"127.0.0.1", "[::1]", "::1"}) EXPECT_TRUE(IsNumericHost(numeric)) << numeric;
  // A name shaped like an address with a domain after it, or a name in brackets, is still a name.
  for (const char* name : {"localhost", "127.0.0.1.example", "[localhost]"}) EXPECT_FALSE(IsNumericHost(name)) << name;
}

}  // namespace
