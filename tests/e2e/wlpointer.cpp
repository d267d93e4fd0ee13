/*
 * Drives a compositor's pointer through a Wayland client of its own, speaking the wlroots
 * virtual-pointer protocol from interface tables written out here. The constructor connects to the
 * socket, binds the first seat and pointer manager the registry lists, and asks the manager for a
 * pointer on that seat. MoveTo and Click send requests on that pointer, each ending in a frame and
 * a roundtrip so the compositor has handled it before they return. Close releases pointer,
 * manager, seat and connection in that order, both after a failed start and in the destructor.
 */
#include "wlpointer.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <wayland-client.h>

#include <cstring>
#include <stdexcept>

namespace {

// The two interfaces of zwlr_virtual_pointer_unstable_v1 at version 1, as
// wayland-scanner would describe them: requests in protocol order, no
// events.
const wl_interface* const kNoTypes[] = {nullptr, nullptr, nullptr, nullptr, nullptr};
// Opcodes are indices into this array, so its order must match the protocol's; kMotionAbsolute,
// kButton, kFrame and kPointerDestroy index it.
const wl_message kPointerRequests[] = {
    {"motion", "uff", const_cast<const wl_interface**>(kNoTypes)},
    {"motion_absolute", "uuuuu", const_cast<const wl_interface**>(kNoTypes)},
    {"button", "uuu", const_cast<const wl_interface**>(kNoTypes)},
    {"axis", "uuf", const_cast<const wl_interface**>(kNoTypes)},
    {"frame", "", const_cast<const wl_interface**>(kNoTypes)},
    {"axis_source", "u", const_cast<const wl_interface**>(kNoTypes)},
    {"axis_stop", "uu", const_cast<const wl_interface**>(kNoTypes)},
    {"axis_discrete", "uufi", const_cast<const wl_interface**>(kNoTypes)},
    {"destroy", "", const_cast<const wl_interface**>(kNoTypes)},
};
const wl_interface kVirtualPointer = {"zwlr_virtual_pointer_v1", 1, 9, kPointerRequests, 0, nullptr};
// Argument types of create_virtual_pointer: a nullable seat ("?o") and the new pointer ("n").
const wl_interface* kCreateTypes[] = {&wl_seat_interface, &kVirtualPointer};
const wl_message kManagerRequests[] = {
    {"create_virtual_pointer", "?on", kCreateTypes},
    {"destroy", "", const_cast<const wl_interface**>(kNoTypes)},
};
const wl_interface kManager = {"zwlr_virtual_pointer_manager_v1", 1, 2, kManagerRequests, 0, nullptr};
constexpr std::uint32_t kMotionAbsolute = 1, kButton = 2, kFrame = 4, kPointerDestroy = 8;
constexpr std::uint32_t kLeftButton = 0x110;  // BTN_LEFT of linux/input-event-codes.h
// Opcodes of kManagerRequests.
constexpr std::uint32_t kCreate = 0, kManagerDestroy = 1;

struct Globals {
  wl_proxy* seat = nullptr;
  wl_proxy* manager = nullptr;
};

void Global(void* data, wl_registry* registry, std::uint32_t name, const char* interface, std::uint32_t) {
  auto& globals = *static_cast<Globals*>(data);
  // Only the first seat and the first manager are kept, both bound at version 1; any later one is
  // ignored.
  if (std::strcmp(interface, wl_seat_interface.name) == 0 && !globals.seat)
    globals.seat = static_cast<wl_proxy*>(wl_registry_bind(registry, name, &wl_seat_interface, 1));
  else if (std::strcmp(interface, kManager.name) == 0 && !globals.manager)
    globals.manager = static_cast<wl_proxy*>(wl_registry_bind(registry, name, &kManager, 1));
}
void GlobalRemove(void*, wl_registry*, std::uint32_t) {}
const wl_registry_listener kRegistryListener = {Global, GlobalRemove};

// Opens a Unix stream socket to the full path and returns its fd, which wl_display_connect_to_fd
// then takes.
int ConnectTo(const std::string& socket) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // The path and its terminating NUL must fit: a path of sizeof sun_path bytes or more is refused.
  if (socket.size() >= sizeof address.sun_path) throw std::runtime_error("socket path too long: " + socket);
  std::memcpy(address.sun_path, socket.c_str(), socket.size() + 1);
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0 || connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    if (fd >= 0) close(fd);
    throw std::runtime_error("cannot connect to " + socket);
  }
  return fd;
}

}  // namespace

VirtualPointer::VirtualPointer(const std::string& socket) {
  display_ = wl_display_connect_to_fd(ConnectTo(socket));
  if (!display_) throw std::runtime_error("no Wayland display at " + socket);
  Globals globals;
  wl_registry* registry = wl_display_get_registry(display_);
  wl_registry_add_listener(registry, &kRegistryListener, &globals);
  // One roundtrip delivers every global to Global; the bound seat and manager proxies outlive the
  // registry dropped next.
  wl_display_roundtrip(display_);
  wl_registry_destroy(registry);
  seat_ = globals.seat;
  manager_ = globals.manager;
  // Close releases whichever was bound and the connection, since no destructor runs after the
  // constructor throws.
  if (!seat_ || !manager_) {
    Close();
    throw std::runtime_error("the compositor offers no virtual pointer");
  }
  // seat_ fills the seat argument and nullptr stands in the new_id slot; the roundtrip makes sure
  // the pointer exists before the first motion.
  pointer_ = wl_proxy_marshal_constructor(manager_, kCreate, &kVirtualPointer, seat_, nullptr);
  wl_display_roundtrip(display_);
}

VirtualPointer::~VirtualPointer() { Close(); }

// Each destroy request goes out before its proxy is freed; the seat gets no request, only its
// proxy is freed. A second call does nothing, as every member is nulled.
void VirtualPointer::Close() noexcept {
  if (pointer_) {
    wl_proxy_marshal(pointer_, kPointerDestroy);
    wl_proxy_destroy(pointer_);
  }
  if (manager_) {
    wl_proxy_marshal(manager_, kManagerDestroy);
    wl_proxy_destroy(manager_);
  }
  if (seat_) wl_proxy_destroy(seat_);
  pointer_ = manager_ = seat_ = nullptr;
  if (display_) wl_display_disconnect(display_);
  display_ = nullptr;
}

void VirtualPointer::MoveTo(int x, int y, int width, int height) {
  // motion_absolute: time 0, then x, y within a width x height extent; 960, 540 of 1920, 1080 is
  // the middle of the layout.
  wl_proxy_marshal(pointer_, kMotionAbsolute, 0u, static_cast<std::uint32_t>(x), static_cast<std::uint32_t>(y),
                   static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height));
  wl_proxy_marshal(pointer_, kFrame);
  wl_display_roundtrip(display_);
}

void VirtualPointer::Click() {
  // Press (1) then release (0), each in its own frame and roundtrip, so the compositor handles
  // them as two events.
  for (const std::uint32_t state : {1u, 0u}) {
    wl_proxy_marshal(pointer_, kButton, 0u, kLeftButton, state);
    wl_proxy_marshal(pointer_, kFrame);
    wl_display_roundtrip(display_);
  }
}
