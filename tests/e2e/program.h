// The environment the program under test runs in: the test's X server, the
// scripted fake picture library before the real one, and a private runtime
// folder. Settings that would change its behaviour are left out.
#pragma once

#include <chrono>
#include <filesystem>
#include <string>

#include "child.h"

// A new folder for one test's files, named after prefix, holding bin/ (for
// stand-ins put first on PATH) and run/ (a private runtime folder).
std::filesystem::path MakeProgramFolder(const std::string& prefix);
// Removes such a folder once the test has ended its processes; first, when
// print_logs (the test failed), prints those of the logs in it that exist.
void RemoveProgramFolder(const std::filesystem::path& dir, bool print_logs, const Strings& logs);

// Writes the fake library's script to dir/script and returns its path.
std::string WriteScript(const std::filesystem::path& dir, const std::string& script);

// bin_dir goes first on PATH (a stand-in URL opener lives there); extra
// entries ("NAME=value") are added last.
Strings ProgramEnvironment(const std::string& display, const std::string& bin_dir, const std::string& runtime_dir,
                           const std::string& script_file, const Strings& extra = {});

double SecondsSince(std::chrono::steady_clock::time_point t);
