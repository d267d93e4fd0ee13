// A private sway compositor for one test, on wlroots' headless backend with
// the software renderer and no input devices, run as an ordinary user since
// sway refuses root. Its outputs are HEADLESS-1, HEADLESS-2, ...; grim reads
// their pixels back, wtype types, swaymsg plugs outputs in and changes
// their modes.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "child.h"
#include "shot.h"
#include "unprivileged.h"

class Sway {
 public:
  // Starts sway in dir (which the test user gets) with `outputs` headless
  // outputs and these lines added to its configuration (output modes and
  // scales), and waits until it takes clients.
  Sway(const std::string& dir, int outputs, const std::vector<std::string>& config);
  ~Sway();

  // The environment a Wayland client of this compositor runs in, as the
  // test user: its runtime folder and display, no X11 display.
  Strings ClientEnvironment() const;
  const TestUser& User() const noexcept { return user_; }

  // swaymsg with these arguments; its exit code, its stdout to *out.
  int Message(const Strings& args, std::string* out = nullptr);
  // grim's picture of one output in its own device pixels, its area at 0, 0,
  // with the pointer drawn in when asked; empty when it could not be taken.
  Shot Grab(const std::string& output, bool with_pointer = false);
  // The compositor's socket, for a client of the test's own.
  std::string Socket() const { return runtime_ + "/" + display_; }
  // wtype with these arguments, as a client of the compositor.
  int Type(const Strings& args);

 private:
  int Tool(Strings argv, std::string* out);
  const TestUser& user_;
  std::string dir_, runtime_, display_, socket_;
  std::unique_ptr<Child> sway_;
};
