// Which display server Qt talks to, and what the platform files that talk to
// the X server themselves share: Qt's own connection to it and the ownership
// of xcb's replies. Internal to the layer.
#pragma once

#include <cstdlib>
#include <memory>

class QByteArray;
struct xcb_connection_t;

// True on Qt's Wayland platform, where window positions mean nothing and a
// full-screen window asks for its own screen's output.
bool OnWayland();

// The connection Qt's xcb platform uses; null on any other platform
// (Wayland, offscreen).
xcb_connection_t* X11Connection();

// The type of the X event a native event filter was handed, as xcb-util's
// XCB_EVENT_RESPONSE_TYPE gives it: without the bit that marks an event
// another client sent. -1 for a message of another kind.
int X11EventType(const QByteArray& type, const void* message);

// An xcb reply, which the caller frees with free().
template <class T>
using XcbReply = std::unique_ptr<T, decltype(&std::free)>;
