// Links that break, for the picture library's fault tests: a TCP relay that
// stalls, swallows new connections or refuses them (relay.py, needs no
// privileges), a link between two network namespaces that loses, delays,
// slows or drops real packets (tunlink.py, root), and a DNS responder that
// answers late, "not found" or never (slowdns.py, root). Each tool is a child
// process that dies with the test, switched through a control socket: a
// switch is in effect when the call returns. Every wait is bounded, and a
// tool that cannot run raises std::runtime_error saying why; a test never
// skips it. README.md in this folder says what each one models.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "e2e/child.h"
#include "webserver.h"

class TestRelay {
 public:
  // What the relay does to connections open and new (README.md).
  enum class Mode {
    kForward,    // bytes flow; new connections are connected on
    kStall,      // nothing flows, sockets stay open; new connections are
                 // accepted (handshake done) and never answered
    kBlackHole,  // nothing flows, sockets stay open; new connections' SYNs
                 // are dropped, so connect() times out
    kRefuse,     // open connections are reset; new ones are refused
  };

  // Relays 127.0.0.1:Port() to 127.0.0.1:target_port, starting in
  // kForward; its control socket and output go in dir.
  TestRelay(int target_port, const std::string& dir);
  ~TestRelay();
  TestRelay(const TestRelay&) = delete;
  TestRelay& operator=(const TestRelay&) = delete;

  int Port() const { return port_; }
  // url with the target's "127.0.0.1:PORT" made the relay's: what
  // TestWebServer::Url gives, or a URL written into a feed.
  std::string Via(const std::string& url) const;

  void Set(Mode mode);

  struct Counts {
    int accepted = 0;        // connections so far
    int open = 0;            // of those, still held
    std::uint64_t up = 0;    // bytes delivered to the target
    std::uint64_t down = 0;  // bytes delivered to clients
  };
  Counts Get() const;

 private:
  int target_port_ = 0, port_ = 0;
  std::string control_;
  std::unique_ptr<Child> child_;
};

class TestLink {
 public:
  enum class Side { kServer, kClient };

  // Makes two network namespaces joined by TUN devices and the forwarder
  // between them, healthy to begin with: the server's side 10.77.0.1, the
  // client's 10.77.0.2, each with its loopback up. Needs root; raises
  // std::runtime_error otherwise or when setting up fails. Its control
  // socket and output go in dir. Both namespaces are deleted when it ends.
  explicit TestLink(const std::string& dir);
  ~TestLink();
  TestLink(const TestLink&) = delete;
  TestLink& operator=(const TestLink&) = delete;

  // Applied to every packet either way; Set replaces them all.
  struct Faults {
    double loss = 0;                     // share dropped, each on its own
    std::chrono::milliseconds delay{0};  // added to every round trip
    int rate_kbit = 0;                   // each way; 0: unbounded
    bool blackhole = false;              // every packet dropped
    unsigned seed = 1;                   // the losses' sequence starts anew
                                         // from it: a run repeats itself
  };
  void Set(const Faults& faults);

  struct Packets {
    std::uint64_t forwarded = 0, dropped = 0;
  };
  Packets Get() const;

  const std::string& Netns(Side side) const { return side == Side::kServer ? server_netns_ : client_netns_; }
  const std::string& Address(Side side) const { return side == Side::kServer ? server_address_ : client_address_; }
  // For TestWebServer: listening on the server's side.
  ServerPlace ServerSide() const { return {server_netns_, server_address_}; }
  // argv run in a side's namespace (ip netns exec), for Child or RunTool.
  Strings In(Side side, Strings argv) const;
  // TCP segments a side has sent again since the link was made (its
  // namespace's /proc/net/snmp).
  std::uint64_t Retransmissions(Side side) const;

 private:
  std::string control_, server_netns_, client_netns_, server_address_, client_address_;
  std::unique_ptr<Child> child_;
};

// The calling thread, and every thread and process it starts meanwhile, in
// the network namespace /run/netns/name (TestLink::Netns) until the scope
// ends. What it started stays there. Needs root.
class ThreadInNetns {
 public:
  explicit ThreadInNetns(const std::string& name);
  ~ThreadInNetns();  // back home; aborts, saying why, when it cannot
  ThreadInNetns(const ThreadInNetns&) = delete;
  ThreadInNetns& operator=(const ThreadInNetns&) = delete;

 private:
  int home_ = -1;
};

class TestResolver {
 public:
  enum class Mode {
    kAnswer,    // every A question gets the address, other types no record
    kNotFound,  // NXDOMAIN
    kSilent,    // no answer ever
  };

  // A DNS responder that answers every name with answer, and a private
  // resolv.conf naming it (in dir) with the "options" line options ("timeout:1
  // attempts:1"), glibc's defaults (5 s, 2 attempts) when empty. It runs in
  // the network namespace netns when given (TestLink::Netns(kClient), with
  // answer its server's address), else in the test's. Starts in kAnswer with
  // no delay. Needs root (port 53); raises std::runtime_error otherwise.
  TestResolver(const std::string& dir, const std::string& answer = "127.0.0.1", const std::string& options = "",
               const std::string& netns = "");
  ~TestResolver();
  TestResolver(const TestResolver&) = delete;
  TestResolver& operator=(const TestResolver&) = delete;

  // Each answer leaves delay after its question came.
  void Set(Mode mode, std::chrono::milliseconds delay = std::chrono::milliseconds(0));
  // Questions asked so far (a lookup of either family asks two).
  int Questions() const;

  // The private resolv.conf, for ThreadWithResolvConf.
  const std::string& ResolvConf() const { return resolv_conf_; }
  // argv run with the private resolv.conf as /etc/resolv.conf, in a mount
  // namespace of its own; goes inside TestLink::In.
  Strings Wrap(Strings argv) const;

 private:
  std::string control_, resolv_conf_;
  std::unique_ptr<Child> child_;
};

// The calling thread, and every thread and process it starts meanwhile, sees
// file as /etc/resolv.conf until the scope ends: a mount namespace of its
// own, so nothing outside the test changes. Threads it started must have
// ended by then (unload the library first): a thread sharing its mount
// namespace keeps it from going back. Needs root.
class ThreadWithResolvConf {
 public:
  explicit ThreadWithResolvConf(const std::string& file);
  ~ThreadWithResolvConf();  // back home; aborts, saying why, when it cannot
  ThreadWithResolvConf(const ThreadWithResolvConf&) = delete;
  ThreadWithResolvConf& operator=(const ThreadWithResolvConf&) = delete;

 private:
  void GoHome() noexcept;
  int home_ = -1, cwd_ = -1;
};

// NetworkManager as python3-dbusmock mocks it (tests/web/networkmanager.py),
// on a bus of its own, with its Metered property set to `metered` (NMMetered:
// 0 unknown, 1 yes, 2 no, 3 guess-yes, 4 guess-no). Its control socket and
// output go in dir.
class TestNetworkManager {
 public:
  TestNetworkManager(const std::string& dir, unsigned metered);
  ~TestNetworkManager();
  TestNetworkManager(const TestNetworkManager&) = delete;
  TestNetworkManager& operator=(const TestNetworkManager&) = delete;

  // The bus's address, for DBUS_SYSTEM_BUS_ADDRESS.
  const std::string& Address() const { return address_; }
  // Changes the property (SetProperty); in effect when this returns.
  void SetMetered(unsigned metered);

 private:
  std::string control_, address_;
  std::unique_ptr<Child> child_;
};
