#include "program.h"

#include <stdlib.h>

#include <cstdlib>
#include <fstream>
#include <iostream>
#include <stdexcept>

#include "files.h"

namespace fs = std::filesystem;

fs::path MakeProgramFolder(const std::string& prefix) {
  std::string pattern = (fs::temp_directory_path() / (prefix + "-XXXXXX")).string();
  if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp " + pattern);
  const fs::path dir = pattern;
  fs::create_directories(dir / "bin");
  fs::create_directories(dir / "run");
  fs::permissions(dir / "run", fs::perms::owner_all);
  return dir;
}

void RemoveProgramFolder(const fs::path& dir, bool print_logs, const Strings& logs) {
  if (print_logs)
    for (const std::string& log : logs)
      if (fs::exists(dir / log)) std::cerr << log << ":\n" << ReadAll(dir / log) << "\n";
  std::error_code ignored;
  fs::remove_all(dir, ignored);
}

std::string WriteScript(const fs::path& dir, const std::string& script) {
  const std::string file = (dir / "script").string();
  std::ofstream(file, std::ios::binary) << script;
  return file;
}

Strings ProgramEnvironment(const std::string& display, const std::string& bin_dir, const std::string& runtime_dir,
                           const std::string& script_file, const Strings& extra) {
  Strings env = EnvironmentWithout({"DISPLAY", "WAYLAND_DISPLAY", "LD_LIBRARY_PATH", "PATH", "QT_QPA_PLATFORM",
                                    "QT_SCALE_FACTOR", "QT_ENABLE_HIGHDPI_SCALING", "QT_SCREEN_SCALE_FACTORS",
                                    "XDG_RUNTIME_DIR", "FAKE_ZIBBLEDLLZ_SCRIPT", "FAKE_ZIBBLEDLLZ_LOG"});
  const char* path = std::getenv("PATH");
  env.push_back("DISPLAY=" + display);
  env.push_back("QT_QPA_PLATFORM=xcb");
  env.push_back("LD_LIBRARY_PATH=" FAKE_LIBRARY_DIR);
  env.push_back("PATH=" + bin_dir + ":" + (path ? path : "/usr/bin:/bin"));
  env.push_back("XDG_RUNTIME_DIR=" + runtime_dir);
  env.push_back("FAKE_ZIBBLEDLLZ_SCRIPT=" + script_file);
  env.insert(env.end(), extra.begin(), extra.end());
  return env;
}

double SecondsSince(std::chrono::steady_clock::time_point t) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
}
