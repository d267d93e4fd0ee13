// Whole files the end-to-end tests write for the program and read back:
// pictures and scripts, logs, /proc entries.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Raises std::runtime_error when the file cannot be written.
void WriteFile(const std::string& path, const std::vector<std::uint8_t>& bytes);

// The whole file; empty when it cannot be read (not written yet, or gone).
std::string ReadAll(const std::string& path);
