#include "webserver.h"

#include <signal.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "e2e/child.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

const std::string kFixtures = WEB_FIXTURES_DIR;

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// The whole lines of text; a last line still being written is left out.
std::vector<std::string> WholeLines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
    lines.push_back(text.substr(start, end - start));
  return lines;
}

// The first count lines of a child's output that pass wanted (its stderr
// shares the file), once they are there; raises with the output when the
// child ends or timeout passes first.
std::vector<std::string> AwaitLines(Child& child, const std::string& output, std::size_t count,
                                    const std::function<bool(const std::string&)>& wanted,
                                    std::chrono::seconds timeout, const std::string& what) {
  const auto deadline = Clock::now() + timeout;
  for (;;) {
    std::vector<std::string> found;
    for (const auto& line : WholeLines(ReadFile(output)))
      if (wanted(line) && found.size() < count) found.push_back(line);
    if (found.size() == count) return found;
    if (!child.Running() || Clock::now() >= deadline)
      throw std::runtime_error(what + " did not come up:\n" + ReadFile(output));
    std::this_thread::sleep_for(20ms);
  }
}

// SIGTERM, so that the child can end what it started, then SIGKILL to its
// whole process group after grace.
void EndChild(Child& child, std::chrono::milliseconds grace) noexcept {
  if (!child.Running()) return;
  kill(child.Pid(), SIGTERM);
  if (!child.Wait(grace)) child.Kill();
}

std::string TailOf(const std::string& path) {
  const std::string text = ReadFile(path);
  return text.size() > 4000 ? text.substr(text.size() - 4000) : text;
}

// The requests of a server's log. While the server runs, waits (up to 10
// seconds) until each request it has begun (a line in LOG.begun) has ended.
std::vector<TestWebServer::Request> ReadLog(const std::string& log, Child& server) {
  const auto deadline = Clock::now() + 10s;
  std::vector<std::string> ended = WholeLines(ReadFile(log));
  while (server.Running() && ended.size() < WholeLines(ReadFile(log + ".begun")).size() &&
         Clock::now() < deadline) {
    std::this_thread::sleep_for(10ms);
    ended = WholeLines(ReadFile(log));
  }
  std::vector<TestWebServer::Request> requests;
  for (const auto& line : ended) {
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
  if (RunTool({"sh", kFixtures + "/testca.sh", dir}, EnvironmentWithout({})) != 0)
    throw std::runtime_error("testca.sh could not make a CA in " + dir);
  return {dir + "/ca.pem", dir + "/server.pem", dir + "/server.key"};
}

TestWebServer::TestWebServer(std::string root, std::string log, std::string routes, const TestCA* tls)
    : log_(std::move(log)), tls_(tls != nullptr) {
  Strings argv{"python3", kFixtures + "/httpserver.py", "--root", root, "--log", log_};
  if (!routes.empty()) argv.insert(argv.end(), {"--routes", routes});
  if (tls) argv.insert(argv.end(), {"--cert", tls->cert, "--key", tls->key});
  // A port left in an earlier server's output must not be read as this one's.
  const std::string output = log_ + ".out";
  fs::remove(output);
  child_ = std::make_unique<Child>(argv, EnvironmentWithout({}), output);
  const auto port = AwaitLines(
      *child_, output, 1,
      [](const std::string& line) { return !line.empty() && line.find_first_not_of("0123456789") == std::string::npos; },
      10s, "httpserver.py");
  port_ = std::stoi(port[0]);
}

TestWebServer::~TestWebServer() { Stop(); }

std::string TestWebServer::Url(std::string_view path) const {
  return std::string(tls_ ? "https" : "http") + "://127.0.0.1:" + std::to_string(port_) + std::string(path);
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
  try {
    // A cold start on a loaded machine builds PHP's and MediaWiki's caches.
    const auto urls = AwaitLines(
        *child_, output, 2, [](const std::string& line) { return line.rfind("http://", 0) == 0; }, 180s,
        "MediaWiki");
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
