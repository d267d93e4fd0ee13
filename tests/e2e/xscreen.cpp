#include "xscreen.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xfixes.h>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <stdexcept>

XScreen::XScreen(int width, int height, const std::string& log_file) : width_(width), height_(height) {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  const std::string screen = std::to_string(width) + "x" + std::to_string(height) + "x24";
  try {
    server_ = std::make_unique<Child>(
        Strings{"Xvfb", "-displayfd", std::to_string(fds[1]), "-screen", "0", screen, "-nolisten", "tcp"},
        EnvironmentWithout({}), log_file, fds[1]);
  } catch (...) {
    close(fds[0]);
    close(fds[1]);
    throw;
  }
  close(fds[1]);

  // The server writes its display number once it accepts connections.
  std::string number;
  pollfd p{fds[0], POLLIN, 0};
  char buffer[32];
  while (number.find('\n') == std::string::npos && poll(&p, 1, 20000) > 0) {
    const ssize_t n = read(fds[0], buffer, sizeof buffer);
    if (n <= 0) break;
    number.append(buffer, static_cast<std::size_t>(n));
  }
  close(fds[0]);
  if (number.find('\n') == std::string::npos) throw std::runtime_error("Xvfb did not start");
  name_ = number.substr(0, number.find('\n'));
  name_.insert(name_.begin(), ':');

  display_ = XOpenDisplay(name_.c_str());
  if (!display_) throw std::runtime_error("cannot connect to " + name_);
  int event_base = 0, error_base = 0, major = 2, minor = 0;
  if (!XFixesQueryExtension(display_, &event_base, &error_base) || !XFixesQueryVersion(display_, &major, &minor)) {
    XCloseDisplay(display_);
    throw std::runtime_error("no XFixes on " + name_);
  }
}

XScreen::~XScreen() {
  if (display_) XCloseDisplay(display_);
}

Shot XScreen::Grab(const Rect& r) {
  Shot shot{r, std::vector<std::uint32_t>(static_cast<std::size_t>(r.width) * r.height)};
  XImage* image = XGetImage(display_, DefaultRootWindow(display_), r.left, r.top, static_cast<unsigned>(r.width),
                            static_cast<unsigned>(r.height), AllPlanes, ZPixmap);
  if (!image) throw std::runtime_error("XGetImage failed");
  for (int y = 0; y < r.height; ++y)
    for (int x = 0; x < r.width; ++x)
      shot.rgb[static_cast<std::size_t>(y) * r.width + x] = static_cast<std::uint32_t>(XGetPixel(image, x, y)) & 0xFFFFFF;
  XDestroyImage(image);
  return shot;
}

bool XScreen::PointerVisible() {
  XFixesCursorImage* cursor = XFixesGetCursorImage(display_);
  if (!cursor) throw std::runtime_error("XFixesGetCursorImage failed");
  bool visible = false;
  for (int i = 0; i < cursor->width * cursor->height; ++i) visible = visible || (cursor->pixels[i] >> 24 & 0xFF) != 0;
  XFree(cursor);
  return visible;
}

std::vector<XScreen::Window> XScreen::TopLevelWindows() {
  ::Window root = 0, parent = 0, *children = nullptr;
  unsigned count = 0;
  std::vector<Window> windows;
  if (!XQueryTree(display_, DefaultRootWindow(display_), &root, &parent, &children, &count)) return windows;
  const Atom motif = XInternAtom(display_, "_MOTIF_WM_HINTS", True);
  for (unsigned i = 0; i < count; ++i) {
    XWindowAttributes attributes;
    if (!XGetWindowAttributes(display_, children[i], &attributes) || attributes.map_state != IsViewable) continue;
    // Motif hints: flags, functions, decorations, ...; decorations apply
    // when flags has bit 1, and 0 asks for none.
    bool undecorated = false;
    Atom type = 0;
    int format = 0;
    unsigned long items = 0, after = 0;
    unsigned char* data = nullptr;
    if (motif &&
        XGetWindowProperty(display_, children[i], motif, 0, 5, False, AnyPropertyType, &type, &format, &items, &after,
                           &data) == Success &&
        data && format == 32 && items >= 3) {
      const auto* hints = reinterpret_cast<const unsigned long*>(data);
      undecorated = (hints[0] & 2) && hints[2] == 0;
    }
    if (data) XFree(data);
    windows.push_back({{attributes.x, attributes.y, attributes.width, attributes.height}, undecorated});
  }
  if (children) XFree(children);
  return windows;
}
