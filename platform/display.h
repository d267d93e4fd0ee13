// What the platform files that talk to the X server themselves share: Qt's
// own connection to it and the ownership of xcb's replies. Internal to the
// layer.
#pragma once

#include <cstdlib>
#include <memory>

struct xcb_connection_t;

// The connection Qt's xcb platform uses; null on any other platform
// (Wayland, offscreen).
xcb_connection_t* X11Connection();

// An xcb reply, which the caller frees with free().
template <class T>
using XcbReply = std::unique_ptr<T, decltype(&std::free)>;
