/*
 * Reads NetworkManager's Metered property with an asynchronous Properties.Get on a private
 * system-bus connection. The call is driven by a hand-run process and wait loop that gives up at a
 * deadline. OnReply fills an Answer on the stack, and the loop polls that Answer.
 * MeteredConnection caches the result and asks again only once every_ has passed since the last
 * attempt.
 */
#include "metered.h"

#include <systemd/sd-bus.h>

#include <memory>

namespace {

constexpr const char* kService = "org.freedesktop.NetworkManager";
constexpr const char* kPath = "/org/freedesktop/NetworkManager";

struct BusCloser {
  void operator()(sd_bus* bus) const noexcept { sd_bus_close_unref(bus); }
};

struct Answer {
  bool came = false;
  std::optional<std::uint32_t> value;
};

// The reply to Properties.Get: a variant holding a uint32.
int OnReply(sd_bus_message* reply, void* userdata, sd_bus_error*) {
  auto& answer = *static_cast<Answer*>(userdata);
  answer.came = true;
  std::uint32_t value = 0;
  // After a method error or a variant that is not a uint32, value stays empty; came is still set,
  // so the loop ends.
  if (!sd_bus_message_is_method_error(reply, nullptr) && sd_bus_message_read(reply, "v", "u", &value) > 0) {
    answer.value = value;
  }
  return 0;
}

}  // namespace

std::optional<std::uint32_t> ReadMeteredProperty(std::chrono::milliseconds timeout) {
  using Clock = std::chrono::steady_clock;
  const Clock::time_point deadline = Clock::now() + timeout;
  // The system bus named by DBUS_SYSTEM_BUS_ADDRESS, else the standard
  // socket; the connect does not wait (sd-bus's sockets are non-blocking).
  sd_bus* opened = nullptr;
  if (sd_bus_open_system(&opened) < 0) return std::nullopt;
  const std::unique_ptr<sd_bus, BusCloser> bus(opened);
  Answer answer;
  // A floating slot, freed with the bus.
  if (sd_bus_call_method_async(bus.get(), nullptr, kService, kPath, "org.freedesktop.DBus.Properties", "Get", OnReply,
                               &answer, "ss", kService, "Metered") < 0) {
    return std::nullopt;
  }
  while (!answer.came) {
    const int processed = sd_bus_process(bus.get(), nullptr);
    if (processed < 0) return std::nullopt;
    // A positive return may mean more messages are queued, so it processes again before waiting.
    if (processed > 0) continue;
    const auto left = std::chrono::duration_cast<std::chrono::microseconds>(deadline - Clock::now());
    // sd_bus_wait takes microseconds; a time left of zero or less means the deadline has passed.
    if (left.count() <= 0 || sd_bus_wait(bus.get(), static_cast<std::uint64_t>(left.count())) < 0) return std::nullopt;
  }
  return answer.value;
}

bool MeteredConnection::Metered(Clock::time_point now) {
  if (asked_ && now - *asked_ < every_) return metered_;
  // asked_ is set before the read, so a failed read also waits out every_ before the next try.
  asked_ = now;
  const std::optional<std::uint32_t> value = ReadMeteredProperty(kMeteredTimeout);
  // Any read failure counts as not metered.
  metered_ = value && IsMetered(*value);
  return metered_;
}
