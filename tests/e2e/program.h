// The environment the program under test runs in: the test's X server, the
// scripted fake picture library before the real one, and a private runtime
// folder. Settings that would change its behaviour are left out.
#pragma once

#include <string>

#include "child.h"

// bin_dir goes first on PATH (a stand-in URL opener lives there); extra
// entries ("NAME=value") are added last.
Strings ProgramEnvironment(const std::string& display, const std::string& bin_dir, const std::string& runtime_dir,
                           const std::string& script_file, const Strings& extra = {});
