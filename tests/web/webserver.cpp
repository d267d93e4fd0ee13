/*
 * Starts the fixture web server and the MediaWiki fixture as child processes, learns their port or
 * URLs from their first output lines, and reads back the requests they logged as JSON lines. Each
 * constructor deletes its output file before starting the child, so lines left by an earlier run
 * are not read. Stop and the destructors end the child with a grace period, and Log works while
 * the child runs or after it has ended.
 */
#include "webserver.h"

#include <chrono>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <thread>

#include "serverchild.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

const std::string kFixtures = WEB_FIXTURES_DIR;

std::string TailOf(const std::string& path) {
  const std::string text = ReadFile(path);
  // Keeps only the last 4000 characters, so a long log does not swamp the error message.
  return text.size() > 4000 ? text.substr(text.size() - 4000) : text;
}

// The requests of a server's log. While the server runs, waits (up to 10
// seconds) until each request it has begun (a line in LOG.begun) has ended.
std::vector<TestWebServer::Request> ReadLog(const std::string& log, Child& server) {
  const auto deadline = Clock::now() + 10s;
  std::vector<std::string> ended = WholeLines(ReadFile(log));
  // A request that has begun but not ended has no line in log yet, so the counts are compared.
  // Waiting stops early if the server ends, since it will write nothing more.
  while (server.Running() && ended.size() < WholeLines(ReadFile(log + ".begun")).size() &&
         Clock::now() < deadline) {
    std::this_thread::sleep_for(10ms);
    ended = WholeLines(ReadFile(log));
  }
  std::vector<TestWebServer::Request> requests;
  for (const auto& line : ended) {
    // Each ended line is one JSON object; a missing key takes the default given to value, such as
    // status 0.
    const auto entry = nlohmann::json::parse(line);
    requests.push_back({entry.value("path", ""), entry.value("method", ""), entry.value("status", 0),
                        entry.value("sent", std::uint64_t{0}), entry.value("aborted", false),
                        entry.value("if_none_match", ""), entry.value("if_modified_since", ""),
                        entry.value("user_agent", ""), entry.value("accept_encoding", "")});
  }
  return requests;
}

}  // namespace

TestCA MakeTestCA(const std::string& dir) {
  fs::create_directories(dir);
  // A nonzero exit raises; the paths returned are the ones under dir where the script writes its
  // CA and key pair.
  if (RunTool({"sh", kFixtures + "/testca.sh", dir}, EnvironmentWithout({})) != 0)
    throw std::runtime_error("testca.sh could not make a CA in " + dir);
  return {dir + "/ca.pem", dir + "/server.pem", dir + "/server.key"};
}

TestWebServer::TestWebServer(std::string root, std::string log, std::string routes, const TestCA* tls, ServerPlace where)
    : log_(std::move(log)), address_(where.address), tls_(tls != nullptr) {
  Strings argv{"python3", kFixtures + "/httpserver.py", "--root", root, "--log", log_, "--bind", address_};
  // Prefixing ip netns exec runs the server inside that namespace; an empty netns leaves it in the
  // test's.
  if (!where.netns.empty()) argv.insert(argv.begin(), {IP_TOOL, "netns", "exec", where.netns});
  if (!routes.empty()) argv.insert(argv.end(), {"--routes", routes});
  if (tls) argv.insert(argv.end(), {"--cert", tls->cert, "--key", tls->key});
  // A port left in an earlier server's output must not be read as this one's.
  const std::string output = log_ + ".out";
  fs::remove(output);
  child_ = std::make_unique<Child>(argv, EnvironmentWithout({}), output);
  // The port is the first line made only of digits, so warnings or other output before it are
  // skipped.
  const auto port = AwaitLines(
      *child_, output, 1,
      [](const std::string& line) { return !line.empty() && line.find_first_not_of("0123456789") == std::string::npos; },
      10s, "httpserver.py");
  port_ = std::stoi(port[0]);
}

TestWebServer::~TestWebServer() { Stop(); }

std::string TestWebServer::Url(std::string_view path) const {
  return std::string(tls_ ? "https" : "http") + "://" + address_ + ":" + std::to_string(port_) + std::string(path);
}

std::vector<TestWebServer::Request> TestWebServer::Log() const { return ReadLog(log_, *child_); }

void TestWebServer::Stop() { EndChild(*child_, 5s); }

TestMediaWiki::TestMediaWiki(const std::string& dir, const std::string& pictures_dir, const std::string& category)
    : log_(dir + "/requests.log") {
  fs::create_directories(dir);
  const std::string output = dir + "/up.out";
  fs::remove(output);
  child_ = std::make_unique<Child>(
      Strings{"python3", kFixtures + "/mediawiki.py", "up", "--foreground", dir, pictures_dir, category},
      EnvironmentWithout({}), output);
  // If the URLs never come, the child is ended before raising, and the error carries the tails of
  // the setup and server logs.
  try {
    // A cold start on a loaded machine builds PHP's and MediaWiki's caches.
    const auto urls = AwaitLines(
        *child_, output, 2, [](const std::string& line) { return line.rfind("http://", 0) == 0; }, 180s,
        "MediaWiki");
    // The first URL line printed is taken as the category page and the second as the API.
    category_url_ = urls[0];
    api_url_ = urls[1];
  } catch (const std::runtime_error& e) {
    EndChild(*child_, 10s);
    throw std::runtime_error(std::string(e.what()) + "\nsetup.log:\n" + TailOf(dir + "/setup.log") +
                             "\nserver.log:\n" + TailOf(dir + "/server.log"));
  }
}

TestMediaWiki::~TestMediaWiki() { Stop(); }

std::vector<TestWebServer::Request> TestMediaWiki::Log() const { return ReadLog(log_, *child_); }

void TestMediaWiki::Stop() { EndChild(*child_, 10s); }
