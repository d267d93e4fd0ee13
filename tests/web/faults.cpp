#include "faults.h"

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <sstream>
#include <stdexcept>

#include "serverchild.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

const std::string kFixtures = WEB_FIXTURES_DIR;

std::string ErrnoText(const std::string& what) { return what + ": " + std::strerror(errno); }

void RequireRoot(const std::string& tool_and_why) {
  if (geteuid() != 0) throw std::runtime_error(tool_and_why + ": run the tests as root, as CI does");
}

struct FileDescriptor {
  int fd;
  ~FileDescriptor() {
    if (fd >= 0) close(fd);
  }
};

// Several tools of one kind may share the test's folder.
std::string NewFile(const std::string& dir, const std::string& tool, const std::string& suffix) {
  static std::atomic<int> count{0};
  return dir + "/" + tool + "-" + std::to_string(++count) + suffix;
}

// One command over a tool's control socket (control.py), and its answer;
// raises when the tool reports an error or gives no answer within 10 s.
nlohmann::json Command(const std::string& socket_path, const std::string& line) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (socket_path.size() >= sizeof address.sun_path) throw std::runtime_error("path too long: " + socket_path);
  std::memcpy(address.sun_path, socket_path.c_str(), socket_path.size() + 1);
  const FileDescriptor sock{socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0)};
  if (sock.fd < 0 || connect(sock.fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
    throw std::runtime_error(ErrnoText("control socket " + socket_path));
  const std::string request = line + "\n";
  if (send(sock.fd, request.data(), request.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(request.size()))
    throw std::runtime_error(ErrnoText("control socket " + socket_path));
  std::string reply;
  const auto deadline = Clock::now() + 10s;
  while (reply.find('\n') == std::string::npos) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    pollfd ready{sock.fd, POLLIN, 0};
    if (left <= 0 || poll(&ready, 1, static_cast<int>(left)) <= 0)
      throw std::runtime_error("no answer to \"" + line + "\" on " + socket_path);
    char buffer[4096];
    const ssize_t n = recv(sock.fd, buffer, sizeof buffer, 0);
    if (n <= 0) throw std::runtime_error("the tool on " + socket_path + " left \"" + line + "\" unanswered");
    reply.append(buffer, static_cast<std::size_t>(n));
  }
  auto answer = nlohmann::json::parse(reply.substr(0, reply.find('\n')));
  if (answer.contains("error")) throw std::runtime_error(line + ": " + answer["error"].get<std::string>());
  return answer;
}

// Starts a tool and returns its first line that passes wanted.
std::string StartTool(std::unique_ptr<Child>& child, const Strings& argv, const std::string& output,
                      const std::function<bool(const std::string&)>& wanted, const std::string& what) {
  child = std::make_unique<Child>(argv, EnvironmentWithout({}), output);
  return AwaitLines(*child, output, 1, wanted, 30s, what)[0];
}

bool AllDigits(const std::string& line) {
  return !line.empty() && line.find_first_not_of("0123456789") == std::string::npos;
}

Strings Prefixed(Strings prefix, const Strings& argv) {
  prefix.insert(prefix.end(), argv.begin(), argv.end());
  return prefix;
}

[[noreturn]] void CannotGoHome(const char* what) {
  std::fprintf(stderr, "%s: %s\n", what, std::strerror(errno));
  std::abort();
}

}  // namespace

TestRelay::TestRelay(int target_port, const std::string& dir)
    : target_port_(target_port), control_(NewFile(dir, "relay", ".control")) {
  const std::string port =
      StartTool(child_,
                {"python3", kFixtures + "/relay.py", "--target", "127.0.0.1:" + std::to_string(target_port),
                 "--control", control_},
                NewFile(dir, "relay", ".out"), AllDigits, "relay.py");
  port_ = std::stoi(port);
}

TestRelay::~TestRelay() { EndChild(*child_, 5s); }

std::string TestRelay::Via(const std::string& url) const {
  const std::string target = "127.0.0.1:" + std::to_string(target_port_);
  const auto at = url.find(target);
  if (at == std::string::npos) throw std::invalid_argument(url + " does not name " + target);
  return url.substr(0, at) + "127.0.0.1:" + std::to_string(port_) + url.substr(at + target.size());
}

void TestRelay::Set(Mode mode) {
  static const char* const kNames[] = {"forward", "stall", "blackhole", "refuse"};
  Command(control_, std::string("set mode=") + kNames[static_cast<int>(mode)]);
}

TestRelay::Counts TestRelay::Get() const {
  const auto status = Command(control_, "status");
  return {status["accepted"].get<int>(), status["open"].get<int>(), status["up"].get<std::uint64_t>(),
          status["down"].get<std::uint64_t>()};
}

TestLink::TestLink(const std::string& dir) : control_(NewFile(dir, "link", ".control")) {
  RequireRoot("The link (tunlink.py) needs root for network namespaces and TUN devices");
  const std::string line =
      StartTool(child_, {"python3", kFixtures + "/tunlink.py", "--control", control_}, NewFile(dir, "link", ".out"),
                [](const std::string& line) { return line.rfind("zzlink-", 0) == 0; }, "tunlink.py");
  std::istringstream words(line);
  words >> server_netns_ >> client_netns_ >> server_address_ >> client_address_;
}

TestLink::~TestLink() { EndChild(*child_, 10s); }

void TestLink::Set(const Faults& faults) {
  Command(control_, "set loss=" + std::to_string(faults.loss) + " delay_ms=" + std::to_string(faults.delay.count()) +
                        " rate_kbit=" + std::to_string(faults.rate_kbit) +
                        " blackhole=" + (faults.blackhole ? "1" : "0") + " seed=" + std::to_string(faults.seed));
}

TestLink::Packets TestLink::Get() const {
  const auto status = Command(control_, "status");
  return {status["forwarded"].get<std::uint64_t>(), status["dropped"].get<std::uint64_t>()};
}

Strings TestLink::In(Side side, Strings argv) const {
  return Prefixed({IP_TOOL, "netns", "exec", Netns(side)}, argv);
}

std::uint64_t TestLink::Retransmissions(Side side) const {
  std::string snmp;
  if (RunTool(In(side, {"cat", "/proc/net/snmp"}), EnvironmentWithout({}), &snmp) != 0)
    throw std::runtime_error("cannot read /proc/net/snmp in " + Netns(side));
  // Two "Tcp:" lines: the counters' names, then their values.
  std::vector<std::string> tcp;
  std::istringstream lines(snmp);
  for (std::string line; std::getline(lines, line);)
    if (line.rfind("Tcp:", 0) == 0) tcp.push_back(line);
  if (tcp.size() == 2) {
    std::istringstream names(tcp[0]), values(tcp[1]);
    for (std::string name, value; names >> name && values >> value;)
      if (name == "RetransSegs") return std::stoull(value);
  }
  throw std::runtime_error("no RetransSegs in " + Netns(side) + "'s /proc/net/snmp:\n" + snmp);
}

ThreadInNetns::ThreadInNetns(const std::string& name) {
  const FileDescriptor target{open(("/run/netns/" + name).c_str(), O_RDONLY | O_CLOEXEC)};
  if (target.fd < 0) throw std::runtime_error(ErrnoText("network namespace " + name));
  home_ = open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
  if (home_ < 0) throw std::runtime_error(ErrnoText("this thread's network namespace"));
  if (setns(target.fd, CLONE_NEWNET) != 0) {
    const std::string text = ErrnoText("entering network namespace " + name + " (needs root)");
    close(home_);
    throw std::runtime_error(text);
  }
}

ThreadInNetns::~ThreadInNetns() {
  if (setns(home_, CLONE_NEWNET) != 0) CannotGoHome("back to the test's network namespace");
  close(home_);
}

TestResolver::TestResolver(const std::string& dir, const std::string& answer, const std::string& options,
                           const std::string& netns)
    : control_(NewFile(dir, "resolver", ".control")), resolv_conf_(NewFile(dir, "resolver", ".resolv.conf")) {
  RequireRoot("The DNS responder (slowdns.py) needs root for port 53");
  Strings argv{"python3", kFixtures + "/slowdns.py", "--control", control_, "--answer", answer};
  if (!netns.empty()) argv = Prefixed({IP_TOOL, "netns", "exec", netns}, argv);
  const std::string address = StartTool(
      child_, argv, NewFile(dir, "resolver", ".out"),
      [](const std::string& line) { return line.rfind("127.", 0) == 0; }, "slowdns.py");
  std::ofstream(resolv_conf_) << "nameserver " << address << "\n" << (options.empty() ? "" : "options " + options + "\n");
}

TestResolver::~TestResolver() { EndChild(*child_, 5s); }

void TestResolver::Set(Mode mode, std::chrono::milliseconds delay) {
  static const char* const kNames[] = {"answer", "notfound", "silent"};
  Command(control_,
          std::string("set mode=") + kNames[static_cast<int>(mode)] + " delay_ms=" + std::to_string(delay.count()));
}

int TestResolver::Questions() const { return Command(control_, "status")["questions"].get<int>(); }

Strings TestResolver::Wrap(Strings argv) const {
  return Prefixed({"unshare", "--mount", "--propagation", "private", "sh", "-c",
                   "mount --bind \"$0\" /etc/resolv.conf && exec \"$@\"", resolv_conf_},
                  argv);
}

ThreadWithResolvConf::ThreadWithResolvConf(const std::string& file) {
  home_ = open("/proc/thread-self/ns/mnt", O_RDONLY | O_CLOEXEC);
  cwd_ = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (home_ < 0 || cwd_ < 0) {
    const std::string text = ErrnoText("this thread's mount namespace and folder");
    if (home_ >= 0) close(home_);
    if (cwd_ >= 0) close(cwd_);
    throw std::runtime_error(text);
  }
  if (unshare(CLONE_NEWNS) != 0) {
    const std::string text = ErrnoText("a mount namespace of the thread's own (needs root)");
    close(home_);
    close(cwd_);
    throw std::runtime_error(text);
  }
  // Private first: a bind mount would otherwise reach the system's
  // namespace through shared propagation.
  if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
      mount(file.c_str(), "/etc/resolv.conf", nullptr, MS_BIND, nullptr) != 0) {
    const std::string text = ErrnoText("binding " + file + " on /etc/resolv.conf");
    GoHome();
    throw std::runtime_error(text);
  }
}

ThreadWithResolvConf::~ThreadWithResolvConf() { GoHome(); }

void ThreadWithResolvConf::GoHome() noexcept {
  // Going back resets the thread's folder to the namespace's root.
  if (setns(home_, CLONE_NEWNS) != 0)
    CannotGoHome("back to the test's mount namespace (a thread started meanwhile still runs?)");
  if (fchdir(cwd_) != 0) CannotGoHome("back to the test's folder");
  close(home_);
  close(cwd_);
}

TestNetworkManager::TestNetworkManager(const std::string& dir, unsigned metered)
    : control_(NewFile(dir, "networkmanager", ".control")) {
  // dbusmock is a module of Debian's Python, whichever python3 comes first
  // on the PATH.
  address_ = StartTool(
      child_,
      {"/usr/bin/python3", kFixtures + "/networkmanager.py", "--control", control_, "--metered",
       std::to_string(metered)},
      NewFile(dir, "networkmanager", ".out"), [](const std::string& line) { return line.rfind("unix:", 0) == 0; },
      "networkmanager.py");
}

TestNetworkManager::~TestNetworkManager() { EndChild(*child_, 5s); }

void TestNetworkManager::SetMetered(unsigned metered) {
  Command(control_, "set metered=" + std::to_string(metered));
}
