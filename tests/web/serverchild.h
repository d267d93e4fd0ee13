// What the fixture servers' C++ side shares: a server is a child process
// that prints what a test needs (its port, its address) as its first lines,
// and is ended with a grace period to clean up what it made.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "e2e/child.h"

std::string ReadFile(const std::string& path);

// The whole lines of text; a last line still being written is left out.
std::vector<std::string> WholeLines(const std::string& text);

// The first count lines of a child's output that pass wanted (its stderr
// shares the file), once they are there; raises with the output when the
// child ends or timeout passes first.
std::vector<std::string> AwaitLines(Child& child, const std::string& output, std::size_t count,
                                    const std::function<bool(const std::string&)>& wanted,
                                    std::chrono::seconds timeout, const std::string& what);

// SIGTERM, so that the child can end what it started, then SIGKILL to its
// whole process group after grace.
void EndChild(Child& child, std::chrono::milliseconds grace) noexcept;
