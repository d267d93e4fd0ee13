#include "sway.h"

#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace fs = std::filesystem;

namespace {

// A binary PPM (P6, maxval 255) as grim writes it.
Shot ReadPpm(const std::string& data) {
  Shot shot;
  int& width = shot.area.width;
  int& height = shot.area.height;
  std::istringstream in(data);
  std::string magic;
  int maxval = 0;
  in >> magic >> width >> height >> maxval;
  in.get();  // the single blank before the samples
  if (magic != "P6" || maxval != 255 || width <= 0 || height <= 0) return {};
  const std::size_t count = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
  const std::size_t start = static_cast<std::size_t>(in.tellg());
  if (data.size() < start + 3 * count) return {};
  shot.rgb.resize(count);
  const auto* p = reinterpret_cast<const unsigned char*>(data.data() + start);
  for (std::size_t i = 0; i < count; ++i, p += 3) shot.rgb[i] = std::uint32_t{p[0]} << 16 | p[1] << 8 | p[2];
  return shot;
}

std::string FindIn(const fs::path& dir, const std::string& prefix, const std::string& suffix) {
  std::error_code ignored;
  for (const auto& entry : fs::directory_iterator(dir, ignored)) {
    const std::string name = entry.path().filename().string();
    if (name.rfind(prefix, 0) == 0 && name.size() >= suffix.size() &&
        name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0 &&
        name.find(".lock") == std::string::npos)
      return name;
  }
  return {};
}

}  // namespace

Sway::Sway(const std::string& dir, int outputs, const std::vector<std::string>& config)
    : user_(UnprivilegedUser()), dir_(dir), runtime_(dir + "/sway-run") {
  fs::create_directories(runtime_);
  fs::permissions(runtime_, fs::perms::owner_all);
  const std::string config_file = dir + "/sway.config";
  {
    // No XWayland: only native Wayland clients are tested here.
    std::ofstream out(config_file);
    out << "xwayland disable\n";
    for (const auto& line : config) out << line << "\n";
  }
  GiveToUser(dir, user_);
  Strings env{"HOME=" + user_.home, "PATH=/usr/bin:/bin", "XDG_RUNTIME_DIR=" + runtime_,
              "WLR_BACKENDS=headless", "WLR_RENDERER=pixman", "WLR_HEADLESS_OUTPUTS=" + std::to_string(outputs),
              "WLR_LIBINPUT_NO_DEVICES=1"};
  sway_ = std::make_unique<Child>(Strings{"sway", "-c", config_file}, env, user_.uid, user_.gid, dir + "/sway.log");
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while ((display_ = FindIn(runtime_, "wayland-", "")).empty() || (socket_ = FindIn(runtime_, "sway-ipc.", ".sock")).empty()) {
    if (!sway_->Running() || std::chrono::steady_clock::now() > deadline)
      throw std::runtime_error("sway did not start; see " + dir + "/sway.log");
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  socket_ = runtime_ + "/" + socket_;
  // Taking clients once it answers its socket.
  while (Message({"-t", "get_version"}) != 0) {
    if (!sway_->Running() || std::chrono::steady_clock::now() > deadline)
      throw std::runtime_error("sway does not answer; see " + dir + "/sway.log");
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

Sway::~Sway() = default;

Strings Sway::ClientEnvironment() const {
  Strings env = EnvironmentWithout({"DISPLAY", "WAYLAND_DISPLAY", "XDG_RUNTIME_DIR", "SWAYSOCK", "HOME",
                                    "QT_QPA_PLATFORM", "QT_SCALE_FACTOR", "QT_SCREEN_SCALE_FACTORS",
                                    "QT_ENABLE_HIGHDPI_SCALING"});
  env.push_back("HOME=" + user_.home);
  env.push_back("XDG_RUNTIME_DIR=" + runtime_);
  env.push_back("WAYLAND_DISPLAY=" + display_);
  env.push_back("SWAYSOCK=" + socket_);
  return env;
}

int Sway::Tool(Strings argv, std::string* out) {
  // The tools talk to sockets of the user's: root may, and it keeps them
  // simple; the program under test runs as the user.
  return RunTool(argv, ClientEnvironment(), out);
}

int Sway::Message(const Strings& args, std::string* out) {
  Strings argv{"swaymsg", "-s", socket_};
  argv.insert(argv.end(), args.begin(), args.end());
  std::string ignored;
  return Tool(argv, out ? out : &ignored);
}

Shot Sway::Grab(const std::string& output, bool with_pointer) {
  std::string ppm;
  Strings argv{"grim", "-t", "ppm", "-o", output, "-"};
  if (with_pointer) argv.insert(argv.begin() + 1, "-c");
  if (Tool(argv, &ppm) != 0) return {};
  return ReadPpm(ppm);
}

int Sway::Type(const Strings& args) {
  Strings argv{"wtype"};
  argv.insert(argv.end(), args.begin(), args.end());
  return Tool(argv, nullptr);
}
