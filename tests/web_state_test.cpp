// A web source's state as the library keeps it between processes: the files
// an earlier version wrote load as they did and are written again to the
// byte, and a state the library cannot take is as none.
#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <ostream>
#include <sstream>
#include <string>

#include "sourcestate.h"

// A state as its file shows it, when an expectation fails.
void PrintTo(const SourceState& state, std::ostream* out) { *out << SourceStateText(state); }

namespace {

std::string Fixture(const std::string& name) {
  std::ifstream file(std::string(SOURCE_STATE_FIXTURES) + "/" + name, std::ios::binary);
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

// Written by the library before its state went through nlohmann-json's own
// means, from real steps against the tests' web server: a feed read once,
// then failing twice; a wiki half-way through its category's listing, then
// asked by the server to wait. Written again, they keep every value and gain
// only an outcome not known yet.
TEST(SourceState, FilesOfAnEarlierVersionLoadAndAreWrittenAsTheyWere) {
  const std::string feed = "http://127.0.0.1:38221/feed.rss";
  const std::string wiki = "http://127.0.0.1:38221/page.html?title=Category:%C3%89toiles_%26_co";
  const struct {
    const char* file;
    SourceState state;
  } cases[] = {
      {"feed.json",
       {.url = feed,
        .kind = SourceKind::kFeed,
        .feed = feed,
        .etag = "\"088cfe9511f629081e26a3a0a420af15\"",
        .last_modified = "Thu, 17 Dec 2026 22:44:57 GMT",
        .read = 1797547498,
        .retry = 1797547618,
        .failures = 2}},
      {"wiki.json",
       {.url = wiki,
        .kind = SourceKind::kWiki,
        .retry = 1797548098,
        .failures = 1,
        .api = "http://127.0.0.1:38221/w/api.php",
        .title = "Category:Étoiles_&_co",
        .listing = true,
        .next = {{"continue", "gcmcontinue||"},
                 {"gcmcontinue", "file|4142|123"},
                 {"iicontinue", "Étoile & co.jpg|20240101120000"}}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    const std::string text = Fixture(c.file);
    ASSERT_FALSE(text.empty());
    const SourceState state = LoadSourceState(text, c.state.url, 0);
    EXPECT_EQ(state, c.state);
    nlohmann::json written = nlohmann::json::parse(SourceStateText(state));
    EXPECT_EQ(written["outcome"], "");
    EXPECT_EQ(written["outcome_number"], 0);
    EXPECT_EQ(written["outcome_time"], 0);
    for (const char* added : {"outcome", "outcome_number", "outcome_time"}) written.erase(added);
    EXPECT_EQ(written, nlohmann::json::parse(text));
  }
}

TEST(SourceState, KeepsEveryLoadingRule) {
  const std::string url = "https://feeds.example/feed";
  constexpr std::int64_t kSeen = 500;  // a retry this process knows of
  const SourceState none{.url = url, .retry = kSeen};
  const SourceState feed{.url = url, .kind = SourceKind::kFeed, .feed = url, .retry = kSeen, .failures = 3};
  const struct {
    const char* what;
    std::string text;
    SourceState state;
  } cases[] = {
      {"a feed", R"({"url": "@", "kind": "feed", "feed": "@", "failures": 3})", feed},
      {"no state yet", "", none},
      {"not JSON", R"({"url": ")", none},
      {"JSON of another shape", R"(["@"])", none},
      {"another source's", R"({"url": "https://feeds.example/other", "kind": "feed", "feed": "@", "failures": 3})",
       none},
      {"a field of another type", R"({"url": "@", "kind": "feed", "feed": "@", "read": "an hour ago"})", none},
      {"a URL of another type", R"({"url": 7, "kind": "feed"})", none},
      {"a kind of another type", R"({"url": "@", "kind": 2, "feed": "@", "failures": 3})", none},
      {"a kind that is null", R"({"url": "@", "kind": null, "feed": "@", "failures": 3})", none},
      {"a kind this version does not know", R"({"url": "@", "kind": "gallery", "feed": "@", "failures": 3})",
       {.url = url, .feed = url, .retry = kSeen, .failures = 3}},
      {"a feed without its URL", R"({"url": "@", "kind": "feed", "failures": 3})",
       {.url = url, .retry = kSeen, .failures = 3}},
      {"a wiki without its API", R"({"url": "@", "kind": "wiki", "title": "Category:A"})",
       {.url = url, .retry = kSeen, .title = "Category:A"}},
      {"bad continuation entries skipped",
       R"({"url": "@", "kind": "feed", "feed": "@", "failures": 3, "next": {"a": "1", "b": 2, "c": null, "d": "4"}})",
       {.url = url, .kind = SourceKind::kFeed, .feed = url, .retry = kSeen, .failures = 3,
        .next = {{"a", "1"}, {"d", "4"}}}},
      {"a continuation of another type", R"({"url": "@", "kind": "feed", "feed": "@", "failures": 3, "next": [1]})",
       feed},
      {"a later retry than this process knows", R"({"url": "@", "kind": "feed", "feed": "@", "failures": 3, "retry": 900})",
       {.url = url, .kind = SourceKind::kFeed, .feed = url, .retry = 900, .failures = 3}},
      {"an outcome", R"({"url": "@", "kind": "feed", "feed": "@", "failures": 3, "outcome": "http-status",
         "outcome_number": 404, "outcome_time": 1797547498})",
       {.url = url, .kind = SourceKind::kFeed, .feed = url, .retry = kSeen, .failures = 3,
        .outcome = SourceOutcome::kHttpStatus, .outcome_number = 404, .outcome_time = 1797547498}},
      // A newer version's outcome, or one of another type, is as not read
      // yet, and the rest of the state holds.
      {"an outcome this version does not know", R"({"url": "@", "kind": "feed", "feed": "@", "failures": 3,
         "outcome": "on fire"})", feed},
      {"an outcome of another type", R"({"url": "@", "kind": "feed", "feed": "@", "failures": 3, "outcome": 4})",
       feed},
      {"an earlier retry", R"({"url": "@", "kind": "feed", "feed": "@", "failures": 3, "retry": 100})", feed},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::string text = c.text;
    for (std::size_t at; (at = text.find('@')) != std::string::npos;) text.replace(at, 1, url);
    EXPECT_EQ(LoadSourceState(text, url, kSeen), c.state);
  }
}

}  // namespace
