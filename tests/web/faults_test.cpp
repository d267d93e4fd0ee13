// The fault tools do to a real client what they claim (faults.h): the curl
// tool, and the C library's connect and getaddrinfo, through the relay, the
// lossy link between namespaces and the slow DNS responder. A fault test
// that passes through a tool that does nothing proves nothing. Times are
// only bounded from below: a fault makes things slower, a loaded machine
// never faster.
#include <gtest/gtest.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <arpa/inet.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <sstream>
#include <string>
#include <thread>

#include "faults.h"
#include "wait.h"
#include "webserver.h"

namespace {

using namespace std::chrono_literals;
using Side = TestLink::Side;

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// A folder of the test's own, gone with it.
class TempFolder {
 public:
  TempFolder() {
    std::string pattern = "/tmp/zibblez-faults-XXXXXX";
    if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp");
    path_ = pattern;
  }
  ~TempFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  const std::string& path() const { return path_; }
  std::string At(const std::string& relative) const { return path_ + "/" + relative; }
  void Write(const std::string& relative, const std::string& content) const {
    std::filesystem::create_directories(std::filesystem::path(At(relative)).parent_path());
    std::ofstream(At(relative), std::ios::binary) << content;
  }

 private:
  std::string path_;
};

std::string RandomBytes(std::size_t size) {
  std::mt19937 random(7);
  std::string bytes(size, '\0');
  for (char& byte : bytes) byte = static_cast<char>(random());
  return bytes;
}

// One test's site: a picture-sized file, also dripped out slowly (100 kB a
// second), behind a server of the tests'.
struct Site {
  explicit Site(ServerPlace where = {}, std::size_t size = 300000) : body(RandomBytes(size)) {
    root.Write("site/picture.bin", body);
    root.Write("routes.json", R"({"/slow": {"drip": 100000, "body_file": "picture.bin"}})");
    server = std::make_unique<TestWebServer>(root.At("site"), root.At("log"), root.At("routes.json"), nullptr, where);
  }
  TempFolder root;
  std::string body;
  std::unique_ptr<TestWebServer> server;
};

// The curl tool fetching a URL, from the moment it is made; wrap runs it
// elsewhere (TestLink::In, TestResolver::Wrap).
class Transfer {
 public:
  Transfer(const TempFolder& dir, const std::string& url, Strings options = {},
           const std::function<Strings(Strings)>& wrap = {})
      : body_(dir.At("body" + std::to_string(++count_))), report_(body_ + ".report") {
    Strings argv{"curl", "-s", "--noproxy", "*", "-o", body_, "-w",
                 "%{size_download} %{time_namelookup} %{time_connect} %{time_total}\\n"};
    argv.insert(argv.end(), options.begin(), options.end());
    argv.push_back(url);
    child_ = std::make_unique<Child>(wrap ? wrap(argv) : argv, EnvironmentWithout({}), report_);
  }

  bool Running() { return child_->Running(); }

  struct Result {
    int exit = -1;  // curl's: 0, 7 could not connect, 28 timed out, 56 receive failed
    std::uint64_t size = 0;
    double lookup = 0, connect = 0, total = 0;  // seconds; connect 0: never connected
    std::string body;
  };
  Result End() {
    const auto status = child_->Wait(120s);
    if (!status || !WIFEXITED(*status)) throw std::runtime_error("curl did not end: " + ReadAll(report_));
    Result result;
    result.exit = WEXITSTATUS(*status);
    std::istringstream(ReadAll(report_)) >> result.size >> result.lookup >> result.connect >> result.total;
    result.body = ReadAll(body_);
    return result;
  }

 private:
  static inline int count_ = 0;
  std::string body_, report_;
  std::unique_ptr<Child> child_;
};

// The relay, to a transfer under way: everything stops at once, and then
// goes on, times out or is cut as the fault says.
TEST(Relay, AnOpenTransferFreezesAndThenGoesOnOrEndsAsTheFaultSays) {
  struct Case {
    const char* name;
    TestRelay::Mode fault;
    bool forward_again;  // after the freeze is seen
    int exit;
  };
  const Case cases[] = {
      {"stall, then the link comes back", TestRelay::Mode::kStall, true, 0},
      {"stall that lasts: curl's low-speed limit ends it", TestRelay::Mode::kStall, false, 28},
      {"black hole: the open connection freezes too", TestRelay::Mode::kBlackHole, false, 28},
      {"refused: the connection is reset", TestRelay::Mode::kRefuse, false, 56},
  };
  Site site;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestRelay relay(site.server->Port(), site.root.path());
    Transfer transfer(site.root, relay.Via(site.server->Url("/slow")), {"--speed-limit", "1", "--speed-time", "2"});
    ASSERT_TRUE(WaitFor([&] { return relay.Get().down > 0; }, 10s));
    relay.Set(c.fault);
    if (c.fault != TestRelay::Mode::kRefuse) {
      // The server drips every second: across 1.5 s, a byte passed on would
      // show.
      const auto frozen = relay.Get();
      std::this_thread::sleep_for(1500ms);
      EXPECT_EQ(relay.Get().down, frozen.down);
      EXPECT_EQ(relay.Get().open, 1);
      EXPECT_TRUE(transfer.Running());
    }
    if (c.forward_again) relay.Set(TestRelay::Mode::kForward);
    const auto result = transfer.End();
    EXPECT_EQ(result.exit, c.exit);
    EXPECT_EQ(result.body == site.body, c.exit == 0);
  }
}

// The relay, to connections made while a fault holds: each meets the fault,
// and once it is over a new one gets through.
TEST(Relay, NewConnectionsMeetTheFaultAndGetThroughOnceItIsOver) {
  struct Case {
    const char* name;
    TestRelay::Mode fault;
    int exit;
    bool connects;  // the handshake completes
  };
  const Case cases[] = {
      {"forward", TestRelay::Mode::kForward, 0, true},
      {"stall: accepted, never answered", TestRelay::Mode::kStall, 28, true},
      {"black hole: the SYN is dropped", TestRelay::Mode::kBlackHole, 28, false},
      {"refused", TestRelay::Mode::kRefuse, 7, false},
  };
  Site site;
  TestRelay relay(site.server->Port(), site.root.path());
  const std::string url = relay.Via(site.server->Url("/picture.bin"));
  const Strings bounds{"--connect-timeout", "2", "--max-time", "3"};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    relay.Set(c.fault);
    const auto during = Transfer(site.root, url, bounds).End();
    EXPECT_EQ(during.exit, c.exit);
    EXPECT_EQ(during.connect > 0, c.connects);
    relay.Set(TestRelay::Mode::kForward);
    const auto after = Transfer(site.root, url, bounds).End();
    EXPECT_EQ(after.exit, 0);
    EXPECT_EQ(after.body, site.body);
  }
}

// The link between namespaces, to the curl tool in the client's: real
// packets lost, delayed, slowed and dropped.
TEST(Link, EachFaultShowsInATransferAcrossIt) {
  struct Case {
    const char* name;
    TestLink::Faults faults;
    const char* connect_timeout;  // seconds
    int exit;
    double least_connect, least_total;  // seconds
  };
  // A small picture: at 30% loss a larger one's time has a long tail.
  constexpr std::size_t kSize = 100000;
  const Case cases[] = {
      {"healthy", {}, "30", 0, 0, 0},
      {"30% loss", {.loss = 0.3}, "30", 0, 0, 0},
      {"200 ms a round trip", {.delay = 200ms}, "30", 0, 0.2, 0},
      // The payload alone takes 0.8 s at 1000 kbit/s.
      {"1000 kbit/s", {.rate_kbit = 1000}, "30", 0, 0, 0.9 * kSize * 8 / 1e6},
      {"black hole", {.blackhole = true}, "2", 28, 0, 0},
  };
  TempFolder dir;
  TestLink link(dir.path());
  Site site(link.ServerSide(), kSize);
  // The healthy row goes by name, through a responder on the client's side.
  TestResolver resolver(dir.path(), link.Address(Side::kServer), "", link.Netns(Side::kClient));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    link.Set(c.faults);
    const auto before = link.Get();
    const auto resent = link.Retransmissions(Side::kServer);
    const bool by_name = c.faults.loss == 0 && !c.faults.blackhole && c.faults.delay == 0ms && c.faults.rate_kbit == 0;
    const std::string url = by_name ? "http://pictures.test:" + std::to_string(site.server->Port()) + "/picture.bin"
                                    : site.server->Url("/picture.bin");
    const auto result = Transfer(site.root, url, {"--connect-timeout", c.connect_timeout, "--max-time", "60"},
                                 [&](Strings argv) {
                          return link.In(Side::kClient, by_name ? resolver.Wrap(argv) : argv);
                        }).End();
    const auto after = link.Get();
    EXPECT_EQ(result.exit, c.exit);
    EXPECT_EQ(result.body == site.body, c.exit == 0);
    EXPECT_GE(result.connect, c.least_connect * 0.99);
    EXPECT_GE(result.total, c.least_total);
    EXPECT_EQ(after.dropped > before.dropped, c.faults.loss > 0 || c.faults.blackhole);
    EXPECT_EQ(after.forwarded > before.forwarded, !c.faults.blackhole);
    if (c.faults.loss > 0) {
      EXPECT_GT(link.Retransmissions(Side::kServer), resent);
    }
  }
}

// A thread of the test itself in the client's namespace, as a library
// loaded by the test is: it meets the black hole, reaches the server once
// the link is back, and comes home after.
TEST(Link, AThreadOfTheTestCrossesItAndComesHome) {
  TempFolder dir;
  TestLink link(dir.path());
  Site site(link.ServerSide());
  struct stat home{}, inside{}, back{};
  ASSERT_EQ(stat("/proc/thread-self/ns/net", &home), 0);
  const auto connects = [&] {
    sockaddr_in server{};
    server.sin_family = AF_INET;
    server.sin_port = htons(static_cast<std::uint16_t>(site.server->Port()));
    inet_pton(AF_INET, link.Address(Side::kServer).c_str(), &server.sin_addr);
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    connect(fd, reinterpret_cast<const sockaddr*>(&server), sizeof server);
    pollfd done{fd, POLLOUT, 0};
    int error = -1;
    socklen_t length = sizeof error;
    if (poll(&done, 1, 1500) == 1) getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length);
    close(fd);
    return error == 0;
  };
  {
    ThreadInNetns client(link.Netns(Side::kClient));
    ASSERT_EQ(stat("/proc/thread-self/ns/net", &inside), 0);
    link.Set({.blackhole = true});
    EXPECT_FALSE(connects());
    link.Set({});
    EXPECT_TRUE(connects());
  }
  ASSERT_EQ(stat("/proc/thread-self/ns/net", &back), 0);
  EXPECT_NE(inside.st_ino, home.st_ino);
  EXPECT_EQ(back.st_ino, home.st_ino);
}

// The DNS responder, to getaddrinfo in a thread of the test that sees its
// resolv.conf: a lookup takes at least the delay, and fails as told.
TEST(Resolver, ALookupTakesTheDelayOrFailsAsTold) {
  struct Case {
    const char* name;
    TestResolver::Mode mode;
    std::chrono::milliseconds delay;
    int error;  // getaddrinfo's
    std::chrono::milliseconds least;
  };
  const Case cases[] = {
      {"answered", TestResolver::Mode::kAnswer, 0ms, 0, 0ms},
      {"answered late", TestResolver::Mode::kAnswer, 700ms, 0, 700ms},
      {"not found", TestResolver::Mode::kNotFound, 0ms, EAI_NONAME, 0ms},
      // resolv.conf's "timeout:1 attempts:1": one second, then glibc gives up.
      {"never answered", TestResolver::Mode::kSilent, 0ms, EAI_AGAIN, 1000ms},
  };
  TempFolder dir;
  TestResolver resolver(dir.path(), "127.0.0.1", "timeout:1 attempts:1");
  ThreadWithResolvConf resolv_conf(resolver.ResolvConf());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    resolver.Set(c.mode, c.delay);
    const int asked = resolver.Questions();
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    const auto start = std::chrono::steady_clock::now();
    const int error = getaddrinfo("pictures.test", "80", &hints, &found);
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(error, c.error) << gai_strerror(error);
    EXPECT_GE(took, c.least);
    EXPECT_GT(resolver.Questions(), asked);
    if (error == 0) {
      char address[INET6_ADDRSTRLEN] = "";
      const auto* in = reinterpret_cast<const sockaddr_in*>(found->ai_addr);
      ASSERT_EQ(found->ai_family, AF_INET);
      inet_ntop(AF_INET, &in->sin_addr, address, sizeof address);
      EXPECT_STREQ(address, "127.0.0.1");
      freeaddrinfo(found);
    }
  }
}

// A command wrapped in the responder's resolv.conf looks names up through
// it, and the system's resolv.conf is left as it was.
TEST(Resolver, ACommandWrappedInItLooksUpThroughIt) {
  const std::string system = ReadAll("/etc/resolv.conf");
  Site site;
  TestResolver resolver(site.root.path());
  resolver.Set(TestResolver::Mode::kAnswer, 500ms);
  const auto result =
      Transfer(site.root, "http://pictures.test:" + std::to_string(site.server->Port()) + "/picture.bin", {},
               [&](Strings argv) { return resolver.Wrap(argv); })
          .End();
  EXPECT_EQ(result.exit, 0);
  EXPECT_EQ(result.body, site.body);
  EXPECT_GE(result.lookup, 0.5);
  EXPECT_EQ(ReadAll("/etc/resolv.conf"), system);
}

}  // namespace
