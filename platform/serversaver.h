// The X server's own screen saver (MIT-SCREEN-SAVER) and the monitors' DPMS
// state. Idle tools such as xss-lock start the program when the server's
// saver comes on, and on real Xorg drivers an active saver turns the
// outputs off: the slideshow would show to no one. So the saver is reset
// once, when the full-screen window is up; from then on the user's own
// timeout and DPMS settings apply again, unchanged, and the program only
// watches them, to fetch and decode nothing while the monitors sleep.
// Nothing of this exists on other platforms (Wayland).
#pragma once

#include <QAbstractNativeEventFilter>
#include <QObject>

struct xcb_connection_t;

class ServerSaver : public QObject, public QAbstractNativeEventFilter {
 public:
  // Starts listening to the saver's notify events. Call once the
  // QApplication exists.
  ServerSaver();
  ~ServerSaver() override;

  // Deactivates the saver, as input would, if it is active now. Only the
  // first call does anything.
  void ResetIfActive();
  // The saver is active and blanks the screen (not a client's saver), or
  // the server has DPMS enabled and its monitors are in standby, suspend or
  // off. DPMS is read afresh; the saver's state comes from its events.
  bool DisplaySleeps();

 protected:
  bool nativeEventFilter(const QByteArray& type, void* message, qintptr* result) override;

 private:
  xcb_connection_t* connection_ = nullptr;
  unsigned root_ = 0;
  int notify_event_ = -1;  // none without the extension
  bool has_dpms_ = false;
  bool active_ = false;
  bool blanks_ = true;  // the server blanks or draws it, no client
  bool reset_done_ = false;
};
