// The small text files the library reads: its settings file, xdg-user-dirs'
// user-dirs.dirs, xscreensaver's settings, and the web cache's sidecars and
// source states.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

// The whole of a small file; nothing when it is missing, unreadable, not a
// regular file or over `max_bytes`, each caller's bound for its file. Opening
// does not block, so a FIFO in the file's place cannot hang the caller.
std::optional<std::string> ReadSmallFile(const std::string& path, std::size_t max_bytes);
