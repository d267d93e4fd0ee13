#include "hostlookup.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <signal.h>

#include <algorithm>
#include <mutex>

namespace {

// A lookup as glibc holds it: glibc reads the name and the hints, and writes
// the answer into the block, until gai_error says it is done.
struct Request {
  gaicb block{};
  addrinfo hints{};
  std::string name;
};

// Lookups given up while glibc was still on them. Freed once glibc is done;
// those still going when the module is unloaded are never freed, as glibc
// may yet write to them.
std::mutex abandoned_lock;
std::vector<Request*> abandoned;

void Free(Request* request) noexcept {
  if (request->block.ar_result) freeaddrinfo(request->block.ar_result);
  delete request;
}

void ReapAbandoned() {
  const std::lock_guard lock(abandoned_lock);
  std::erase_if(abandoned, [](Request* request) {
    if (gai_error(&request->block) == EAI_INPROGRESS) return false;
    Free(request);
    return true;
  });
}

void Abandon(Request* request) {
  switch (gai_cancel(&request->block)) {
    case EAI_CANCELED:  // glibc had not started it and has let it go
    case EAI_ALLDONE:
      Free(request);
      return;
    default: {
      const std::lock_guard lock(abandoned_lock);
      abandoned.push_back(request);
    }
  }
}

std::vector<std::string> Addresses(const addrinfo* list) {
  std::vector<std::string> addresses;
  for (const addrinfo* at = list; at; at = at->ai_next) {
    char text[INET6_ADDRSTRLEN] = {};
    std::string address;
    if (at->ai_family == AF_INET &&
        inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(at->ai_addr)->sin_addr, text, sizeof text)) {
      address = text;
    } else if (at->ai_family == AF_INET6 &&
               inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6*>(at->ai_addr)->sin6_addr, text,
                         sizeof text)) {
      address = std::string("[") + text + "]";
    }
    if (!address.empty() && std::find(addresses.begin(), addresses.end(), address) == addresses.end()) {
      addresses.push_back(std::move(address));
    }
  }
  return addresses;
}

// glibc wakes gai_suspend when a lookup ends; the slice bounds how late the
// stop flag is seen.
constexpr auto kSlice = std::chrono::milliseconds(50);

}  // namespace

bool IsNumericHost(const std::string& host) {
  std::string bare = host;
  if (bare.size() > 2 && bare.front() == '[' && bare.back() == ']') bare = bare.substr(1, bare.size() - 2);
  unsigned char address[sizeof(in6_addr)];
  return inet_pton(AF_INET, bare.c_str(), address) == 1 || inet_pton(AF_INET6, bare.c_str(), address) == 1;
}

HostAddresses LookUpHost(const std::string& host, std::chrono::steady_clock::time_point deadline,
                         const std::atomic<bool>& stop) {
  ReapAbandoned();
  HostAddresses result;
  auto* request = new Request;
  request->name = host;
  request->hints.ai_family = AF_UNSPEC;
  request->hints.ai_socktype = SOCK_STREAM;
  request->hints.ai_flags = AI_ADDRCONFIG;
  request->block.ar_name = request->name.c_str();
  request->block.ar_request = &request->hints;
  gaicb* list[] = {&request->block};
  sigevent quiet{};
  quiet.sigev_notify = SIGEV_NONE;
  if (const int error = getaddrinfo_a(GAI_NOWAIT, list, 1, &quiet); error != 0) {
    result.error = error;
    delete request;
    return result;
  }
  for (;;) {
    const int state = gai_error(&request->block);
    if (state != EAI_INPROGRESS) {
      result.error = state;
      if (state == 0) result.addresses = Addresses(request->block.ar_result);
      if (state == 0 && result.addresses.empty()) result.error = EAI_NONAME;
      Free(request);
      return result;
    }
    const auto now = std::chrono::steady_clock::now();
    if (stop.load() || now >= deadline) {
      result.stopped = stop.load();
      result.timed_out = !result.stopped;
      Abandon(request);
      return result;
    }
    const auto wait = std::min<std::chrono::steady_clock::duration>(kSlice, deadline - now);
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(wait);
    const timespec slice{seconds.count(),
                         static_cast<long>(std::chrono::duration_cast<std::chrono::nanoseconds>(wait - seconds).count())};
    gai_suspend(list, 1, &slice);
  }
}
