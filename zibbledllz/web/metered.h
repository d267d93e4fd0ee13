// Whether the connection is metered (a phone's hotspot, a mobile plan), as
// NetworkManager tells it: its Metered property, 1 (yes) or 3 (guess-yes) as
// libnm advises. The download thread fetches nothing then, unless the
// settings allow it (metered = allow).
//
// The property is read on the system bus with sd-bus (libsystemd), on the
// download thread, never in a call: one Get a time, at most once in
// WebLimits::metered_check, on a connection of its own that is closed again,
// the connect, the bus's handshake and the answer all within kMeteredTimeout
// of a poll loop of our own (sd-bus's own calls would wait out its 25-second
// default for the handshake). No system bus, no NetworkManager, an error or
// no answer in time all read as not metered: a machine without
// NetworkManager downloads as before.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>

inline constexpr std::chrono::milliseconds kMeteredTimeout{200};

// NetworkManager's Metered property (NMMetered), or nothing when it could not
// be read within `timeout`.
std::optional<std::uint32_t> ReadMeteredProperty(std::chrono::milliseconds timeout);

// Whether that value says metered.
constexpr bool IsMetered(std::uint32_t value) { return value == 1 || value == 3; }

// What was last read, read again once it is older than `every`.
class MeteredConnection {
 public:
  using Clock = std::chrono::steady_clock;
  explicit MeteredConnection(Clock::duration every) : every_(every) {}
  bool Metered(Clock::time_point now);

 private:
  Clock::duration every_;
  std::optional<Clock::time_point> asked_;
  bool metered_ = false;
};
