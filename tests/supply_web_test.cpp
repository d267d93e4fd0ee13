// The picture library's web sources against real servers the tests start on
// 127.0.0.1 (tests/web): HTTP and HTTPS servers with scripted behaviours and
// a log of what they sent, and a real MediaWiki. Each test loads the test
// copy of the library (small limits, a clock it can move) with its own
// settings file and cache folder. Proxies from the environment are kept out,
// so that nothing but 127.0.0.1 is ever asked.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "faults.h"
#include "jpeg_encode.h"
#include "library_harness.h"
#include "wait.h"
#include "webserver.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The test copy's web limits: small sizes and short times, so that a fault
// shows in a few seconds and a few megabytes; pictures of any size, so that
// small ones stand for photos (the least size has a test of its own).
constexpr std::uint64_t kPictureBytes = 1 << 20;
constexpr std::uint64_t kTextBytes = 64 << 10;
#define ZIBBLEDLLZ_TEST_LIMITS                                                                \
  "connect_time=3000 text_time=10000 picture_time=30000 low_speed_bytes=100 low_speed_time=2 " \
  "text_bytes=65536 picture_bytes=1048576"
constexpr const char* kLimits = ZIBBLEDLLZ_TEST_LIMITS " min_long=0 min_short=0";
// The same with the built-in least size.
constexpr const char* kLimitsWithLeastSize = ZIBBLEDLLZ_TEST_LIMITS;
// What a server may have written into the sockets' buffers beyond what the
// library read before it hung up (some 1.5 MiB on loopback).
constexpr std::uint64_t kSocketSlack = std::uint64_t{4} << 20;

std::string Bytes(const std::vector<std::uint8_t>& bytes) { return {bytes.begin(), bytes.end()}; }

// A small JPEG told apart from others by its name, carried in a comment.
std::string Picture(const std::string& name, int width = 48, int height = 32) {
  TJpegRecipe recipe;
  recipe.width = width, recipe.height = height;
  recipe.comment = name;
  return Bytes(EncodeJpeg(recipe));
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

struct RssItem {
  std::string picture, page, type = "image/jpeg";
};

std::string Rss(const std::vector<RssItem>& items) {
  std::string rss = R"(<?xml version="1.0" encoding="UTF-8"?><rss version="2.0"><channel><title>t</title>)";
  for (const RssItem& item : items) {
    rss += "<item><link>" + item.page + "</link><enclosure url=\"" + item.picture + "\" type=\"" + item.type +
           "\" length=\"1\"/></item>";
  }
  return rss + "</channel></rss>";
}

// One test's world: a site the server serves, a settings file, a cache, a
// home with a shared folder whose one picture fills in when nothing else can
// be shown, and the variables that point the library at them.
class World {
 public:
  World() {
    for (const char* folder : {"site", "config/zibbledllz", "cache", "home", "shared", "server"}) {
      fs::create_directories(root.At(folder));
    }
    root.Write("shared/fill.jpg", Picture("fill-in"));
    Set("HOME", root.At("home"));
    Set("XDG_CONFIG_HOME", root.At("config"));
    Set("XDG_CACHE_HOME", root.At("cache"));
    Set("ZIBBLEDLLZ_TEST_SHARED", root.At("shared"));
    Set("ZIBBLEDLLZ_TEST_WEB", kLimits);
    // No NetworkManager unless a test starts one: not metered.
    Set("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=" + root.At("no-bus"));
    Set("NO_PROXY", "127.0.0.1,localhost");
    Set("no_proxy", "127.0.0.1,localhost");
    for (const char* unset : {"ZIBBLEDLLZ_PICTURES", "ZIBBLEDLLZ_TEST_CLOCK", "http_proxy", "https_proxy",
                              "HTTP_PROXY", "HTTPS_PROXY", "all_proxy", "ALL_PROXY", "CURL_CA_BUNDLE"}) {
      env_.push_back(std::make_unique<ScopedEnv>(unset, nullptr));
    }
  }

  void Set(const char* name, const std::string& value) {
    env_.push_back(std::make_unique<ScopedEnv>(name, value.c_str()));
  }
  // Moves the library's clock this many seconds ahead of the wall clock.
  void Clock(long seconds) { Set("ZIBBLEDLLZ_TEST_CLOCK", std::to_string(seconds)); }

  void Settings(const std::string& text) const { root.Write("config/zibbledllz/folders", text); }
  // Writes a file of the site and returns its bytes.
  std::string Site(const std::string& path, const std::string& content) const {
    root.Write("site/" + path, content);
    return content;
  }
  std::string SitePicture(const std::string& path) const { return Site(path, Picture(path)); }
  void Routes(const std::string& json) const { root.Write("server/routes.json", json); }

  std::unique_ptr<TestWebServer> Serve(const TestCA* tls = nullptr) const {
    if (!fs::exists(root.At("server/routes.json"))) Routes("{}");
    return std::make_unique<TestWebServer>(root.At("site"), root.At("server/log"), root.At("server/routes.json"), tls);
  }

  std::string Cache(const std::string& relative = "") const { return root.At("cache/zibbledllz/" + relative); }
  // The library's pictures in the cache, by file name.
  std::set<std::string> CachedFiles(const std::string& folder = "pictures") const {
    std::set<std::string> files;
    if (!fs::exists(Cache(folder))) return files;
    for (const auto& entry : fs::directory_iterator(Cache(folder))) files.insert(entry.path().filename());
    return files;
  }

  TempFolder root;

 private:
  std::vector<std::unique_ptr<ScopedEnv>> env_;
};

// Gets until a picture comes again or a get fails: one round, by URL.
std::map<std::string, Item> Round(const Library& library, int most = 300) {
  std::map<std::string, Item> round;
  for (int i = 0; i < most; ++i) {
    std::optional<Item> item = GetItem(library);
    if (!item || round.contains(item->url)) break;
    round.emplace(item->url, std::move(*item));
  }
  return round;
}

// The web pictures a show's calls hand out, by URL, until `count` different
// ones have come or `within` has passed; the download thread fetches them
// meanwhile, and the default folders' picture, which fills in until then, is
// left out. The calls come a little apart, as a show's do.
std::map<std::string, Item> WebRound(const Library& library, std::size_t count, std::chrono::seconds within = 30s) {
  std::map<std::string, Item> round;
  const auto deadline = std::chrono::steady_clock::now() + within;
  while (round.size() < count && std::chrono::steady_clock::now() < deadline) {
    std::optional<Item> item = GetItem(library);
    if (item && !item->url.starts_with("file://")) round.emplace(item->url, std::move(*item));
    std::this_thread::sleep_for(10ms);
  }
  return round;
}

// A few calls, a little apart: what the download thread does after them, it
// has done by the end.
void Settle(const Library& library) {
  for (int i = 0; i < 5; ++i) {
    GetItem(library);
    std::this_thread::sleep_for(50ms);
  }
}

// A source's saved state, as the cache holds it; not an object when there
// is none.
nlohmann::json SavedState(const World& world, const std::string& source) {
  return nlohmann::json::parse(ReadFile(world.Cache("sources/" + Fnv1aHex(source) + ".json")), nullptr, false);
}

int Failures(const World& world, const std::string& source) {
  const nlohmann::json state = SavedState(world, source);
  return state.is_object() ? state.value("failures", 0) : 0;
}

// URL -> hash of the bytes, of a round.
std::map<std::string, std::string> Shown(const std::map<std::string, Item>& round) {
  std::map<std::string, std::string> shown;
  for (const auto& [url, item] : round) shown.emplace(url, Fnv1aHex(item.data));
  return shown;
}

std::vector<TestWebServer::Request> Requests(const TestWebServer& server, const std::string& path) {
  std::vector<TestWebServer::Request> requests;
  for (const TestWebServer::Request& request : server.Log()) {
    if (request.path == path) requests.push_back(request);
  }
  return requests;
}

struct FeedKind {
  const char* what;
  // Writes the site; returns the source's path and the pictures it should
  // give: page URL -> picture path.
  std::function<std::pair<std::string, std::map<std::string, std::string>>(const World&, const std::string& base)> make;
};

TEST(WebSources, FeedsOfEachKindGiveTheirJpegPicturesWithTheirPages) {
  const FeedKind kinds[] = {
      {"RSS 2.0 enclosures, relative URLs; a PNG that is only its signature and an item without a picture "
       "passed over",
       [](const World& w, const std::string& base) {
         w.SitePicture("img/a.jpg");
         w.SitePicture("img/b.jpg");
         w.Site("img/c.png", "\x89PNG\r\n\x1a\n");
         w.Site("feed.rss", Rss({{"img/a.jpg", base + "/page/a"},
                                 {"/img/b.jpg", "page/b"},
                                 {"img/c.png", base + "/page/c", "image/png"}}) +
                                "<!-- an item without a picture -->");
         return std::pair{std::string("/feed.rss"),
                          std::map<std::string, std::string>{{base + "/page/a", "img/a.jpg"},
                                                             {base + "/page/b", "img/b.jpg"}}};
       }},
      {"Media RSS: the largest of a group",
       [](const World& w, const std::string& base) {
         w.SitePicture("small.jpg");
         w.SitePicture("large.jpg");
         w.Site("media.xml", R"(<rss version="2.0" xmlns:media="http://search.yahoo.com/mrss/"><channel>
           <item><link>)" + base + R"(/page/g</link><media:group>
             <media:content url="small.jpg" type="image/jpeg" width="640" height="480"/>
             <media:content url="large.jpg" type="image/jpeg" width="1920" height="1440"/>
           </media:group></item></channel></rss>)");
         return std::pair{std::string("/media.xml"),
                          std::map<std::string, std::string>{{base + "/page/g", "large.jpg"}}};
       }},
      {"Atom enclosures, the alternate link as the page",
       [](const World& w, const std::string& base) {
         w.SitePicture("photos/1_b.jpg");
         w.SitePicture("photos/2_b.jpg");
         w.Site("photos.atom", R"(<?xml version="1.0" encoding="utf-8"?><feed xmlns="http://www.w3.org/2005/Atom">
           <title>Photos</title><link rel="self" href="/photos.atom"/>
           <entry><title>1</title><link rel="alternate" type="text/html" href="/photos/1/"/>
             <link rel="enclosure" type="image/jpeg" href="photos/1_b.jpg"/></entry>
           <entry><title>2</title><link href=")" + base + R"(/photos/2/"/>
             <link rel="enclosure" type="image/jpeg" href=")" + base + R"(/photos/2_b.jpg"/></entry>
           </feed>)");
         return std::pair{std::string("/photos.atom"),
                          std::map<std::string, std::string>{{base + "/photos/1/", "photos/1_b.jpg"},
                                                             {base + "/photos/2/", "photos/2_b.jpg"}}};
       }},
      {"a page whose link names its feed",
       [](const World& w, const std::string& base) {
         w.SitePicture("blog/p.jpg");
         w.Site("blog/feed.rss", Rss({{"p.jpg", base + "/blog/post"}}));
         w.Site("blog/index.html", R"(<!DOCTYPE html><html><head><title>A blog</title>
           <link rel="stylesheet" href="style.css"><link rel="alternate" type="application/rss+xml" href="feed.rss">
           </head><body><p>Posts<img src="p.jpg"></body></html>)");
         return std::pair{std::string("/blog/index.html"),
                          std::map<std::string, std::string>{{base + "/blog/post", "blog/p.jpg"}}};
       }},
  };
  TempFolder ca_folder;
  const TestCA ca = MakeTestCA(ca_folder.path());
  // Over HTTP, then over HTTPS with the test CA named in the settings file
  // and in CURL_CA_BUNDLE.
  for (const char* transport : {"http", "https ca-file", "https CURL_CA_BUNDLE"}) {
    for (const FeedKind& kind : kinds) {
      SCOPED_TRACE(std::string(transport) + ": " + kind.what);
      World world;
      const bool tls = std::string(transport) != "http";
      const std::unique_ptr<TestWebServer> server = world.Serve(tls ? &ca : nullptr);
      const std::string base = server->Url("");
      const auto [source, expected] = kind.make(world, base);
      std::string settings = "# the web only\n" + server->Url(source) + "\n";
      if (std::string(transport) == "https ca-file") settings += "ca-file = " + ca.ca + "\n";
      if (std::string(transport) == "https CURL_CA_BUNDLE") world.Set("CURL_CA_BUNDLE", ca.ca);
      world.Settings(settings);

      const Library library(ZIBBLEDLLZ_TESTBUILD_PATH);
      const std::map<std::string, Item> round = WebRound(library, expected.size());
      std::map<std::string, std::string> wanted;
      for (const auto& [page, picture] : expected) wanted[page] = Fnv1aHex(ReadFile(world.root.At("site/" + picture)));
      EXPECT_EQ(Shown(round), wanted);
      for (const auto& [url, item] : round) EXPECT_TRUE(item.file_name.ends_with(".jpg")) << item.file_name;
      for (const TestWebServer::Request& request : server->Log()) {
        EXPECT_TRUE(request.user_agent.starts_with("zibblez_ss/")) << request.user_agent;
      }
    }
  }
}

TEST(WebSources, TlsIsCheckedAgainstTheSystemsCertificatesOnly) {
  TempFolder ca_folder;
  const TestCA ca = MakeTestCA(ca_folder.path());
  World world;
  const std::unique_ptr<TestWebServer> server = world.Serve(&ca);
  world.SitePicture("a.jpg");
  world.Site("feed.rss", Rss({{"a.jpg", "https://pages.example/a"}}));
  world.Settings(server->Url("/feed.rss") + "\n");
  const Library library(ZIBBLEDLLZ_TESTBUILD_PATH);
  // A server whose certificate no trusted CA signed gets no request: the
  // source fails, and the default folders fill in meanwhile.
  ASSERT_TRUE(WaitFor(
      [&] {
        EXPECT_EQ(GetItem(library).value_or(Item{}).data, Picture("fill-in"));
        return Failures(world, server->Url("/feed.rss")) > 0;
      },
      10s))
      << "the source never failed";
  EXPECT_TRUE(server->Log().empty());
}

TEST(WebSources, AFeedIsReadAgainHourlyWithItsValidatorsAndWaitsAsAServerAsks) {
  World world;
  const std::unique_ptr<TestWebServer> server = world.Serve();
  const std::string a = world.SitePicture("a.jpg");
  world.Site("feed.rss", Rss({{"a.jpg", server->Url("/a")}}));
  world.Settings(server->Url("/feed.rss") + "\n");
  // Each step is a new activation of the screen saver: a new process, a
  // fresh copy of the library, a few calls; the first activation's calls go
  // on until the picture has come.
  const auto activation = [&](long clock) {
    world.Clock(clock);
    const Library library(ZIBBLEDLLZ_TESTBUILD_PATH);
    if (clock == 0) {
      EXPECT_EQ(Shown(WebRound(library, 1)), (std::map<std::string, std::string>{{server->Url("/a"), Fnv1aHex(a)}}));
    }
    for (int i = 0; i < 3; ++i) EXPECT_EQ(GetItem(library).value_or(Item{}).data, a) << "at " << clock << " s";
    Settle(library);
    return Requests(*server, "/feed.rss");
  };
  ASSERT_EQ(activation(0).size(), 1u);
  EXPECT_EQ(Requests(*server, "/a.jpg").size(), 1u);
  EXPECT_EQ(activation(30 * 60).size(), 1u) << "read again within the hour";
  const std::vector<TestWebServer::Request> reread = activation(61 * 60);
  ASSERT_EQ(reread.size(), 2u);
  EXPECT_EQ(reread[1].status, 304);
  EXPECT_FALSE(reread[1].if_none_match.empty() && reread[1].if_modified_since.empty())
      << "the second read asks with the first one's validators";
  EXPECT_EQ(Requests(*server, "/a.jpg").size(), 1u) << "the cached picture is not fetched again";

  world.Routes(R"({"/feed.rss": {"status": 429, "headers": {"Retry-After": "3000"}}})");
  ASSERT_EQ(activation(122 * 60).size(), 3u);
  EXPECT_EQ(Requests(*server, "/feed.rss")[2].status, 429);
  EXPECT_EQ(activation(122 * 60 + 2900).size(), 3u) << "asked before its Retry-After";
  EXPECT_EQ(activation(122 * 60 + 3100).size(), 4u);
}

// A source's state in the cache that this library cannot take is as none:
// the source is read afresh, and its pictures come.
TEST(WebSources, ASourceStateItCannotReadIsReadAfresh) {
  const std::pair<const char*, const char*> states[] = {
      {"not JSON", R"({"url": ")"},
      {"a value of another type", R"({"url": "@", "kind": "feed", "feed": "@", "read": "an hour ago"})"},
      {"a URL of another type", R"({"url": 7, "kind": "feed"})"},
  };
  for (const auto& [what, state] : states) {
    SCOPED_TRACE(what);
    World world;
    const std::unique_ptr<TestWebServer> server = world.Serve();
    const std::string a = world.SitePicture("a.jpg");
    world.Site("feed.rss", Rss({{"a.jpg", server->Url("/a")}}));
    const std::string source = server->Url("/feed.rss");
    world.Settings(source + "\n");
    std::string text = state;
    for (std::size_t at; (at = text.find('@')) != std::string::npos;) text.replace(at, 1, source);
    // Named as the library names a source's state: by the hash of its URL.
    world.root.Write("cache/zibbledllz/sources/" + Fnv1aHex(source) + ".json", text);
    const Library library(ZIBBLEDLLZ_TESTBUILD_PATH);
    EXPECT_EQ(Shown(WebRound(library, 1)), (std::map<std::string, std::string>{{server->Url("/a"), Fnv1aHex(a)}}));
  }
}

TEST(WebSources, AFailingSourceWaitsLongerEachTime) {
  World world;
  world.Set("ZIBBLEDLLZ_TEST_WEB", std::string(kLimits) + " backoff_first=60 backoff_most=1000");
  const std::unique_ptr<TestWebServer> server = world.Serve();
  world.Routes(R"({"/feed.rss": {"status": 500}})");
  world.Settings(server->Url("/feed.rss") + "\n");
  // Asked at 0; then not before 60 s, 120 s, 240 s after each failure.
  const std::pair<long, std::size_t> steps[] = {{0, 1},   {50, 1},  {61, 2},  {170, 2}, {182, 3},
                                                {400, 3}, {423, 4}, {900, 4}, {904, 5}};
  for (const auto& [clock, step_asked] : steps) {
    const std::size_t asked = step_asked;  // a lambda cannot capture a structured binding in clang 14
    world.Clock(clock);
    const Library library(ZIBBLEDLLZ_TESTBUILD_PATH);
    // Meanwhile the default folders fill in: the screen never waits.
    EXPECT_TRUE(WaitFor(
        [&] {
          EXPECT_EQ(GetItem(library).value_or(Item{}).data, Picture("fill-in"));
          return Requests(*server, "/feed.rss").size() >= asked;
        },
        10s));
    Settle(library);
    EXPECT_EQ(Requests(*server, "/feed.rss").size(), asked) << "at " << clock << " s";
  }
}

// A hostile answer in place of one of a feed's pictures, or of a second
// source: the good pictures of the feed still come, the bad never does,
// nothing crashes, and what the server sent stays bounded.
struct HostileCase {
  const char* what;
  std::string route;     // the behaviour of /bad.jpg, or of /bad.rss for a source
  bool source = false;   // a second source of the settings rather than an item
  std::function<void(const World&, const TestWebServer&)> check = [](const World&, const TestWebServer&) {};
};

std::uint64_t Sent(const TestWebServer& server, const std::string& path) {
  std::uint64_t sent = 0;
  for (const TestWebServer::Request& request : Requests(server, path)) sent += request.sent;
  return sent;
}

TEST(WebSources, HostileServersLeaveTheGoodPicturesComing) {
  const auto at_most_once = [](const World&, const TestWebServer& server) {
    EXPECT_LE(Requests(server, "/bad.jpg").size(), 1u);
  };
  const HostileCase cases[] = {
      {"an endless body after a JPEG's start", R"({"endless": true, "body_file": "big.jpg", "content_type": "image/jpeg"})", false,
       [](const World&, const TestWebServer& server) {
         EXPECT_LE(Sent(server, "/bad.jpg"), kPictureBytes + kSocketSlack);
       }},
      {"a Content-Length over the picture limit", R"({"lying_length": 100000000, "body_file": "big.jpg"})", false,
       [](const World&, const TestWebServer& server) {
         EXPECT_LE(Sent(server, "/bad.jpg"), kSocketSlack);
       }},
      // Cut off: the source waits, then the picture is tried once more.
      {"a Content-Length longer than the body", R"({"lying_length": 100000, "body_file": "half.jpg"})", false,
       [](const World&, const TestWebServer& server) { EXPECT_LE(Requests(server, "/bad.jpg").size(), 2u); }},
      {"one byte a second", R"({"drip": 1, "body_file": "half.jpg"})", false,
       [](const World&, const TestWebServer& server) { EXPECT_LE(Sent(server, "/bad.jpg"), 8u); }},
      {"a redirect loop", R"({"redirect": "/loop.jpg", "status": 302})", false,
       [](const World&, const TestWebServer& server) {
         EXPECT_LE(Requests(server, "/loop.jpg").size(), 6u);
       }},
      {"a redirect to file://", R"({"redirect": "file://@/local.jpg", "status": 302})", false, at_most_once},
      {"a redirect to another scheme", R"({"redirect": "ftp://127.0.0.1:1/x.jpg", "status": 301})", false,
       at_most_once},
      {"a gzip bomb", R"({"gzip_bomb": 8192, "content_type": "image/jpeg"})", false,
       [](const World&, const TestWebServer& server) {
         EXPECT_LE(Sent(server, "/bad.jpg"), kSocketSlack);
       }},
      {"bytes that are no JPEG served as image/jpeg", R"({"body_file": "fake.jpg", "content_type": "image/jpeg"})",
       false, at_most_once},
      {"a JPEG cut short before its frame header", R"({"body_file": "cut.jpg", "content_type": "image/jpeg"})",
       false, at_most_once},
      {"404", R"({"status": 404})", false, at_most_once},
      {"500", R"({"status": 500})", false, at_most_once},
      {"billion laughs", R"({"body_file": "laughs.rss", "content_type": "application/rss+xml"})", true},
      {"an external entity naming a local file",
       R"({"body_file": "entity.rss", "content_type": "application/rss+xml"})", true,
       [](const World& world, const TestWebServer& server) {
         for (const TestWebServer::Request& request : server.Log()) {
           EXPECT_EQ(request.path.find("SECRET"), std::string::npos) << request.path;
         }
         (void)world;
       }},
      {"HTML where XML was expected", R"({"body_file": "error.html", "content_type": "application/rss+xml"})",
       true},
      {"an endless feed", R"({"endless": true, "content_type": "application/rss+xml"})", true,
       [](const World&, const TestWebServer& server) {
         EXPECT_LE(Sent(server, "/bad.rss"), kTextBytes + kSocketSlack);
       }},
      {"a gzip bomb for a feed", R"({"gzip_bomb": 8192, "repeat": "<rss>", "content_type": "application/rss+xml"})", true,
       [](const World&, const TestWebServer& server) {
         EXPECT_LE(Sent(server, "/bad.rss"), kSocketSlack);
       }},
      {"a feed answered 500", R"({"status": 500})", true},
  };
  for (const HostileCase& c : cases) {
    SCOPED_TRACE(c.what);
    World world;
    // A source cut off waits a second, not a minute.
    world.Set("ZIBBLEDLLZ_TEST_WEB", std::string(kLimits) + " backoff_first=1");
    const std::unique_ptr<TestWebServer> server = world.Serve();
    const std::string base = server->Url("");
    std::map<std::string, std::string> good;
    std::vector<RssItem> items;
    for (const char* name : {"g1.jpg", "g2.jpg", "g3.jpg"}) {
      good[base + "/page/" + name] = Fnv1aHex(world.SitePicture(name));
      items.push_back({name, base + "/page/" + name});
    }
    if (!c.source) items.push_back({"bad.jpg", base + "/page/bad"});
    world.Site("feed.rss", Rss(items));
    // What the routes serve in the bad one's place.
    world.root.Write("local.jpg", Picture("a local file"));
    world.Site("big.jpg", Picture("big", 640, 480));
    world.Site("half.jpg", Picture("half", 320, 240));
    world.Site("fake.jpg", "\x89PNG\r\n\x1a\n" + std::string(5000, 'p'));
    world.Site("cut.jpg", Picture("cut").substr(0, 100));
    world.Site("laughs.rss", R"(<?xml version="1.0"?><!DOCTYPE rss [<!ENTITY a "aaaaaaaaaa">
      <!ENTITY b "&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;"><!ENTITY c "&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;">
      <!ENTITY d "&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;"><!ENTITY e "&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;">
      <!ENTITY f "&e;&e;&e;&e;&e;&e;&e;&e;&e;&e;"><!ENTITY g "&f;&f;&f;&f;&f;&f;&f;&f;&f;&f;">]>
      <rss version="2.0"><channel><item><link>/&g;</link><enclosure url="g1.jpg" type="image/jpeg"/></item></channel></rss>)");
    world.root.Write("secret.txt", "SECRET");
    world.Site("entity.rss", R"(<?xml version="1.0"?><!DOCTYPE rss [<!ENTITY s SYSTEM "file://)" +
                                 world.root.At("secret.txt") + R"(">]>
      <rss version="2.0"><channel><item><link>/page/&s;</link><enclosure url="/&s;.jpg" type="image/jpeg"/></item></channel></rss>)");
    world.Site("error.html", "<!DOCTYPE html><html><head><title>502</title></head><body><h1>Bad gateway<p>Sorry</body></html>");
    std::string route = c.route;
    if (const std::size_t at = route.find('@'); at != std::string::npos) route.replace(at, 1, world.root.path());
    world.Routes(std::string(R"({")") + (c.source ? "/bad.rss" : "/bad.jpg") + R"(": )" + route +
                 R"(, "/loop.jpg": {"redirect": "/loop.jpg", "status": 302}})");
    world.Settings(server->Url("/feed.rss") + "\n" + (c.source ? server->Url("/bad.rss") + "\n" : ""));

    const Library library(ZIBBLEDLLZ_TESTBUILD_PATH);
    // Every good picture comes, and the bad never does: a few calls more
    // would show it.
    std::map<std::string, std::string> shown;
    for (const auto& [url, item] : WebRound(library, good.size())) shown[url] = Fnv1aHex(item.data);
    for (int i = 0; i < 8; ++i) {
      if (const std::optional<Item> item = GetItem(library); item && !item->url.starts_with("file://")) {
        shown[item->url] = Fnv1aHex(item->data);
      }
    }
    EXPECT_EQ(shown, good);
    c.check(world, *server);
    // Only whole, good pictures were kept.
    EXPECT_EQ(world.CachedFiles().size(), 2 * good.size());
  }
}

// library_getter in a process of its own, `gets` calls `pause` apart; its
// output, once it has ended. With `unreadable`, files made unreadable are so
// to it, root or not.
class Getter {
 public:
  // `prefix` runs before the getter, as the unloader's does.
  explicit Getter(int gets, std::chrono::milliseconds pause = 0ms, bool unreadable = false,
                  const std::vector<std::string>& prefix = {}) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, output_.At("out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, output_.At("err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const std::string count = std::to_string(gets), milliseconds = std::to_string(pause.count());
    std::vector<const char*> argv;
    for (const std::string& word : prefix) argv.push_back(word.c_str());
    for (const char* word : {LIBRARY_GETTER_PATH, ZIBBLEDLLZ_TESTBUILD_PATH, count.c_str(), milliseconds.c_str()}) {
      argv.push_back(word);
    }
    if (unreadable) argv.push_back("nodac");
    argv.push_back(nullptr);
    if (posix_spawnp(&pid_, argv[0], &actions, nullptr, const_cast<char**>(argv.data()), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
  }
  ~Getter() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }
  void Kill() {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }
  // Its lines, after it ended by itself within 60 s; empty otherwise.
  std::vector<std::string> Lines() {
    int status = -1;
    if (pid_ > 0 && WaitFor([&] { return waitpid(pid_, &status, WNOHANG) == pid_; }, std::chrono::seconds(60))) {
      pid_ = -1;
    }
    if (pid_ > 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return {};
    std::vector<std::string> lines;
    std::istringstream text(ReadFile(output_.At("out")));
    for (std::string line; std::getline(text, line);) lines.push_back(line);
    return lines;
  }
  // What it wrote to standard error, once Lines() has seen it end.
  std::string Errors() const { return ReadFile(output_.At("err")); }

 private:
  TempFolder output_;
  pid_t pid_ = -1;
};

TEST(WebCache, AScreenSaverKilledMidDownloadLeavesNoHalfPicture) {
  World world;
  const std::unique_ptr<TestWebServer> server = world.Serve();
  const std::string slow = world.SitePicture("slow.jpg");
  world.Site("feed.rss", Rss({{"slow.jpg", server->Url("/slow")}}));
  // Fast enough for the low-speed cut-off, slow enough to be caught at it.
  world.Routes(R"({"/slow.jpg": {"drip": 200, "body_file": "slow.jpg"}})");
  world.Settings(server->Url("/feed.rss") + "\n");
  ASSERT_GT(slow.size(), 600u);
  {
    Getter getter(1000, 50ms);
    const auto partial = [&] {
      for (const std::string& name : world.CachedFiles("tmp")) {
        if (fs::file_size(world.Cache("tmp/" + name)) > 0) return true;
      }
      return false;
    };
    ASSERT_TRUE(WaitFor(partial, std::chrono::seconds(10))) << "no download under way";
    getter.Kill();
  }
  EXPECT_TRUE(world.CachedFiles().empty()) << "a half picture is in the cache";

  // The next screen saver gets the whole picture, and clears what the
  // killed one left.
  world.Routes("{}");
  const Library library(ZIBBLEDLLZ_TESTBUILD_PATH);
  EXPECT_EQ(Shown(WebRound(library, 1)), (std::map<std::string, std::string>{{server->Url("/slow"), Fnv1aHex(slow)}}));
  EXPECT_TRUE(world.CachedFiles("tmp").empty());
}

TEST(WebCache, TheBudgetEvictsOnlyTheLibrarysFiles) {
  World world;
  const std::unique_ptr<TestWebServer> server = world.Serve();
  std::vector<RssItem> items;
  std::uint64_t each = 0;
  for (int i = 0; i < 6; ++i) {
    const std::string name = "p" + std::to_string(i) + ".jpg";
    each = std::max<std::uint64_t>(each, world.Site(name, Picture(name, 160, 120)).size());
    items.push_back({name, server->Url("/page/" + name)});
  }
  world.Site("feed.rss", Rss(items));
  // Room for two pictures and their notes, not three.
  const std::uint64_t budget = 2 * each + 1024;
  world.Settings(server->Url("/feed.rss") + "\ncache-size = " + std::to_string(budget) + "\n");
  fs::create_directories(world.Cache("pictures"));
  const std::vector<std::string> foreign = {"pictures/mine.jpg", "pictures/0123456789abcdef.jpeg", "notes.txt"};
  for (const std::string& name : foreign) world.root.Write("cache/zibbledllz/" + name, std::string(100'000, 'f'));

  const Library library(ZIBBLEDLLZ_TESTBUILD_PATH);
  EXPECT_EQ(WebRound(library, 6).size(), 6u);
  std::uint64_t kept = 0;
  for (const std::string& name : world.CachedFiles()) {
    if (name.size() == 20) kept += fs::file_size(world.Cache("pictures/" + name));
  }
  EXPECT_LE(kept, budget);
  EXPECT_GT(kept, 0u);
  for (const std::string& name : foreign) {
    EXPECT_EQ(ReadFile(world.Cache(name)), std::string(100'000, 'f')) << name;
  }
}

TEST(WebCache, AStartWithTheNetworkGoneShowsTheCachedPicturesAtOnce) {
  World world;
  std::unique_ptr<TestWebServer> server = world.Serve();
  std::map<std::string, std::string> pictures;
  std::vector<RssItem> items;
  for (const char* name : {"a.jpg", "b.jpg", "c.jpg"}) {
    pictures[server->Url(std::string("/page/") + name)] = Fnv1aHex(world.SitePicture(name));
    items.push_back({name, server->Url(std::string("/page/") + name)});
  }
  world.Site("feed.rss", Rss(items));
  world.Settings(server->Url("/feed.rss") + "\n");
  {
    const Library library(ZIBBLEDLLZ_TESTBUILD_PATH);
    ASSERT_EQ(Shown(WebRound(library, 3)), pictures);
  }
  // Hours later, with a reread of the feed due and the network gone, the
  // first call and every one after it hand out a cached picture with its
  // page: no default folder's picture comes between.
  server->Stop();
  world.Clock(5 * 3600);
  const Library library(ZIBBLEDLLZ_TESTBUILD_PATH);
  EXPECT_EQ(Shown(Round(library)), pictures);
}

TEST(WebCache, ScreenSaversShareTheCacheAtOnce) {
  World world;
  const std::unique_ptr<TestWebServer> server = world.Serve();
  std::vector<RssItem> items;
  std::map<std::string, std::string> hashes;  // page -> hash of the picture's bytes
  for (int i = 0; i < 8; ++i) {
    const std::string name = "p" + std::to_string(i) + ".jpg";
    hashes[server->Url("/page/" + name)] = Fnv1aHex(world.Site(name, Picture(name, 200, 150)));
    items.push_back({name, server->Url("/page/" + name)});
  }
  world.Site("feed.rss", Rss(items));
  // Room for about three: downloads and evictions cross all the time.
  world.Settings(server->Url("/feed.rss") + "\ncache-size = 20000\n");
  std::vector<std::unique_ptr<Getter>> getters;
  for (int i = 0; i < 3; ++i) getters.push_back(std::make_unique<Getter>(24, 50ms));
  for (auto& getter : getters) {
    const std::vector<std::string> lines = getter->Lines();
    ASSERT_EQ(lines.size(), 24u);
    for (const std::string& line : lines) {
      std::istringstream words(line);
      std::string ok, size, hash, url;
      words >> ok >> size >> hash >> url;
      ASSERT_EQ(ok, "ok") << line;
      // The first call may fill in; every web picture is whole.
      if (hashes.contains(url)) {
        EXPECT_EQ(hash, hashes[url]) << url;
      }
    }
  }
  // Every picture left has its notes and is whole, and the budget holds.
  std::uint64_t kept = 0;
  for (const std::string& name : world.CachedFiles()) {
    kept += fs::file_size(world.Cache("pictures/" + name));
    if (!name.ends_with(".jpg")) continue;
    const std::string key = name.substr(0, name.size() - 4);
    EXPECT_TRUE(world.CachedFiles().contains(key + ".txt")) << name;
    const std::string data = ReadFile(world.Cache("pictures/" + name));
    EXPECT_TRUE(std::any_of(hashes.begin(), hashes.end(), [&](const auto& h) { return h.second == Fnv1aHex(data); }));
  }
  EXPECT_LE(kept, 20000u);
}

TEST(WebSources, ProxySettingCarriesEveryRequest) {
  World world;
  // The settings' proxy takes requests for a host that exists nowhere; the
  // variables that would let 127.0.0.1 by it are of no concern here.
  world.Set("NO_PROXY", "");
  world.Set("no_proxy", "");
  const std::unique_ptr<TestWebServer> proxy = world.Serve();
  const std::string a = world.SitePicture("a.jpg");
  world.Site("feed.rss", Rss({{"a.jpg", "http://pictures.invalid/a"}}));
  world.Settings("http://pictures.invalid/feed.rss\nproxy = " + proxy->Url("") + "\n");
  const Library library(ZIBBLEDLLZ_TESTBUILD_PATH);
  const std::map<std::string, Item> round = WebRound(library, 1);
  EXPECT_EQ(Shown(round), (std::map<std::string, std::string>{{"http://pictures.invalid/a", Fnv1aHex(a)}}));
  EXPECT_GE(proxy->Log().size(), 2u);
}

// A blog's feed as it comes, through the settings' proxy: KOI8-R named only
// by HTTP, relative URLs under xml:base, a 112-px thumbnail, the author's
// avatar and an <img> before the full-size photo, each served at its size.
// The library hands out the photo with its post's page, and asks for no
// other picture. The calls go on until the web picture comes, as the
// download may come after the call that asked for it.
TEST(WebSources, AFeedAsItComesGivesItsFullSizePhotoThroughTheProxy) {
  World world;
  world.Set("NO_PROXY", "");
  world.Set("no_proxy", "");
  const std::unique_ptr<TestWebServer> proxy = world.Serve();
  const std::string photo = world.Site("blog/wp-content/dsc_0412.jpg", Picture("photo", 1600, 1067));
  world.Site("blog/wp-content/dsc_0412-112.jpg", Picture("thumbnail", 112, 75));
  world.Site("blog/wp-content/dsc_0412-1024.jpg", Picture("large", 1024, 683));
  world.Site("avatar.jpg", Picture("avatar", 96, 96));
  // "порт" in KOI8-R.
  world.Site("blog/feed.xml", R"(<?xml version="1.0"?>
<rss version="2.0" xmlns:media="http://search.yahoo.com/mrss/" xmlns:content="http://purl.org/rss/1.0/modules/content/">
<channel xml:base="http://pictures.invalid/blog/"><title>t</title><link>./</link>
<item><title>t</title><link>2024/03/02/)" "\xD0\xCF\xD2\xD4" R"(/</link>
<content:encoded><![CDATA[<img src="wp-content/dsc_0412.jpg?w=1024" width="1024" height="683">]]></content:encoded>
<media:thumbnail url="wp-content/dsc_0412.jpg?w=112"/>
<media:content url="wp-content/dsc_0412.jpg?w=112" medium="image"/>
<media:content url="/avatar/5f0c?s=96" medium="image"/>
<media:content url="wp-content/dsc_0412.jpg" medium="image"/>
</item></channel></rss>)");
  world.Routes(R"({"/blog/feed/": {"body_file": "blog/feed.xml", "content_type": "application/rss+xml; charset=koi8-r"},
    "/blog/wp-content/dsc_0412.jpg?w=112": {"body_file": "blog/wp-content/dsc_0412-112.jpg"},
    "/blog/wp-content/dsc_0412.jpg?w=1024": {"body_file": "blog/wp-content/dsc_0412-1024.jpg"},
    "/avatar/5f0c?s=96": {"body_file": "avatar.jpg"}})");
  world.Settings("http://pictures.invalid/blog/feed/\nproxy = " + proxy->Url("") + "\n");
  const std::string page = "http://pictures.invalid/blog/2024/03/02/%d0%bf%d0%be%d1%80%d1%82/";
  const Library library(ZIBBLEDLLZ_TESTBUILD_PATH);
  const std::map<std::string, Item> round = WebRound(library, 1);
  ASSERT_EQ(round.size(), 1u);
  const Item& item = round.begin()->second;
  ASSERT_EQ(item.url, page);
  EXPECT_EQ(Fnv1aHex(item.data), Fnv1aHex(photo));
  for (const TestWebServer::Request& request : proxy->Log()) {
    EXPECT_TRUE(request.path == "http://pictures.invalid/blog/feed/" ||
                request.path == "http://pictures.invalid/blog/wp-content/dsc_0412.jpg")
        << request.path;
  }
}

TEST(WebSources, AFeedChosenForXscreensaversImageHacksIsASource) {
  World world;
  const std::unique_ptr<TestWebServer> server = world.Serve();
  const std::string a = world.SitePicture("a.jpg");
  world.Site("feed.rss", Rss({{"a.jpg", server->Url("/a")}}));
  // No settings file of the library's: xscreensaver's choice applies.
  world.root.Write("home/.xscreensaver", "chooseRandomImages: True\nimageDirectory:\t" + server->Url("/feed.rss") + "\n");
  const Library library(ZIBBLEDLLZ_TESTBUILD_PATH);
  EXPECT_EQ(Shown(WebRound(library, 1)), (std::map<std::string, std::string>{{server->Url("/a"), Fnv1aHex(a)}}));
}

TEST(WebSources, NoNetworkWithoutAWebSource) {
  World world;
  const std::unique_ptr<TestWebServer> server = world.Serve();
  world.SitePicture("a.jpg");
  world.Site("feed.rss", Rss({{"a.jpg", server->Url("/a")}}));
  world.root.Write("mine/m.jpg", Picture("mine"));
  world.Settings(server->Url("/feed.rss") + "\n" + world.root.At("mine") + "\n");
  // The variable names the folders: the settings file's web source is not
  // read, and no cache is made.
  world.Set("ZIBBLEDLLZ_PICTURES", world.root.At("mine"));
  const Library library(ZIBBLEDLLZ_TESTBUILD_PATH);
  EXPECT_EQ(Round(library).size(), 1u);
  EXPECT_TRUE(server->Log().empty());
  EXPECT_FALSE(fs::exists(world.Cache()));
}

// The files of the library's network half mapped into this process, by
// name: its module and the libraries only the module links.
std::set<std::string> NetworkHalfMapped() {
  std::set<std::string> mapped;
  std::ifstream maps("/proc/self/maps");
  for (std::string line; std::getline(maps, line);) {
    const std::string name = fs::path(line.substr(std::min(line.size(), line.find('/')))).filename();
    for (const char* half : {"zibbledllz-web.so", "libcurl", "libxml2"}) {
      if (name.starts_with(half)) mapped.insert(half);
    }
  }
  return mapped;
}

TEST(WebModule, TheNetworkHalfIsMappedOnlyWhileAWebSourceIsNamed) {
  const std::set<std::string> none, all{"zibbledllz-web.so", "libcurl", "libxml2"};
  ASSERT_EQ(NetworkHalfMapped(), none) << "the test itself maps them";
  struct Case {
    const char* what;
    bool web;      // the settings file names the feed
    bool variable; // ZIBBLEDLLZ_PICTURES names the folder
  };
  for (const Case& c : {Case{"the variable names a folder", false, true},
                        Case{"the settings file names a folder", false, false},
                        Case{"the variable wins over a settings file naming a feed", true, true},
                        Case{"the settings file names a folder and a feed", true, false}}) {
    SCOPED_TRACE(c.what);
    World world;
    const std::unique_ptr<TestWebServer> server = world.Serve();
    // At the built-in least size: the library below runs on its own values.
    const std::string a = world.Site("a.jpg", Picture("a.jpg", 640, 480));
    world.Site("feed.rss", Rss({{"a.jpg", server->Url("/a")}}));
    world.root.Write("mine/m.jpg", Picture("mine"));
    world.Settings(world.root.At("mine") + "\n" + (c.web ? server->Url("/feed.rss") + "\n" : ""));
    if (c.variable) world.Set("ZIBBLEDLLZ_PICTURES", world.root.At("mine"));
    const bool web = c.web && !c.variable;
    {
      // The library as installed, with its own built-in values.
      const Library library(ZIBBLEDLLZ_PATH);
      const std::set<std::string> expected = web ? std::set<std::string>{"feed", "folder"} : std::set<std::string>{"folder"};
      std::set<std::string> shown;
      WaitFor(
          [&] {
            if (const std::optional<Item> item = GetItem(library)) shown.insert(item->data == a ? "feed" : "folder");
            return shown == expected;
          },
          20s, 10ms);
      EXPECT_EQ(shown, expected);
      EXPECT_EQ(NetworkHalfMapped(), web ? all : none);
    }
    EXPECT_EQ(NetworkHalfMapped(), none) << "left mapped after the library was unloaded";
  }
}

TEST(WebModule, WithoutItsModuleTheLibraryShowsTheDefaultFoldersAsOffline) {
  struct Case {
    const char* what;
    std::function<void(const TempFolder&)> place;  // puts the module, or what stands for it
    bool web;                                      // the feed's picture comes
  };
  const std::string module = "zibbledllz-web.so";
  const Case cases[] = {
      {"the module beside the library",
       [&](const TempFolder& f) { fs::copy_file(ZIBBLEDLLZ_WEB_MODULE_PATH, f.At(module)); }, true},
      {"no module", [](const TempFolder&) {}, false},
      {"a module that is no shared object", [&](const TempFolder& f) { f.Write(module, "not ELF"); }, false},
      {"a shared object without the module's entry",
       [&](const TempFolder& f) { fs::copy_file(ZIBBLEDLLZ_PATH, f.At(module)); }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    World world;
    const std::unique_ptr<TestWebServer> server = world.Serve();
    const std::string a = world.SitePicture("a.jpg");
    world.Site("feed.rss", Rss({{"a.jpg", server->Url("/a")}}));
    world.Settings(server->Url("/feed.rss") + "\n");
    // A copy of the test library in a folder of its own: the module is
    // looked for there, not where the library was built.
    TempFolder folder;
    const std::string copy = folder.At("libzibbledllz_testbuild.so");
    fs::copy_file(ZIBBLEDLLZ_TESTBUILD_PATH, copy);
    c.place(folder);
    const Library library(copy.c_str());
    const std::map<std::string, std::string> web{{server->Url("/a"), Fnv1aHex(a)}},
        fill_in{{"file://" + world.root.At("shared/fill.jpg"), Fnv1aHex(Picture("fill-in"))}};
    EXPECT_EQ(Shown(c.web ? WebRound(library, 1) : Round(library)), c.web ? web : fill_in);
    if (!c.web) {
      EXPECT_TRUE(server->Log().empty());
    }
  }
}

// A feed of pictures p0, p1, ... on the server, its pages /page/pN; the
// settings name it. Returns page -> hash of the picture's bytes.
std::map<std::string, std::string> PictureFeed(const World& world, const TestWebServer& server, int count,
                                               const std::string& more_settings = "") {
  std::map<std::string, std::string> pictures;
  std::vector<RssItem> items;
  for (int i = 0; i < count; ++i) {
    const std::string name = "p" + std::to_string(i) + ".jpg";
    pictures[server.Url("/page/" + name)] = Fnv1aHex(world.Site(name, Picture(name, 160, 120)));
    items.push_back({name, server.Url("/page/" + name)});
  }
  world.Site("feed.rss", Rss(items));
  world.Settings(server.Url("/feed.rss") + "\n" + more_settings);
  return pictures;
}

// A feed of `pictures` pictures, of which a show has downloaded at least
// `cached`; then the network is gone. The feed's pictures, as PictureFeed.
std::map<std::string, std::string> CachedThenOffline(World& world, int pictures, std::size_t cached) {
  const std::unique_ptr<TestWebServer> server = world.Serve();
  std::map<std::string, std::string> feed = PictureFeed(world, *server, pictures);
  const Library library(ZIBBLEDLLZ_TESTBUILD_PATH);
  EXPECT_EQ(WebRound(library, cached).size(), cached);
  return feed;
}

// A getter's line: the hash of the bytes handed out, and their URL.
struct Line {
  std::string hash, url;
};
std::vector<Line> Parse(const std::vector<std::string>& lines) {
  std::vector<Line> parsed;
  for (const std::string& text : lines) {
    std::istringstream words(text);
    std::string ok, size;
    Line line;
    words >> ok >> size >> line.hash >> line.url;
    parsed.push_back(line);
  }
  return parsed;
}

TEST(WebCache, OnlyWholePicturesAreHandedOutAndOthersAreFetchedAgain) {
  enum class Fetched { kNever, kOnce, kEachTime };
  struct Case {
    const char* what;
    std::function<void(const std::string& picture, const std::string& sidecar)> damage;
    Fetched fetched;
    bool unreadable = false;  // to the show, root or not
  };
  const auto old_sidecar = [](const std::string& sidecar) {
    std::istringstream text(ReadFile(sidecar));
    std::string kept;
    for (int i = 0; i < 3; ++i) {
      std::string line;
      std::getline(text, line);
      kept += line + "\n";
    }
    std::ofstream(sidecar, std::ios::binary | std::ios::trunc) << kept;
  };
  const auto cut = [](const std::string& picture) { fs::resize_file(picture, fs::file_size(picture) / 2); };
  const Case cases[] = {
      {"cut short", [&](const std::string& picture, const std::string&) { cut(picture); }, Fetched::kOnce},
      {"a bit flipped",
       [](const std::string& picture, const std::string&) {
         std::fstream file(picture, std::ios::in | std::ios::out | std::ios::binary);
         file.seekg(static_cast<std::streamoff>(fs::file_size(picture) / 2));
         const char byte = static_cast<char>(file.peek() ^ 0x10);
         file.seekp(static_cast<std::streamoff>(fs::file_size(picture) / 2));
         file.put(byte);
       },
       Fetched::kOnce},
      // Not the library's to remove: the picture is shown from its download
      // each time, uncached.
      {"replaced by a folder",
       [](const std::string& picture, const std::string&) {
         fs::remove(picture);
         fs::create_directory(picture);
       },
       Fetched::kEachTime},
      {"made unreadable",
       [](const std::string& picture, const std::string&) { fs::permissions(picture, fs::perms::none); },
       Fetched::kOnce, true},
      {"stored before checksums, whole",
       [&](const std::string&, const std::string& sidecar) { old_sidecar(sidecar); }, Fetched::kNever},
      {"stored before checksums, cut short",
       [&](const std::string& picture, const std::string& sidecar) {
         old_sidecar(sidecar);
         cut(picture);
       },
       Fetched::kOnce},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    World world;
    const std::unique_ptr<TestWebServer> server = world.Serve();
    const std::map<std::string, std::string> pictures = PictureFeed(world, *server, 2);
    {
      const Library library(ZIBBLEDLLZ_TESTBUILD_PATH);
      ASSERT_EQ(Shown(WebRound(library, 2)), pictures);
    }
    const std::string key = Fnv1aHex(server->Url("/p0.jpg"));
    const std::string picture = world.Cache("pictures/" + key + ".jpg"), sidecar = world.Cache("pictures/" + key + ".txt");
    ASSERT_TRUE(fs::is_regular_file(picture));
    c.damage(picture, sidecar);
    const std::size_t asked = Requests(*server, "/p0.jpg").size();

    // A show in a process of its own, the next day: p0 comes again, whole
    // every time.
    world.Clock(24 * 3600);
    Getter getter(40, 50ms, c.unreadable);
    const std::vector<Line> lines = Parse(getter.Lines());
    ASSERT_EQ(lines.size(), 40u);
    const std::string page = server->Url("/page/p0.jpg");
    std::size_t shown = 0;
    for (const Line& line : lines) {
      if (line.url != page) continue;
      EXPECT_EQ(line.hash, pictures.at(page));
      ++shown;
    }
    EXPECT_GT(shown, 0u) << "p0 never came";
    const std::size_t fetched = Requests(*server, "/p0.jpg").size() - asked;
    switch (c.fetched) {
      case Fetched::kNever: {
        EXPECT_EQ(fetched, 0u);
        const std::string text = ReadFile(sidecar);
        EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 5) << "the sidecar is rewritten with its length and checksum";
        break;
      }
      case Fetched::kOnce:
        EXPECT_EQ(fetched, 1u);
        break;
      case Fetched::kEachTime:
        EXPECT_GE(fetched, shown);
        break;
    }
  }
}

TEST(WebCache, ShowsSharingTheCacheStartOnDifferentPictures) {
  for (const int shows : {2, 3}) {
    SCOPED_TRACE(testing::Message() << shows << " shows");
    World world;
    // As many pictures as shows, in the cache.
    const std::map<std::string, std::string> pictures = CachedThenOffline(world, shows, static_cast<std::size_t>(shows));
    // An hour later, one show a monitor, started together.
    world.Clock(3600);
    std::vector<std::unique_ptr<Getter>> getters;
    for (int i = 0; i < shows; ++i) getters.push_back(std::make_unique<Getter>(1));
    std::set<std::string> first;
    for (auto& getter : getters) {
      const std::vector<Line> lines = Parse(getter->Lines());
      ASSERT_EQ(lines.size(), 1u);
      EXPECT_TRUE(pictures.contains(lines[0].url)) << lines[0].url;
      first.insert(lines[0].url);
    }
    EXPECT_EQ(first.size(), static_cast<std::size_t>(shows));
  }
}

TEST(WebCache, ShowsSharingTheCacheDownloadEachPictureOnce) {
  World world;
  const std::unique_ptr<TestWebServer> server = world.Serve();
  const std::map<std::string, std::string> pictures = PictureFeed(world, *server, 8);
  std::vector<std::unique_ptr<Getter>> getters;
  for (int i = 0; i < 3; ++i) getters.push_back(std::make_unique<Getter>(30, 50ms));
  std::set<std::string> shown;
  for (auto& getter : getters) {
    for (const Line& line : Parse(getter->Lines())) {
      if (pictures.contains(line.url)) shown.insert(line.url);
    }
  }
  EXPECT_GT(shown.size(), 1u);
  for (int i = 0; i < 8; ++i) {
    EXPECT_LE(Requests(*server, "/p" + std::to_string(i) + ".jpg").size(), 1u) << "p" << i;
  }
}

// Two shows in one process, each a copy of the library of its own (a copy
// loads its own copy of the module), called in turn as two monitors' shows
// would be, on the cache of an earlier show with the network gone.
TEST(WebCache, ShowsSharingTheCacheDoNotTrailEachOther) {
  World world;
  const std::map<std::string, std::string> pictures = CachedThenOffline(world, 8, 8);
  world.Clock(3600);
  TempFolder one, two;
  for (const TempFolder* folder : {&one, &two}) {
    fs::copy_file(ZIBBLEDLLZ_TESTBUILD_PATH, folder->At("libzibbledllz_testbuild.so"));
    fs::copy_file(ZIBBLEDLLZ_WEB_MODULE_PATH, folder->At("zibbledllz-web.so"));
  }
  const Library a(one.At("libzibbledllz_testbuild.so").c_str()), b(two.At("libzibbledllz_testbuild.so").c_str());
  std::vector<std::string> shown;  // a's, b's, a's, ...
  for (int tick = 0; tick < 12; ++tick) {
    for (const Library* show : {&a, &b}) {
      const std::optional<Item> item = GetItem(*show);
      ASSERT_TRUE(item);
      ASSERT_TRUE(pictures.contains(item->url)) << item->url;
      shown.push_back(item->url);
    }
  }
  // Neither shows what the other shows at the same tick, nor what the other
  // or itself showed at the tick before.
  for (std::size_t i = 1; i < shown.size(); ++i) {
    for (std::size_t back = 1; back <= std::min<std::size_t>(i, 3); ++back) {
      EXPECT_NE(shown[i], shown[i - back]) << "at " << i << ", " << back << " back";
    }
  }
}

TEST(WebCache, NeverTheSamePictureTwiceInARowOffline) {
  World world;
  // A part of the feed in the cache.
  CachedThenOffline(world, 10, 2);
  const Library library(ZIBBLEDLLZ_TESTBUILD_PATH);
  std::vector<std::string> shown;
  for (int i = 0; i < 30; ++i) {
    const std::optional<Item> item = GetItem(library);
    ASSERT_TRUE(item);
    EXPECT_FALSE(item->url.starts_with("file://")) << "the default folders filled in";
    if (!shown.empty()) {
      EXPECT_NE(item->url, shown.back()) << "twice in a row at " << i;
    }
    shown.push_back(item->url);
  }
  EXPECT_GT(std::set<std::string>(shown.begin(), shown.end()).size(), 1u);
}

TEST(WebCache, AColdStartDoesNotLeanToOnePicture) {
  World world;
  CachedThenOffline(world, 6, 6);
  // Twelve activations, hours apart: with each of six pictures as likely,
  // two or fewer firsts in twelve come once in 40,000 runs.
  std::set<std::string> first;
  for (int activation = 1; activation <= 12; ++activation) {
    world.Clock(activation * 3600);
    const Library library(ZIBBLEDLLZ_TESTBUILD_PATH);
    const std::optional<Item> item = GetItem(library);
    ASSERT_TRUE(item);
    EXPECT_FALSE(item->url.starts_with("file://"));
    first.insert(item->url);
  }
  EXPECT_GE(first.size(), 3u);
}

TEST(WebCache, APictureOverTheBudgetIsShownButNotCached) {
  World world;
  const std::unique_ptr<TestWebServer> server = world.Serve();
  TJpegRecipe noise;
  noise.width = 400, noise.height = 300, noise.quality = 100;
  noise.samples = PatternSamples(noise.width, noise.height, 3);
  const std::string big = world.Site("big.jpg", Bytes(EncodeJpeg(noise)));
  const std::string small = world.SitePicture("small.jpg"), other = world.SitePicture("other.jpg");
  constexpr std::uint64_t kBudget = 8000;
  ASSERT_GT(big.size(), kBudget);
  ASSERT_LT(small.size() + other.size() + 1000, kBudget);
  world.Site("feed.rss", Rss({{"big.jpg", server->Url("/page/big")},
                              {"small.jpg", server->Url("/page/small")},
                              {"other.jpg", server->Url("/page/other")}}));
  world.Settings(server->Url("/feed.rss") + "\ncache-size = " + std::to_string(kBudget) + "\n");
  const Library library(ZIBBLEDLLZ_TESTBUILD_PATH);
  EXPECT_EQ(Shown(WebRound(library, 3)), (std::map<std::string, std::string>{{server->Url("/page/big"), Fnv1aHex(big)},
                                                                              {server->Url("/page/small"), Fnv1aHex(small)},
                                                                              {server->Url("/page/other"), Fnv1aHex(other)}}));
  Settle(library);
  std::uint64_t kept = 0;
  for (const std::string& name : world.CachedFiles()) kept += fs::file_size(world.Cache("pictures/" + name));
  EXPECT_LE(kept, kBudget);
  EXPECT_FALSE(world.CachedFiles().contains(Fnv1aHex(server->Url("/big.jpg")) + ".jpg"));
  EXPECT_TRUE(world.CachedFiles().contains(Fnv1aHex(server->Url("/small.jpg")) + ".jpg")) << "evicted for the big one";
  // At most the big one, downloaded again for its next showing.
  EXPECT_LE(world.CachedFiles("tmp").size(), 1u);
}

TEST(WebCache, TemporaryFilesOfEndedProcessesAreRemovedWhateverTheirSize) {
  World world;
  const std::unique_ptr<TestWebServer> server = world.Serve();
  PictureFeed(world, *server, 1);
  const std::pair<const char*, std::size_t> parts[] = {
      {"1234-aBcDeF.part", 0}, {"1234-gHiJkL.part", 1}, {"0123456789abcdef.part", 300'000}};
  for (const auto& [name, size] : parts) world.root.Write("cache/zibbledllz/tmp/" + std::string(name), std::string(size, 'x'));
  world.root.Write("cache/zibbledllz/tmp/notes.txt", "not the library's");
  const Library library(ZIBBLEDLLZ_TESTBUILD_PATH);
  GetItem(library);
  EXPECT_TRUE(WaitFor([&] { return world.CachedFiles("tmp") == std::set<std::string>{"notes.txt"}; }, 10s));
}

TEST(WebSources, NothingIsFetchedOnceNoCallHasComeForAWhile) {
  World world;
  world.Set("ZIBBLEDLLZ_TEST_WEB", std::string(kLimits) + " idle_time=1000");
  const std::unique_ptr<TestWebServer> server = world.Serve();
  PictureFeed(world, *server, 4);
  // Each picture takes longer than the idle time to come.
  world.Routes(R"({"/p0.jpg": {"delay": 1.5}, "/p1.jpg": {"delay": 1.5}, "/p2.jpg": {"delay": 1.5},
                   "/p3.jpg": {"delay": 1.5}})");
  const auto pictures_asked = [&] {
    std::size_t asked = 0;
    for (int i = 0; i < 4; ++i) asked += Requests(*server, "/p" + std::to_string(i) + ".jpg").size();
    return asked;
  };
  const Library library(ZIBBLEDLLZ_TESTBUILD_PATH);
  // With nothing cached, the first call hands out a default folder's
  // picture at once.
  EXPECT_EQ(GetItem(library).value_or(Item{}).data, Picture("fill-in"));
  // The show is paused: the download under way ends, and none follows.
  std::this_thread::sleep_for(4s);
  EXPECT_EQ(pictures_asked(), 1u);
  // The show goes on, and so do the downloads.
  EXPECT_TRUE(WaitFor(
      [&] {
        GetItem(library);
        return pictures_asked() > 1;
      },
      10s, 200ms));
}

// Pictures under the least size (the built-in 640 x 480, or the settings'
// min-size), on the long side or the short side, whichever way they are
// turned, are passed over and never asked for again.
TEST(WebSources, PicturesUnderTheLeastSizeArePassedOverForGood) {
  const struct {
    const char* what;
    const char* setting;
    std::vector<std::pair<int, int>> shown, passed_over;
  } cases[] = {
      {"the built-in least size", "", {{640, 480}, {480, 640}}, {{639, 480}, {640, 479}, {479, 2000}}},
      {"min-size = 120x90, the first number bounding the long side", "min-size = 120x90\n",
       {{120, 90}, {90, 120}, {640, 90}}, {{119, 90}, {120, 89}, {90, 119}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    World world;
    world.Set("ZIBBLEDLLZ_TEST_WEB", kLimitsWithLeastSize);
    const std::unique_ptr<TestWebServer> server = world.Serve();
    std::vector<RssItem> items;
    std::set<std::string> shown, passed_over;
    for (const auto* list : {&c.shown, &c.passed_over}) {
      for (const auto& [width, height] : *list) {
        const std::string name = std::to_string(width) + "x" + std::to_string(height) + ".jpg";
        world.Site(name, Picture(name, width, height));
        items.push_back({name, server->Url("/page/" + name)});
        (list == &c.shown ? shown : passed_over).insert(name);
      }
    }
    world.Site("feed.rss", Rss(items));
    world.Settings(server->Url("/feed.rss") + "\n" + c.setting);
    const Library library(ZIBBLEDLLZ_TESTBUILD_PATH);
    // More than there are to show: the calls go on a while after the last.
    const std::map<std::string, Item> round = WebRound(library, items.size(), 8s);
    std::set<std::string> got;
    for (const auto& [url, item] : round) got.insert(url.substr(url.rfind('/') + 1));
    EXPECT_EQ(got, shown);
    for (const std::string& name : passed_over) EXPECT_EQ(Requests(*server, "/" + name).size(), 1u) << name;
  }
}

// On a metered connection, as NetworkManager tells it, nothing at all is
// fetched: the cache's pictures are shown, and the show's own; once the
// connection is not metered, or the settings allow it, the downloads go on.
TEST(WebSources, NothingIsFetchedOnAMeteredConnection) {
  TempFolder bus_folder;
  TestNetworkManager network(bus_folder.path(), 1);
  const auto start = [&](World& world) {
    world.Set("DBUS_SYSTEM_BUS_ADDRESS", network.Address());
    // Asked on every round of the download thread, not once a minute.
    world.Set("ZIBBLEDLLZ_TEST_WEB", std::string(kLimits) + " metered_check=0");
    return world.Serve();
  };
  // A few seconds of a show's calls.
  const auto show = [](const Library& library) {
    for (int i = 0; i < 30; ++i) {
      GetItem(library);
      std::this_thread::sleep_for(100ms);
    }
  };
  const struct {
    unsigned metered;  // NMMetered
    const char* setting;
    bool fetches;
  } cases[] = {
      {1, "", false},  {3, "", false}, {1, "metered = allow\n", true}, {3, "metered = allow\n", true},
      {0, "", true},   {2, "", true},  {4, "", true},                     {1, "metered = pause\n", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.metered) + " " + c.setting);
    network.SetMetered(c.metered);
    World world;
    const std::unique_ptr<TestWebServer> server = start(world);
    PictureFeed(world, *server, 2, c.setting);
    const Library library(ZIBBLEDLLZ_TESTBUILD_PATH);
    if (c.fetches) {
      EXPECT_EQ(WebRound(library, 2).size(), 2u);
    } else {
      show(library);
      EXPECT_EQ(server->Log().size(), 0u);
      EXPECT_EQ(GetItem(library).value_or(Item{}).data, Picture("fill-in"));
    }
  }

  // The connection turns metered and back while a show runs; the cache's
  // pictures are shown meanwhile, a feed that is due to be read again
  // included.
  network.SetMetered(1);
  World world;
  const std::unique_ptr<TestWebServer> server = start(world);
  PictureFeed(world, *server, 2);
  {
    const Library library(ZIBBLEDLLZ_TESTBUILD_PATH);
    show(library);
    EXPECT_EQ(server->Log().size(), 0u);
    network.SetMetered(2);
    EXPECT_EQ(WebRound(library, 2).size(), 2u);
  }
  const std::size_t asked = server->Log().size();
  network.SetMetered(1);
  world.Clock(2 * 3600);
  const Library library(ZIBBLEDLLZ_TESTBUILD_PATH);
  EXPECT_EQ(WebRound(library, 2).size(), 2u);
  show(library);
  EXPECT_EQ(server->Log().size(), asked);
}

// A picture whose transfer stalls costs its source one bounded wait, in the
// download thread; the source then waits out its back-off, and the show goes
// on with what it has.
TEST(WebSources, AStalledPictureBacksItsSourceOff) {
  World world;
  const std::unique_ptr<TestWebServer> server = world.Serve();
  const std::string source = server->Url("/feed.rss");
  PictureFeed(world, *server, 3);
  world.Routes(R"({"/p0.jpg": {"delay": 60}, "/p1.jpg": {"delay": 60}, "/p2.jpg": {"delay": 60}})");
  const Library library(ZIBBLEDLLZ_TESTBUILD_PATH);
  ASSERT_TRUE(WaitFor(
      [&] {
        EXPECT_EQ(GetItem(library).value_or(Item{}).data, Picture("fill-in"));
        return Failures(world, source) > 0;
      },
      20s))
      << "the stalled transfer did not fail its source";
  const nlohmann::json state = SavedState(world, source);
  EXPECT_GT(state.value("retry", std::int64_t{0}), std::chrono::duration_cast<std::chrono::seconds>(
                                                         std::chrono::system_clock::now().time_since_epoch())
                                                         .count());
  const std::size_t asked = server->Log().size();
  Settle(library);
  EXPECT_EQ(server->Log().size(), asked) << "asked again during its back-off";
}

// library_unloader in a process of its own, started through `prefix` (a
// command that runs the rest of its arguments), talked to through pipes.
class Unloader {
 public:
  explicit Unloader(const std::vector<std::string>& prefix) {
    int to_child[2], from_child[2];
    if (pipe2(to_child, O_CLOEXEC) != 0 || pipe2(from_child, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    std::vector<std::string> args = prefix;
    args.insert(args.end(), {LIBRARY_UNLOADER_PATH, ZIBBLEDLLZ_TESTBUILD_PATH});
    std::vector<char*> argv;
    for (std::string& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, to_child[0], 0);
    posix_spawn_file_actions_adddup2(&actions, from_child[1], 1);
    if (posix_spawnp(&pid_, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    close(to_child[0]);
    close(from_child[1]);
    input_ = to_child[1];
    output_ = fdopen(from_child[0], "r");
  }
  ~Unloader() {
    close(input_);
    if (output_) fclose(output_);
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }
  // The child's next line; empty once it has ended.
  std::string Line() {
    char text[256];
    return output_ && fgets(text, sizeof text, output_) ? std::string(text) : std::string();
  }
  void Unload() { static_cast<void>(write(input_, "\n", 1)); }

 private:
  pid_t pid_ = -1;
  int input_ = -1;
  FILE* output_ = nullptr;
};

// A name server that never answers: a UDP socket on an address of the
// loopback range of its own, which reads the queries and drops them.
class SilentNameServer {
 public:
  SilentNameServer() {
    fd_ = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    for (int attempt = 0; attempt < 50 && fd_ >= 0; ++attempt) {
      sockaddr_in address{};
      address.sin_family = AF_INET;
      address.sin_port = htons(53);
      address_ = "127.77." + std::to_string(getpid() % 250 + 1) + "." + std::to_string(attempt + 1);
      inet_pton(AF_INET, address_.c_str(), &address.sin_addr);
      if (bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) return;
    }
    throw std::runtime_error("no loopback address for a name server (root is needed for port 53)");
  }
  ~SilentNameServer() { close(fd_); }
  const std::string& address() const { return address_; }
  // Whether a query came within `within`.
  bool Asked(std::chrono::milliseconds within) const {
    pollfd query{fd_, POLLIN, 0};
    return poll(&query, 1, static_cast<int>(within.count())) == 1;
  }

 private:
  int fd_ = -1;
  std::string address_;
};

// The tests load and unload the library again and again: unloading it stops
// the download thread within a second, whatever it waits on, and leaves
// none of the network half mapped.
TEST(WebModule, UnloadingTheLibraryEndsTheDownloadThreadAtOnce) {
  struct Case {
    const char* what;
    std::string route;  // of /p0.jpg
    bool lookup;        // the feed's host name is looked up, and the name server never answers
  };
  const Case cases[] = {
      {"a download whose server never answers", R"({"delay": 120})", false},
      {"a download that trickles", R"({"drip": 1, "body_file": "p0.jpg"})", false},
      {"a name lookup that never ends", "{}", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    World world;
    // Bounds far longer than the test, so that only the unloading ends the
    // wait.
    world.Set("ZIBBLEDLLZ_TEST_WEB", std::string(kLimits) + " connect_time=60000 low_speed_time=60");
    const std::unique_ptr<TestWebServer> server = world.Serve();
    PictureFeed(world, *server, 1);
    world.Routes(R"({"/p0.jpg": )" + c.route + "}");
    std::vector<std::string> prefix;
    std::unique_ptr<SilentNameServer> names;
    if (c.lookup) {
      // The name server, in a mount namespace of the unloader's own.
      names = std::make_unique<SilentNameServer>();
      world.root.Write("resolv.conf", "nameserver " + names->address() + "\noptions timeout:30 attempts:1\n");
      world.root.Write("nsswitch.conf", "hosts: files dns\n");
      world.Settings("http://pictures.zibblez.invalid:" + std::to_string(server->Port()) + "/feed.rss\n");
      prefix = {"unshare", "--mount", "sh", "-c",
                "mount --make-rprivate / && mount --bind \"$1\" /etc/resolv.conf && "
                "mount --bind \"$2\" /etc/nsswitch.conf && shift 2 && exec \"$@\"",
                "sh", world.root.At("resolv.conf"), world.root.At("nsswitch.conf")};
    }
    Unloader unloader(prefix);
    ASSERT_EQ(unloader.Line(), "called\n");
    if (c.lookup) {
      ASSERT_TRUE(names->Asked(10s)) << "no lookup under way";
    } else {
      ASSERT_TRUE(WaitFor([&] { return ReadFile(world.root.At("server/log.begun")).find("/p0.jpg") != std::string::npos; },
                          10s))
          << "no download under way";
    }
    unloader.Unload();
    std::istringstream result(unloader.Line());
    std::string word, left;
    long milliseconds = -1;
    result >> word >> milliseconds >> left;
    ASSERT_EQ(word, "unloaded");
    EXPECT_LT(milliseconds, 1000);
    EXPECT_EQ(left, "-") << "still mapped";
  }
}

// The sources command (the test copy, with the test copy's limits and
// clock), run to its end, bounded.
struct CommandRun {
  int status = -1;
  std::string out, err;
};

CommandRun RunSourcesCommand(const std::vector<std::string>& args) {
  TempFolder output;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, output.At("out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, 2, output.At("err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  std::vector<const char*> argv{SOURCES_COMMAND_PATH};
  for (const std::string& arg : args) argv.push_back(arg.c_str());
  argv.push_back(nullptr);
  pid_t pid = -1;
  CommandRun run;
  if (posix_spawn(&pid, argv[0], &actions, nullptr, const_cast<char**>(argv.data()), environ) != 0) return run;
  posix_spawn_file_actions_destroy(&actions);
  int status = 0;
  if (!WaitFor([&] { return waitpid(pid, &status, WNOHANG) == pid; }, 60s)) {
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    ADD_FAILURE() << "the sources command did not end";
    return run;
  }
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  run.out = ReadFile(output.At("out"));
  run.err = ReadFile(output.At("err"));
  return run;
}

std::size_t Occurrences(const std::string& text, const std::string& part) {
  std::size_t count = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++count;
  return count;
}

// A port of 127.0.0.1 that nothing listens on.
int RefusedPort() {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  close(fd);
  return ntohs(address.sin_port);
}

// Each outcome a source can come to, reached by two screen savers one after
// the other, the second an hour later (past every back-off, and due to read
// a feed again): each outcome's line comes once on their standard error, and
// the last shows in the sources command's listing.
struct OutcomeCase {
  const char* what;
  // Writes the site; the source's URL.
  std::function<std::string(World&, const TestWebServer& server, const TestWebServer& untrusted)> source;
  std::vector<std::string> outcomes;  // in order, across both
  bool local_names = false;           // names looked up by no name server but 127.0.0.1's
};

TEST(WebSources, EachOutcomeIsWrittenOnceAcrossProcessesAndListed) {
  TempFolder ca_folder, bus_folder;
  const TestCA ca = MakeTestCA(ca_folder.path());
  const TestNetworkManager metered(bus_folder.path(), 1);
  const OutcomeCase cases[] = {
      {"a feed, unchanged an hour later",
       [](World& w, const TestWebServer& server, const TestWebServer&) {
         w.SitePicture("a.jpg");
         w.Site("feed.rss", Rss({{"a.jpg", server.Url("/a")}}));
         return server.Url("/feed.rss");
       },
       {"read with 1 picture", "not modified"}},
      {"a typo in the feed's path", [](World&, const TestWebServer& server, const TestWebServer&) {
         return server.Url("/fed.rss");
       },
       {"HTTP status 404"}},
      {"an unknown host", [](World&, const TestWebServer&, const TestWebServer&) {
         return std::string("http://no-such-host.invalid/feed.rss");
       },
       {"host not found"}, true},
      {"a port nothing listens on", [](World&, const TestWebServer&, const TestWebServer&) {
         return "http://127.0.0.1:" + std::to_string(RefusedPort()) + "/feed.rss";
       },
       {"connection refused or timed out"}},
      {"a certificate no trusted CA signed",
       [](World& w, const TestWebServer&, const TestWebServer& untrusted) {
         w.Site("feed.rss", Rss({}));
         return untrusted.Url("/feed.rss");
       },
       {"TLS certificate not trusted"}},
      {"a feed URL that is a JPEG", [](World& w, const TestWebServer& server, const TestWebServer&) {
         w.SitePicture("a.jpg");
         return server.Url("/a.jpg");
       },
       {"not a feed, nor a page naming one"}},
      {"a feed without pictures", [](World& w, const TestWebServer& server, const TestWebServer&) {
         w.Site("feed.rss", Rss({}));
         return server.Url("/feed.rss");
       },
       {"a feed without pictures"}},
      {"a feed whose pictures are over the limit or no JPEG",
       [](World& w, const TestWebServer& server, const TestWebServer&) {
         w.Site("big.jpg", Picture("big", 640, 480));
         w.Site("fake.jpg", "<html>" + std::string(5000, 'p'));
         w.Routes(R"({"/big.jpg": {"lying_length": 100000000, "body_file": "big.jpg"},
                      "/fake.jpg": {"body_file": "fake.jpg", "content_type": "image/jpeg"}})");
         w.Site("feed.rss", Rss({{"big.jpg", server.Url("/big")}, {"fake.jpg", server.Url("/fake")}}));
         return server.Url("/feed.rss");
       },
       {"read with 2 pictures", "pictures too large, or not pictures"}},
      {"a feed whose pictures are too small",
       [](World& w, const TestWebServer& server, const TestWebServer&) {
         w.Set("ZIBBLEDLLZ_TEST_WEB", kLimitsWithLeastSize);
         w.Site("small.jpg", Picture("small", 320, 240));
         w.Site("feed.rss", Rss({{"small.jpg", server.Url("/small")}}));
         return server.Url("/feed.rss");
       },
       {"read with 1 picture", "pictures too small"}},
      {"a feed whose PNG is broken past its signature",
       [](World& w, const TestWebServer& server, const TestWebServer&) {
         w.Site("broken.png", "\x89PNG\r\n\x1a\n" + std::string(5000, 'p'));
         w.Site("feed.rss", Rss({{"broken.png", server.Url("/broken")}}));
         return server.Url("/feed.rss");
       },
       {"read with 1 picture", "pictures could not be converted"}},
      {"a metered connection",
       [&metered](World& w, const TestWebServer& server, const TestWebServer&) {
         w.Set("DBUS_SYSTEM_BUS_ADDRESS", metered.Address());
         w.SitePicture("a.jpg");
         w.Site("feed.rss", Rss({{"a.jpg", server.Url("/a")}}));
         return server.Url("/feed.rss");
       },
       {"paused on a metered connection"}},
  };
  for (const OutcomeCase& c : cases) {
    SCOPED_TRACE(c.what);
    World world;
    const std::unique_ptr<TestWebServer> server = world.Serve();
    const std::unique_ptr<TestWebServer> untrusted = world.Serve(&ca);
    const std::string source = c.source(world, *server, *untrusted);
    world.Settings(source + "\n");
    // A name looked up stays on this machine: 127.0.0.1 as the only name
    // server, in a mount namespace of the getter's own.
    std::vector<std::string> prefix;
    if (c.local_names) {
      world.root.Write("resolv.conf", "nameserver 127.0.0.1\noptions timeout:1 attempts:1\n");
      world.root.Write("nsswitch.conf", "hosts: files dns\n");
      prefix = {"unshare", "--mount", "sh", "-c",
                "mount --make-rprivate / && mount --bind \"$1\" /etc/resolv.conf && "
                "mount --bind \"$2\" /etc/nsswitch.conf && shift 2 && exec \"$@\"",
                "sh", world.root.At("resolv.conf"), world.root.At("nsswitch.conf")};
    }
    std::string errors;
    for (const long clock : {0L, 3600L + 120L}) {
      world.Clock(clock);
      Getter getter(30, 100ms, false, prefix);
      EXPECT_EQ(getter.Lines().size(), 30u);
      errors += getter.Errors();
    }
    for (const std::string& outcome : c.outcomes) {
      EXPECT_EQ(Occurrences(errors, "zibbledllz: " + source + ": " + outcome + "\n"), 1u) << errors;
    }
    EXPECT_EQ(Occurrences(errors, "zibbledllz: "), c.outcomes.size()) << errors;
    const CommandRun listing = RunSourcesCommand({});
    EXPECT_EQ(listing.status, 0);
    EXPECT_NE(listing.out.find(source + "\n"), std::string::npos) << listing.out;
    EXPECT_NE(listing.out.find("  last outcome: " + c.outcomes.back() + ", "), std::string::npos) << listing.out;
  }
}

TEST(SourcesCommand, ListsEachSourceAndRefreshesTheWebSources) {
  World world;
  const std::unique_ptr<TestWebServer> server = world.Serve();
  world.SitePicture("a.jpg");
  world.SitePicture("b.jpg");
  world.SitePicture("c.jpg");
  world.Site("feed.rss", Rss({{"a.jpg", server->Url("/a")}, {"b.jpg", server->Url("/b")}}));
  world.Site("blog.rss", Rss({{"c.jpg", server->Url("/c")}}));
  world.Site("blog.html", R"(<html><head><link rel="alternate" type="application/rss+xml" href="blog.rss">
    </head><body>A blog</body></html>)");
  world.root.Write("photos/one.jpg", Picture("one"));
  world.root.Write("photos/deeper/two.jpg", Picture("two"));
  world.root.Write("photos/notes.txt", "not a picture");
  const std::string feed = server->Url("/feed.rss"), page = server->Url("/blog.html");
  const std::string unread = "http://127.0.0.1:" + std::to_string(RefusedPort()) + "/later.rss";
  world.Settings(world.root.At("photos") + "\n" + feed + "\n" + page + "\n" + unread + "\n");
  {
    const Library library(ZIBBLEDLLZ_TESTBUILD_PATH);
    ASSERT_EQ(WebRound(library, 3).size(), 3u);
    Settle(library);
  }
  // As a source no show has asked yet.
  fs::remove(world.Cache("sources/" + Fnv1aHex(unread) + ".json"));
  const std::size_t asked = server->Log().size();

  const CommandRun listing = RunSourcesCommand({});
  EXPECT_EQ(listing.status, 0) << listing.err;
  const std::string expected[] = {
      world.root.At("photos") + "\n  kind: folder\n  pictures: 2\n",
      feed + "\n  kind: feed\n  pictures: 2 known, 2 cached\n  last outcome: read with 2 pictures, ",
      page + "\n  kind: page\n  feed: " + server->Url("/blog.rss") +
          "\n  pictures: 1 known, 1 cached\n  last outcome: read with 1 picture, ",
      unread + "\n  kind: web, not known yet\n  pictures: 0 known, 0 cached\n  last outcome: not read yet\n"
               "  next try: when a show next runs\n",
  };
  for (const std::string& block : expected) EXPECT_NE(listing.out.find(block), std::string::npos) << listing.out;
  EXPECT_TRUE(listing.err.empty()) << listing.err;
  EXPECT_EQ(server->Log().size(), asked) << "the listing asked the network";

  // --refresh reads every web source now, due or not, and waits for one
  // that another process holds until it is let go.
  world.Routes(R"({"/feed.rss": {"status": 410}})");
  const std::string lock_path = world.Cache("sources/" + Fnv1aHex(feed) + ".lock");
  const int lock = open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_EQ(flock(lock, LOCK_EX | LOCK_NB), 0);
  std::thread let_go([&] {
    std::this_thread::sleep_for(1500ms);
    close(lock);
  });
  const CommandRun refreshed = RunSourcesCommand({"--refresh"});
  let_go.join();
  EXPECT_EQ(refreshed.status, 0);
  EXPECT_NE(refreshed.out.find(feed + "\n  kind: feed\n  pictures: 2 known, 2 cached\n  last outcome: HTTP status 410, "),
            std::string::npos)
      << refreshed.out;
  EXPECT_NE(refreshed.out.find(unread + "\n  kind: web, not known yet\n  pictures: 0 known, 0 cached\n"
                                        "  last outcome: connection refused or timed out, "),
            std::string::npos)
      << refreshed.out;
  EXPECT_EQ(Occurrences(refreshed.err, "zibbledllz: "), 3u) << refreshed.err;

  // One held throughout is reported, after a bounded wait.
  world.Set("ZIBBLEDLLZ_TEST_WEB", std::string(kLimits) + " connect_time=500 text_time=500");
  const int held = open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_EQ(flock(held, LOCK_EX | LOCK_NB), 0);
  const CommandRun busy = RunSourcesCommand({"--refresh"});
  close(held);
  EXPECT_EQ(busy.status, 0);
  EXPECT_NE(busy.out.find(feed + "\n  another process is reading it; try again later\n"), std::string::npos) << busy.out;

  const std::pair<std::vector<std::string>, int> lines[] = {{{"--help"}, 0}, {{"--refresh", "-x"}, 2}, {{"list"}, 2}};
  for (const auto& [args, status] : lines) {
    const CommandRun run = RunSourcesCommand(args);
    EXPECT_EQ(run.status, status) << args.back();
    EXPECT_TRUE((status == 0 ? run.out : run.err).find("Usage: zibblez-ss-sources [--refresh]") != std::string::npos)
        << args.back();
  }
}

TEST(WebSources, AWikiCategoryGivesItsPicturesWithTheirDescriptionPages) {
  TempFolder wiki_folder, pictures;
  // More files than the API scales in one request, so that a page of 60
  // continues within itself (iicontinue), and a page of 7 across pages.
  constexpr int kFiles = 55;
  std::set<std::string> names;
  for (int i = 0; i < kFiles; ++i) {
    const std::string name = "Test_picture_" + std::to_string(i) + ".jpg";
    pictures.Write(name, Picture(name, 64 + i, 48));
    names.insert(name);
  }
  // Other formats than JPEG, converted as they come; a PNG that is only its
  // signature is passed over.
  for (const char* format : {"plain.png", "lossy.webp", "animated.gif"}) {
    const std::string name = std::string("Other_format_") + format;
    fs::copy_file(std::string(PICTURES_DIR) + "/" + format, pictures.At(name));
    names.insert(name);
  }
  pictures.Write("Not_a_picture.png", "\x89PNG\r\n\x1a\n");
  const TestMediaWiki wiki(wiki_folder.path(), pictures.path(), "Test pictures");
  const std::pair<const char*, const char*> pages[] = {{"wiki_page=60", "iicontinue="}, {"wiki_page=7", "gcmcontinue="}};
  for (const auto& [page, continuation] : pages) {
    SCOPED_TRACE(page);
    const std::string continued = continuation;  // a lambda below takes it
    World world;
    world.Set("ZIBBLEDLLZ_TEST_WEB", std::string(kLimits) + " " + page);
    world.Settings(wiki.CategoryUrl() + "\n");
    const Library library(ZIBBLEDLLZ_TESTBUILD_PATH);
    const std::map<std::string, Item> round = WebRound(library, names.size(), 120s);
    std::set<std::string> described;
    for (const auto& [url, item] : round) {
      const std::size_t file = url.find("File:");
      ASSERT_NE(file, std::string::npos) << url;
      described.insert(url.substr(file + 5));
      EXPECT_TRUE(item.data.starts_with("\xFF\xD8")) << url;
    }
    EXPECT_EQ(described, names);
    const std::string listing = RunSourcesCommand({}).out;
    const std::string count = std::to_string(names.size());
    EXPECT_NE(listing.find("  kind: wiki\n  pictures: " + count + " known, " + count + " cached\n  last outcome: read with " +
                           count + " pictures, "),
              std::string::npos)
        << listing;
    const std::vector<TestWebServer::Request> log = wiki.Log();
    EXPECT_TRUE(std::any_of(log.begin(), log.end(), [&](const TestWebServer::Request& request) {
      return request.path.find(continued) != std::string::npos;
    })) << "no request went on with " << continued;
  }
}

}  // namespace
