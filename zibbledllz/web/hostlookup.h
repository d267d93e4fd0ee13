// Host names looked up for the download thread, with glibc's getaddrinfo_a,
// so that libcurl never looks one up itself.
//
// Debian's libcurl looks names up on a thread of its own, and its cleanup
// waits for that thread, however long the name servers take; told to leave
// it (CURLOPT_QUICK_EXIT), the thread would go on in libcurl after the
// library is unloaded and return into unmapped code. getaddrinfo_a's lookups
// run on glibc's own threads, in libc, which is never unloaded, and those
// threads load the name service modules (NSS) on their own time, never under
// the download thread. The download thread waits for a lookup in short
// slices, watching its stop flag; a lookup it stops waiting for (the connect
// bound passed, or the library is being unloaded) is left to glibc: its
// request is cancelled when glibc has not started it, and otherwise left
// where glibc writes its answer, freed by a later lookup once that answer
// has come, or never when the library is unloaded first (some 200 bytes).
//
// The addresses found go to libcurl as CURLOPT_RESOLVE entries, which it
// takes before it would look the name up.
#pragma once

#include <atomic>
#include <chrono>
#include <string>
#include <vector>

struct HostAddresses {
  std::vector<std::string> addresses;  // numeric, IPv6 ones in brackets
  int error = 0;                       // getaddrinfo's error when none was found
  bool timed_out = false;              // the deadline passed first
  bool stopped = false;                // `stop` was set first
};

// The addresses of `host` (a name, not a numeric address) for TCP, waited
// for until `deadline` or until `stop` is set, whichever comes first.
HostAddresses LookUpHost(const std::string& host, std::chrono::steady_clock::time_point deadline,
                         const std::atomic<bool>& stop);

// Whether `host` is a numeric IPv4 or IPv6 address (with or without
// brackets), which needs no lookup.
bool IsNumericHost(const std::string& host);
