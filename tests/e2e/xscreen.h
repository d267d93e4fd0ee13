// A private X server for one test, and what the test reads back from it: the
// screen's pixels and whether the pointer shows. Xvfb gives one monitor;
// Xorg with the dummy video driver gives several, switched with xrandr.
#pragma once

#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "child.h"
#include "shot.h"

struct _XDisplay;

class XScreen {
 public:
  // Starts Xvfb with one screen of the given size and depth 24, picking a
  // free display number itself (-displayfd), and connects to it.
  XScreen(int width, int height, const std::string& log_file);
  // Starts Xorg with the dummy driver (its configuration and log go to
  // dir) and lays out the monitors as SetMonitors does.
  XScreen(const std::string& dir, const std::vector<Rect>& monitors);
  ~XScreen();  // disconnects and kills the server

  const std::string& Name() const noexcept { return name_; }  // ":N"
  int Width() const noexcept { return width_; }
  int Height() const noexcept { return height_; }
  // The environment an X client of this server runs in (xdotool, xset).
  Strings ClientEnvironment() const;

  // Xorg only: monitor i is the output DUMMYi at the given place and size,
  // the first one primary; outputs beyond the list are switched off.
  void SetMonitors(const std::vector<Rect>& monitors);
  // Xorg only: switches the output DUMMYi off, as unplugging its monitor
  // would. xrandr shrinks the screen to the others and moves them so that
  // the screen starts at 0, 0.
  void SwitchOff(int output);
  // Fills the root window, so that what no window covers shows (0xRRGGBB).
  void PaintRoot(std::uint32_t rgb);
  // Sets the resource database programs read at start ("Xft.dpi:\t192\n").
  void SetResources(const std::string& resources);

  Shot Grab(const Rect& r);
  Shot Grab() { return Grab({0, 0, width_, height_}); }
  std::uint32_t Pixel(int x, int y) { return Grab({x, y, 1, 1}).rgb[0]; }
  // Some pixel of the pointer's current image is not fully transparent.
  bool PointerVisible();
  // The viewable top-level windows, in stacking order, and whether each
  // asks the window manager for no decorations (Motif hints).
  struct Window {
    Rect bounds;
    bool undecorated;
    unsigned long id;
  };
  std::vector<Window> TopLevelWindows();
  // Gives the keyboard to the window, as a click would with a window manager.
  void Focus(unsigned long window);
  // Presses and releases the key of the keysym ("x") through XTest, and
  // returns once the X server has taken both: what a keyboard does, with no
  // tool started in between.
  void PressKey(const char* keysym);

  // A mapped top-level window of the test's own, as a screen-saver manager
  // makes one to hand over, filled with a colour; and a pixmap, which is no
  // window.
  unsigned long CreateWindow(const Rect& bounds, std::uint32_t rgb);
  unsigned long CreatePixmap();
  void ResizeWindow(unsigned long window, int width, int height);
  void DestroyWindow(unsigned long window);
  // Every child of the window (of the root when 0), mapped or not, bottom
  // first; and a window's place on the screen and size.
  std::vector<unsigned long> Children(unsigned long window = 0);
  Rect Bounds(unsigned long window);
  // The window's _NET_WM_PID, or -1 when it has none.
  long WindowPid(unsigned long window);
  // The X server's own screen saver is on (MIT-SCREEN-SAVER: On or Cycle).
  bool ServerSaverOn();
  // Makes the saver an external one, drawn by a client in a window the
  // server maps, for as long as this XScreen lives.
  void MakeSaverExternal();

 private:
  void Connect();
  void ConnectXcb();
  void Xrandr(const Strings& args);
  void ReadRootSize();  // the screen grows and shrinks with its monitors
  int width_ = 0, height_ = 0;
  std::set<std::string> modes_made_;   // "zWxH"
  std::set<std::string> modes_added_;  // "DUMMYi zWxH"
  int outputs_on_ = 0;
  std::string name_;
  std::unique_ptr<Child> server_;
  _XDisplay* display_ = nullptr;
  struct xcb_connection_t* xcb_ = nullptr;  // for the saver's extension
};
