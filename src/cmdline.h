// Whether a command line asks for the screen saver to run.
#pragma once

// argv[1..argc-1] as the shell split them. Runs for exactly one argument,
// "/s", compared byte for byte. Empty arguments (an empty quoted pair) are
// skipped like blanks; an argument longer than 4096 characters continues as
// the next argument.
bool ShouldRunScreenSaver(int argc, const char* const* argv);
