// The small text files the library reads: its settings file and
// xdg-user-dirs' user-dirs.dirs.
#pragma once

#include <optional>
#include <string>

// The whole of a small file; nothing when it is missing, unreadable, not a
// regular file or over 64 KiB. Opening does not block, so a FIFO in the
// file's place cannot hang the caller.
std::optional<std::string> ReadSmallFile(const std::string& path);
