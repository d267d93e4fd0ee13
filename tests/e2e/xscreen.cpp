/*
 * Runs a private X server, Xvfb or Xorg with the dummy driver, and gives tests a set of Xlib and
 * xcb calls on it. Both constructors go through StartServer, which learns the display number
 * through -displayfd, and then Connect, which opens the Xlib connection with errors ignored and
 * requires XFixes. The Xorg constructor then lays out monitors with SetMonitors, which runs xrandr
 * as a client and reads the root's size back. Each method that changes windows or properties ends
 * in XSync, so the server has done it on return. An xcb connection is opened only on first use,
 * for MIT-SCREEN-SAVER.
 */
#include "xscreen.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/extensions/Xfixes.h>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>
#include <xcb/screensaver.h>
#include <xcb/xcb.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>

namespace {

// Starts an X server given all its arguments but "-displayfd N"; returns the
// display name (":N") it writes once it accepts connections.
std::string StartServer(Strings argv, const std::string& log_file, std::unique_ptr<Child>& server) {
  // O_CLOEXEC keeps both ends out of other children; the write end's number goes to Child as its
  // last argument.
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  argv.insert(argv.begin() + 1, {"-displayfd", std::to_string(fds[1])});
  try {
    server = std::make_unique<Child>(argv, EnvironmentWithout({}), log_file, fds[1]);
  } catch (...) {
    close(fds[0]);
    close(fds[1]);
    throw;
  }
  // The parent's copy of the write end must go, or read would never see end of file if the server
  // died without writing.
  close(fds[1]);

  std::string number;
  pollfd p{fds[0], POLLIN, 0};
  char buffer[32];
  // Reads until a newline, end of file, or a poll that sees nothing for 20 s; each poll waits
  // afresh, so pieces arriving slowly can take longer in all.
  while (number.find('\n') == std::string::npos && poll(&p, 1, 20000) > 0) {
    const ssize_t n = read(fds[0], buffer, sizeof buffer);
    if (n <= 0) break;
    number.append(buffer, static_cast<std::size_t>(n));
  }
  close(fds[0]);
  // No newline: the server ended, closed the pipe, or stayed silent.
  if (number.find('\n') == std::string::npos) throw std::runtime_error(argv[0] + " did not start");
  std::string name(1, ':');
  // The digits before the newline: "12\n" gives ":12".
  name.append(number, 0, number.find('\n'));
  return name;
}

}  // namespace

XScreen::XScreen(int width, int height, const std::string& log_file) : width_(width), height_(height) {
  const std::string screen = std::to_string(width) + "x" + std::to_string(height) + "x24";
  name_ = StartServer({"Xvfb", "-screen", "0", screen, "-nolisten", "tcp"}, log_file, server_);
  Connect();
}

XScreen::XScreen(const std::string& dir, const std::vector<Rect>& monitors) {
  const std::string config = dir + "/xorg.conf";
  // The dummy driver's outputs DUMMY0 to DUMMY15 show whatever mode they
  // are given; the configuration leaves room for the screens tests lay out.
  std::filesystem::copy_file(XORG_DUMMY_CONF, config, std::filesystem::copy_options::overwrite_existing);
  // An empty folder of the test's own as -configdir, so only what the test puts there applies.
  std::filesystem::create_directories(dir + "/xorg.conf.d");
  // No virtual terminal here: the server shares the current one and never
  // switches; -noreset keeps it up between the tests' connections.
  name_ = StartServer({"Xorg", "-config", config, "-configdir", dir + "/xorg.conf.d", "-logfile", dir + "/xorg.log",
                       "-noreset", "-nolisten", "tcp", "-sharevts", "-novtswitch"},
                      dir + "/xorg.out", server_);
  Connect();
  // Monitors are laid out only once connected, since xrandr runs as a client of this server.
  SetMonitors(monitors);
}

void XScreen::Connect() {
  // Windows come and go while the test looks at them; a request on one just
  // gone fails, and Xlib's default handler would end the test process.
  XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
  display_ = XOpenDisplay(name_.c_str());
  if (!display_) throw std::runtime_error("cannot connect to " + name_);
  // Version 2.0 is asked for; XFixesQueryVersion overwrites major and minor with the server's.
  // PointerVisible needs XFixes' cursor image.
  int event_base = 0, error_base = 0, major = 2, minor = 0;
  if (!XFixesQueryExtension(display_, &event_base, &error_base) || !XFixesQueryVersion(display_, &major, &minor)) {
    XCloseDisplay(display_);
    // Reset so that no member points at a closed display.
    display_ = nullptr;
    throw std::runtime_error("no XFixes on " + name_);
  }
}

Strings XScreen::ClientEnvironment() const {
  // DISPLAY is replaced rather than added twice, so a client never sees the test process's own
  // display.
  Strings env = EnvironmentWithout({"DISPLAY"});
  env.push_back("DISPLAY=" + name_);
  return env;
}

void XScreen::Xrandr(const Strings& args) {
  Strings argv{"xrandr"};
  argv.insert(argv.end(), args.begin(), args.end());
  // The command line as typed, for the error message.
  std::string shown;
  for (const auto& a : argv) shown += " " + a;
  if (RunTool(argv, ClientEnvironment()) != 0) throw std::runtime_error("failed:" + shown);
}

void XScreen::SetMonitors(const std::vector<Rect>& monitors) {
  // DUMMY0 to DUMMY15 are the outputs the driver offers.
  if (monitors.size() > 16) throw std::runtime_error("the dummy driver has 16 outputs");
  Strings layout;
  for (std::size_t i = 0; i < monitors.size(); ++i) {
    const Rect& m = monitors[i];
    const std::string output = "DUMMY" + std::to_string(i);
    // Mode names are "z" plus WxH, e.g. "z1920x1080".
    std::string mode(1, 'z');
    mode.append(std::to_string(m.width)).append(1, 'x').append(std::to_string(m.height));
    // A mode is defined once per server and added to each output once, however many layouts use
    // it.
    if (modes_made_.insert(mode).second) {
      // A mode of exactly this size at 60 Hz, with little blanking.
      const int htotal = m.width + 32, vtotal = m.height + 3;
      char clock[32];
      std::snprintf(clock, sizeof clock, "%.2f", htotal * static_cast<double>(vtotal) * 60 / 1e6);
      Xrandr({"--newmode", mode, clock, std::to_string(m.width), std::to_string(m.width + 8),
              std::to_string(m.width + 16), std::to_string(htotal), std::to_string(m.height),
              std::to_string(m.height + 1), std::to_string(m.height + 2), std::to_string(vtotal)});
    }
    if (modes_added_.insert(output + " " + mode).second) Xrandr({"--addmode", output, mode});
    // --pos is LEFTxTOP, e.g. 1920x0 for a monitor right of a 1920-wide one.
    layout.insert(layout.end(), {"--output", output, "--mode", mode, "--pos",
                                 std::to_string(m.left) + "x" + std::to_string(m.top)});
    if (i == 0) layout.push_back("--primary");
  }
  // Outputs the last layout used beyond this one's count are switched off in the same xrandr call;
  // outputs_on_ counts from DUMMY0.
  for (int i = static_cast<int>(monitors.size()); i < outputs_on_; ++i)
    layout.insert(layout.end(), {"--output", "DUMMY" + std::to_string(i), "--off"});
  Xrandr(layout);
  outputs_on_ = static_cast<int>(monitors.size());
  // xrandr sizes the root to the layout, so width_ and height_ are read back rather than computed.
  ReadRootSize();
}

void XScreen::ReadRootSize() {
  ::Window root = 0;
  int x = 0, y = 0;
  unsigned width = 0, height = 0, border = 0, depth = 0;
  // The root's geometry is the screen's size, which Grab() without arguments covers.
  XGetGeometry(display_, DefaultRootWindow(display_), &root, &x, &y, &width, &height, &border, &depth);
  width_ = static_cast<int>(width);
  height_ = static_cast<int>(height);
}

void XScreen::SwitchOff(int output) {
  Xrandr({"--output", "DUMMY" + std::to_string(output), "--off"});
  ReadRootSize();
}

void XScreen::PaintRoot(std::uint32_t rgb) {
  const ::Window root = DefaultRootWindow(display_);
  XSetWindowBackground(display_, root, rgb);
  // XClearWindow repaints with the new background at once; XSync waits until the server has done
  // it.
  XClearWindow(display_, root);
  XSync(display_, False);
}

void XScreen::SetResources(const std::string& resources) {
  // RESOURCE_MANAGER on the root is where Xlib clients read resources as they start, so only
  // clients started after this see them.
  const Atom property = XInternAtom(display_, "RESOURCE_MANAGER", False);
  // 8-bit STRING data, replacing whatever was there.
  XChangeProperty(display_, DefaultRootWindow(display_), property, XA_STRING, 8, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(resources.data()), static_cast<int>(resources.size()));
  XSync(display_, False);
}

void XScreen::Focus(unsigned long window) {
  // RevertToPointerRoot: if the window goes away, focus falls back to the pointer's root.
  XSetInputFocus(display_, window, RevertToPointerRoot, CurrentTime);
  XSync(display_, False);
}

void XScreen::PressKey(const char* keysym) {
  // An unknown keysym name, or one with no key in the current keymap, gives keycode 0.
  const KeyCode key = XKeysymToKeycode(display_, XStringToKeysym(keysym));
  if (!key) throw std::runtime_error(std::string("no key for ") + keysym);
  // Press then release with no delay between; XSync returns once the server has processed both.
  XTestFakeKeyEvent(display_, key, True, CurrentTime);
  XTestFakeKeyEvent(display_, key, False, CurrentTime);
  XSync(display_, False);
}

// The two connections close in the body; server_, a member, goes only after them.
XScreen::~XScreen() {
  if (xcb_) xcb_disconnect(xcb_);
  if (display_) XCloseDisplay(display_);
}

unsigned long XScreen::CreateWindow(const Rect& b, std::uint32_t rgb) {
  // A window with border width 0, its background the given colour, placed relative to the root.
  const ::Window window =
      XCreateSimpleWindow(display_, DefaultRootWindow(display_), b.left, b.top, static_cast<unsigned>(b.width),
                          static_cast<unsigned>(b.height), 0, 0, rgb);
  XMapWindow(display_, window);
  XSync(display_, False);
  return window;
}

unsigned long XScreen::CreatePixmap() {
  // A 16x16 depth-24 pixmap: an id that names no window.
  const Pixmap pixmap = XCreatePixmap(display_, DefaultRootWindow(display_), 16, 16, 24);
  XSync(display_, False);
  return pixmap;
}

void XScreen::ResizeWindow(unsigned long window, int width, int height) {
  XResizeWindow(display_, window, static_cast<unsigned>(width), static_cast<unsigned>(height));
  XSync(display_, False);
}

void XScreen::DestroyWindow(unsigned long window) {
  XDestroyWindow(display_, window);
  XSync(display_, False);
}

std::vector<unsigned long> XScreen::Children(unsigned long window) {
  ::Window root = 0, parent = 0, *children = nullptr;
  unsigned count = 0;
  std::vector<unsigned long> ids;
  // Window 0 stands for the root; XQueryTree lists children bottom first, and on failure the list
  // stays empty.
  if (XQueryTree(display_, window ? window : DefaultRootWindow(display_), &root, &parent, &children, &count))
    ids.assign(children, children + count);
  if (children) XFree(children);
  return ids;
}

Rect XScreen::Bounds(unsigned long window) {
  XWindowAttributes a;
  // A window that is gone gives an empty Rect; the handler Connect installed swallows the error.
  if (!XGetWindowAttributes(display_, window, &a)) return {};
  int x = 0, y = 0;
  ::Window child = 0;
  // Attribute x, y are relative to the parent; translating 0, 0 gives the place on the root, e.g.
  // 100, 100 for a child at 0, 0 of a host at 100, 100.
  XTranslateCoordinates(display_, window, DefaultRootWindow(display_), 0, 0, &x, &y, &child);
  return {x, y, a.width, a.height};
}

long XScreen::WindowPid(unsigned long window) {
  const Atom property = XInternAtom(display_, "_NET_WM_PID", False);
  Atom type = 0;
  int format = 0;
  unsigned long items = 0, after = 0;
  unsigned char* data = nullptr;
  long pid = -1;
  // Exactly one CARDINAL of format 32 counts; Xlib hands format-32 data as an array of long. Any
  // other type, format or count leaves -1.
  if (XGetWindowProperty(display_, window, property, 0, 1, False, XA_CARDINAL, &type, &format, &items, &after,
                         &data) == Success &&
      data && format == 32 && items == 1)
    pid = static_cast<long>(*reinterpret_cast<const unsigned long*>(data));
  if (data) XFree(data);
  return pid;
}

void XScreen::ConnectXcb() {
  // One xcb connection per XScreen, opened on first use and kept until the destructor.
  if (xcb_) return;
  xcb_ = xcb_connect(name_.c_str(), nullptr);
  // xcb_connect returns a connection object even on failure; only its error state tells.
  if (xcb_connection_has_error(xcb_)) throw std::runtime_error("cannot connect to " + name_ + " with xcb");
}

void XScreen::MakeSaverExternal() {
  ConnectXcb();
  const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(xcb_)).data;
  // Screen-saver attributes on the root, of the full screen size and class InputOutput, make the
  // saver external while this connection lasts; the checked form lets an error be caught.
  const xcb_void_cookie_t cookie = xcb_screensaver_set_attributes_checked(
      xcb_, screen->root, 0, 0, screen->width_in_pixels, screen->height_in_pixels, 0,
      XCB_WINDOW_CLASS_INPUT_OUTPUT, XCB_COPY_FROM_PARENT, XCB_COPY_FROM_PARENT, 0, nullptr);
  if (xcb_generic_error_t* error = xcb_request_check(xcb_, cookie)) {
    std::free(error);
    throw std::runtime_error("cannot make the saver external on " + name_);
  }
}

bool XScreen::ServerSaverOn() {
  ConnectXcb();
  const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(xcb_)).data->root;
  xcb_screensaver_query_info_reply_t* info =
      xcb_screensaver_query_info_reply(xcb_, xcb_screensaver_query_info(xcb_, root), nullptr);
  if (!info) throw std::runtime_error("no MIT-SCREEN-SAVER on " + name_);
  // Cycle counts as on, as well as On.
  const bool on = info->state == XCB_SCREENSAVER_STATE_ON || info->state == XCB_SCREENSAVER_STATE_CYCLE;
  std::free(info);
  return on;
}

Shot XScreen::Grab(const Rect& r) {
  // Pixels row by row, index y * width + x: pixel 3, 2 of a 10-wide Rect is at 23.
  Shot shot{r, std::vector<std::uint32_t>(static_cast<std::size_t>(r.width) * r.height)};
  XImage* image = XGetImage(display_, DefaultRootWindow(display_), r.left, r.top, static_cast<unsigned>(r.width),
                            static_cast<unsigned>(r.height), AllPlanes, ZPixmap);
  // A Rect reaching outside the root makes XGetImage fail, and the error handler turns that into
  // nullptr here.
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
  // Alpha is each pixel's top byte; any non-zero alpha makes the pointer visible, so a fully
  // transparent cursor reads as hidden.
  for (int i = 0; i < cursor->width * cursor->height; ++i) visible = visible || (cursor->pixels[i] >> 24 & 0xFF) != 0;
  XFree(cursor);
  return visible;
}

std::vector<XScreen::Window> XScreen::TopLevelWindows() {
  ::Window root = 0, parent = 0, *children = nullptr;
  unsigned count = 0;
  std::vector<Window> windows;
  if (!XQueryTree(display_, DefaultRootWindow(display_), &root, &parent, &children, &count)) return windows;
  // With only_if_exists True the atom is None when no client ever made it, and then no window is
  // read for hints.
  const Atom motif = XInternAtom(display_, "_MOTIF_WM_HINTS", True);
  for (unsigned i = 0; i < count; ++i) {
    XWindowAttributes attributes;
    // Gone or unmapped windows are skipped; one that vanished since XQueryTree fails here quietly.
    if (!XGetWindowAttributes(display_, children[i], &attributes) || attributes.map_state != IsViewable) continue;
    // Motif hints: flags, functions, decorations, ...; decorations apply
    // when flags has bit 1, and 0 asks for none.
    bool undecorated = false;
    Atom type = 0;
    int format = 0;
    unsigned long items = 0, after = 0;
    unsigned char* data = nullptr;
    // Up to five longs are read; three reach the decorations field.
    if (motif &&
        XGetWindowProperty(display_, children[i], motif, 0, 5, False, AnyPropertyType, &type, &format, &items, &after,
                           &data) == Success &&
        data && format == 32 && items >= 3) {
      const auto* hints = reinterpret_cast<const unsigned long*>(data);
      // Hints 2, 0, 0 are undecorated; 2, 0, 1 and 0, 0, 0 are not.
      undecorated = (hints[0] & 2) && hints[2] == 0;
    }
    if (data) XFree(data);
    // Attribute x, y are relative to the root, since these are its children.
    windows.push_back({{attributes.x, attributes.y, attributes.width, attributes.height}, undecorated, children[i]});
  }
  if (children) XFree(children);
  return windows;
}
