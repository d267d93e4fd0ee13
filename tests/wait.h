// Waiting, with a bound, for what another thread or process brings about.
#pragma once

#include <chrono>
#include <functional>

// Asks done every poll until it holds (true) or timeout has passed (false).
bool WaitFor(const std::function<bool()>& done, std::chrono::milliseconds timeout,
             std::chrono::milliseconds poll = std::chrono::milliseconds(50));
