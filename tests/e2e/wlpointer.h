// A pointer for a compositor that has no input devices: a Wayland client of
// its own asking for a virtual pointer (wlroots' virtual-pointer protocol,
// which sway offers). The pointer lives as long as this object.
#pragma once

#include <string>

struct wl_display;
struct wl_proxy;

class VirtualPointer {
 public:
  // Connects to the compositor's socket (its full path). Raises
  // std::runtime_error when it offers no virtual pointer.
  explicit VirtualPointer(const std::string& socket);
  ~VirtualPointer();
  VirtualPointer(const VirtualPointer&) = delete;
  VirtualPointer& operator=(const VirtualPointer&) = delete;

  // Moves the pointer to x, y of the whole layout of outputs, width x height
  // in the compositor's coordinates, and waits until it has been handled.
  void MoveTo(int x, int y, int width, int height);
  // Presses and releases the left button where the pointer is.
  void Click();

 private:
  void Close() noexcept;
  wl_display* display_ = nullptr;
  wl_proxy* seat_ = nullptr;
  wl_proxy* manager_ = nullptr;
  wl_proxy* pointer_ = nullptr;
};
