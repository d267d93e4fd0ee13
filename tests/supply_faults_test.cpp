// The picture library's web sources against a link that breaks (tests/web,
// faults.h), as a table: each fault meets a show under way, with the test
// copy's short bounds (connect 3 s, low speed 2 s). For each row the test
// measures and checks:
//   - the longest call, against a show with the link up in the same test: no
//     call may wait on the network, and a wait would cost seconds, so only
//     the calls' own work (reading a cached or local picture) may differ;
//   - the back-off left on the failing source, from its state in the cache;
//   - the pictures handed out: every call one, whole, from the cache or a
//     folder, so the show goes on.
// After each row the library is unloaded and its threads must be gone. Rows
// whose tool needs root or TUN devices fail saying so; none is skipped. The
// table as measured is printed at the end.
#include <dirent.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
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

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Small pictures, so no least size.
constexpr const char* kLimits =
    "connect_time=3000 text_time=10000 picture_time=30000 low_speed_bytes=100 low_speed_time=2 min_long=0 "
    "min_short=0";
// Each source's feed lists kPictures; a warm cache holds the first kCached.
constexpr int kPictures = 5;
constexpr int kCached = 3;
constexpr int kLocalPictures = 3;
// A show runs at least kShow and, where a source must fail, until it has
// and kTail more (the calls right after a failure waited longest before).
constexpr auto kShow = 8s;
constexpr auto kTail = 3s;
constexpr auto kLongestShow = 45s;
constexpr auto kCallsApart = 50ms;
// A picture's download being under way, before a fault breaks into it.
constexpr auto kUnderWay = 500ms;
// What a call may take beyond the longest with the link up.
constexpr auto kSlack = 100ms;

std::string Picture(const std::string& name, int width, int height) {
  TJpegRecipe recipe;
  recipe.width = width, recipe.height = height;
  recipe.comment = name;
  const std::vector<std::uint8_t> bytes = EncodeJpeg(recipe);
  return {bytes.begin(), bytes.end()};
}

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

std::size_t Threads() {
  std::size_t count = 0;
  for ([[maybe_unused]] const auto& task : fs::directory_iterator("/proc/self/task")) ++count;
  return count;
}

std::int64_t Seconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

struct Tools {
  std::unique_ptr<TestRelay> relay;
  std::unique_ptr<TestLink> link;
  std::unique_ptr<TestResolver> resolver;
};

enum class Tool { kRelay, kLink, kResolver };
enum class BackOff {
  kNone,       // the source reads on: its pictures not yet cached come
  kBackedOff,  // the source fails and waits out its back-off
  kEither,     // as the link's losses fall
};

struct Row {
  const char* fault;
  Tool tool;
  std::function<void(Tools&)> apply;  // the fault
  bool mid_transfer;  // applied once a picture's download is under way, else before the show
  BackOff backoff;
  int sources = 1;
  bool warm = true;     // the cache holds kCached pictures of each source first
  bool folder = false;  // a local folder is named too
  std::string limits{};  // more of the test copy's limits
  int failures = 1;      // each source's failures before the show may end
};

struct Measured {
  Clock::duration longest{};
  int calls = 0, failed = 0, wrong = 0, fill_ins = 0;
  std::set<std::string> cached, fetched, local;  // by URL: web pictures cached before, fetched during, local
  int failures = 0;               // the least of the sources'
  std::int64_t backoff_left = 0;  // the least of the sources', in seconds
  bool threads_ended = false;
};

// Breaks the link as a row says, into a show of calls kCallsApart apart,
// and measures it.
Measured Meet(const Row& row) {
  TempFolder root;
  for (const char* folder : {"site", "config/zibbledllz", "cache", "home", "shared", "local", "server", "tools"}) {
    fs::create_directories(root.At(folder));
  }
  std::vector<std::unique_ptr<ScopedEnv>> env;
  const auto set = [&](const char* name, const std::string& value) {
    env.push_back(std::make_unique<ScopedEnv>(name, value.c_str()));
  };
  set("HOME", root.At("home"));
  set("XDG_CONFIG_HOME", root.At("config"));
  set("XDG_CACHE_HOME", root.At("cache"));
  set("ZIBBLEDLLZ_TEST_SHARED", root.At("shared"));
  set("ZIBBLEDLLZ_TEST_WEB", std::string(kLimits) + " " + row.limits);
  for (const char* unset : {"ZIBBLEDLLZ_PICTURES", "ZIBBLEDLLZ_TEST_CLOCK", "http_proxy", "https_proxy", "HTTP_PROXY",
                            "HTTPS_PROXY", "all_proxy", "ALL_PROXY", "NO_PROXY", "no_proxy", "CURL_CA_BUNDLE"}) {
    env.push_back(std::make_unique<ScopedEnv>(unset, nullptr));
  }

  // What each URL handed out must carry.
  std::map<std::string, std::string> expected;
  const std::string fill_in = Picture("fill-in", 48, 32);
  root.Write("shared/fill.jpg", fill_in);
  std::string settings;
  if (row.folder) {
    settings += root.At("local") + "\n";
    for (int i = 0; i < kLocalPictures; ++i) {
      const std::string name = "local" + std::to_string(i) + ".jpg";
      root.Write("local/" + name, expected["file://" + root.At("local/" + name)] = Picture(name, 160, 120));
    }
  }

  Tools tools;
  ServerPlace place;
  if (row.tool == Tool::kLink) {
    tools.link = std::make_unique<TestLink>(root.At("tools"));
    place = tools.link->ServerSide();
  }
  root.Write("server/routes.json", "{}");
  TestWebServer server(root.At("site"), root.At("server/log"), root.At("server/routes.json"), nullptr, place);
  std::string base = server.Url("");
  if (row.tool == Tool::kRelay) {
    tools.relay = std::make_unique<TestRelay>(server.Port(), root.At("tools"));
    base = tools.relay->Via(base);
  }
  if (row.tool == Tool::kResolver) {
    tools.resolver = std::make_unique<TestResolver>(root.At("tools"));
    base = "http://pictures.test:" + std::to_string(server.Port());
  }

  // Each source a feed of its own; the pictures a warm cache does not hold
  // are larger, so that a slow one's download lasts.
  std::vector<std::string> sources;
  std::map<std::string, int> index_of;  // a web picture's page -> its place in its feed
  std::string stalled_routes = "{", missing_routes = "{";
  for (int s = 0; s < row.sources; ++s) {
    std::string rss = R"(<?xml version="1.0"?><rss version="2.0"><channel><title>t</title>)";
    for (int i = 0; i < kPictures; ++i) {
      char name_text[32];
      std::snprintf(name_text, sizeof name_text, "s%d-p%d.jpg", s, i);
      const std::string name = name_text;
      const std::string page = "http://pages.test/" + name;
      const bool cached = i < kCached;
      root.Write("site/" + name, expected[page] = cached ? Picture(name, 160, 120) : Picture(name, 320, 240));
      index_of[page] = i;
      rss += "<item><link>" + page + "</link><enclosure url=\"" + name + "\" type=\"image/jpeg\"/></item>";
      if (!cached) {
        const std::string comma = missing_routes.size() > 1 ? ", " : "";
        missing_routes += comma + "\"/" + name + R"(": {"status": 404})";
        stalled_routes += comma + "\"/" + name + R"(": {"drip": 2000, "body_file": ")" + name + "\"}";
      }
    }
    root.Write("site/f" + std::to_string(s) + ".rss", rss + "</channel></rss>");
    sources.push_back(base + "/f" + std::to_string(s) + ".rss");
    settings += sources.back() + "\n";
  }
  root.Write("config/zibbledllz/folders", settings);

  const auto state = [&](const std::string& source) {
    return nlohmann::json::parse(ReadAll(root.At("cache/zibbledllz/sources/" + Fnv1aHex(source) + ".json")), nullptr,
                                 false);
  };
  const auto least_failures = [&] {
    int least = INT32_MAX;
    for (const std::string& source : sources) {
      const nlohmann::json saved = state(source);
      least = std::min(least, saved.is_object() ? saved.value("failures", 0) : 0);
    }
    return least;
  };

  Measured measured;
  const std::size_t threads = Threads();
  // The library's threads start in the client's network namespace, or
  // looking names up through the test's responder.
  std::optional<ThreadInNetns> netns;
  if (tools.link) netns.emplace(tools.link->Netns(TestLink::Side::kClient));
  std::unique_ptr<ThreadWithResolvConf> resolv_conf;
  if (tools.resolver) resolv_conf = std::make_unique<ThreadWithResolvConf>(tools.resolver->ResolvConf());

  if (row.warm) {
    // With the link up, the first pictures come into the cache; the others
    // are missing for now. That show ran two minutes earlier, so that the
    // next does not pass its pictures over as another show's of a moment ago.
    root.Write("server/routes.json", missing_routes + "}");
    const ScopedEnv earlier("ZIBBLEDLLZ_TEST_CLOCK", "-120");
    const Library library(ZIBBLEDLLZ_TESTBUILD_PATH);
    std::set<std::string> shown;
    const bool warmed = WaitFor(
        [&] {
          if (const std::optional<Item> item = GetItem(library); item && index_of.contains(item->url)) {
            shown.insert(item->url);
          }
          return shown.size() == static_cast<std::size_t>(kCached * row.sources);
        },
        30s);
    EXPECT_TRUE(warmed) << "the cache did not fill with the link up";
  }
  root.Write("server/routes.json", row.mid_transfer ? stalled_routes + "}" : "{}");
  if (!row.mid_transfer) row.apply(tools);
  // Requests from here on (a missing picture's download): the warm show's
  // are logged before.
  const std::size_t asked_before = ReadAll(root.At("server/log.begun")).size();

  {
    const Library library(ZIBBLEDLLZ_TESTBUILD_PATH);
    const auto start = Clock::now();
    bool applied = !row.mid_transfer;
    std::optional<Clock::time_point> begun, failed;
    for (;;) {
      const auto before = Clock::now();
      const std::optional<Item> item = GetItem(library);
      const auto now = Clock::now();
      measured.longest = std::max(measured.longest, now - before);
      ++measured.calls;
      if (!item) {
        ++measured.failed;
      } else if (item->data == fill_in) {
        ++measured.fill_ins;
      } else if (!expected.contains(item->url) || expected[item->url] != item->data) {
        ++measured.wrong;
      } else if (item->url.starts_with("file://")) {
        measured.local.insert(item->url);
      } else {
        (index_of[item->url] < kCached ? measured.cached : measured.fetched).insert(item->url);
      }
      if (!applied && !begun && ReadAll(root.At("server/log.begun")).size() > asked_before) begun = now;
      if (!applied && begun && now - *begun >= kUnderWay) {
        row.apply(tools);
        applied = true;
      }
      if (applied && !failed && row.backoff == BackOff::kBackedOff && least_failures() >= row.failures) failed = now;
      const bool ended = row.backoff == BackOff::kBackedOff ? failed && now - *failed >= kTail : applied;
      if ((ended && now - start >= kShow) || now - start >= kLongestShow) break;
      std::this_thread::sleep_for(kCallsApart);
    }
    EXPECT_TRUE(applied) << "no picture's download was under way to break into";
    measured.failures = least_failures();
    measured.backoff_left = INT64_MAX;
    for (const std::string& source : sources) {
      const nlohmann::json saved = state(source);
      const std::int64_t retry = saved.is_object() ? saved.value("retry", std::int64_t{0}) : 0;
      measured.backoff_left = std::min(measured.backoff_left, std::max<std::int64_t>(0, retry - Seconds()));
    }
  }
  // Unloaded: the download thread, and glibc's lookup threads once their
  // lookups end, are gone.
  measured.threads_ended = WaitFor([&] { return Threads() <= threads; }, 15s);
  // A thread left running shares the mount namespace, which then cannot
  // be left: the test thread stays in it rather than abort.
  if (!measured.threads_ended) static_cast<void>(resolv_conf.release());
  return measured;
}

std::string Milliseconds(Clock::duration time) {
  return std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(time).count()) + " ms";
}

TEST(WebFaults, NoCallWaitsOnALinkThatBreaksAndTheFailingSourceBacksOff) {
  const auto relay = [](TestRelay::Mode mode) { return [mode](Tools& tools) { tools.relay->Set(mode); }; };
  const auto link = [](TestLink::Faults faults) { return [faults](Tools& tools) { tools.link->Set(faults); }; };
  using Mode = TestRelay::Mode;
  // The first row, with the link up, is the others' yardstick.
  const Row rows[] = {
      {"the link up", Tool::kRelay, relay(Mode::kForward), false, BackOff::kNone},
      {"the link drops with an HTTP/1.1 connection open", Tool::kLink, link({.blackhole = true}), true,
       BackOff::kBackedOff},
      {"the server stalls with the connection open", Tool::kRelay, relay(Mode::kStall), true, BackOff::kBackedOff},
      {"a server that accepts and never answers", Tool::kRelay, relay(Mode::kStall), false, BackOff::kBackedOff},
      {"a black hole for new connections", Tool::kRelay, relay(Mode::kBlackHole), false, BackOff::kBackedOff},
      {"a refused port", Tool::kRelay, relay(Mode::kRefuse), false, BackOff::kBackedOff},
      {"30% packet loss", Tool::kLink, link({.loss = 0.3}), false, BackOff::kEither},
      {"200 ms more a round trip", Tool::kLink, link({.delay = 200ms}), false, BackOff::kNone},
      {"a name lookup slower than the connect bound (4 s)", Tool::kResolver,
       [](Tools& tools) { tools.resolver->Set(TestResolver::Mode::kAnswer, 4s); }, false, BackOff::kBackedOff},
      {"three web sources behind a black hole, a local folder named, nothing cached; each tried again after "
       "its back-off (10 s)",
       Tool::kRelay, relay(Mode::kBlackHole), false, BackOff::kBackedOff, 3, false, true, "backoff_first=10", 2},
  };
  std::optional<Clock::duration> link_up;
  std::ostringstream table;
  table << "| fault | longest call / link up | back-off left | pictures handed out |\n";
  for (const Row& row : rows) {
    SCOPED_TRACE(row.fault);
    Measured m;
    try {
      m = Meet(row);
    } catch (const std::runtime_error& e) {
      ADD_FAILURE() << "this row cannot run: " << e.what();
      table << "| " << row.fault << " | could not run: " << e.what() << " | | |\n";
      continue;
    }
    if (!link_up) link_up = m.longest;

    EXPECT_LE(m.longest, *link_up + kSlack) << "a call waited on the network";
    EXPECT_EQ(m.failed, 0) << "calls that handed out nothing";
    EXPECT_EQ(m.wrong, 0) << "pictures handed out that are not whole";
    EXPECT_EQ(m.fill_ins, 0) << "the default folders filled in though pictures were at hand";
    if (row.warm) {
      EXPECT_EQ(m.cached.size(), static_cast<std::size_t>(kCached * row.sources)) << "the cached pictures";
    }
    if (row.folder) {
      EXPECT_EQ(m.local.size(), static_cast<std::size_t>(kLocalPictures)) << "the folder's pictures";
    }
    switch (row.backoff) {
      case BackOff::kNone:
        EXPECT_EQ(m.failures, 0);
        EXPECT_EQ(m.fetched.size(), static_cast<std::size_t>((kPictures - kCached) * row.sources))
            << "the pictures not cached did not come";
        break;
      case BackOff::kBackedOff:
        EXPECT_GE(m.failures, row.failures) << "the source never failed";
        EXPECT_GT(m.backoff_left, 0) << "the failing source is not backed off";
        EXPECT_TRUE(m.fetched.empty());
        break;
      case BackOff::kEither:
        break;
    }
    EXPECT_TRUE(m.threads_ended) << "a thread of the library still runs after it was unloaded";

    table << "| " << row.fault << " | " << Milliseconds(m.longest) << " / " << Milliseconds(*link_up) << " | "
          << (m.failures > 0 ? std::to_string(m.backoff_left) + " s (failed " + std::to_string(m.failures) + "x)"
                             : std::string("none"))
          << " | " << m.calls << " calls: " << m.cached.size() << " cached, " << m.fetched.size() << " fetched, "
          << m.local.size() << " local, " << m.fill_ins << " fill-in, " << m.failed << " none |\n";
  }
  std::printf("%s", table.str().c_str());
}

}  // namespace
