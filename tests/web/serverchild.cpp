/*
 * Helpers for the fixture servers: read a child's output file, split it into finished lines, poll
 * it until the wanted lines appear, and end a child with SIGTERM before killing it.
 */
#include "serverchild.h"

#include <signal.h>

#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

std::vector<std::string> WholeLines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  // Text after the last newline is a line still being written and is dropped: "80\n12" yields only
  // "80".
  for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
    lines.push_back(text.substr(start, end - start));
  return lines;
}

std::vector<std::string> AwaitLines(Child& child, const std::string& output, std::size_t count,
                                    const std::function<bool(const std::string&)>& wanted,
                                    std::chrono::seconds timeout, const std::string& what) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    std::vector<std::string> found;
    for (const auto& line : WholeLines(ReadFile(output)))
      if (wanted(line) && found.size() < count) found.push_back(line);
    if (found.size() == count) return found;
    // A child that has ended prints nothing more, so this fails at once instead of waiting out the
    // timeout.
    if (!child.Running() || std::chrono::steady_clock::now() >= deadline)
      throw std::runtime_error(what + " did not come up:\n" + ReadFile(output));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

void EndChild(Child& child, std::chrono::milliseconds grace) noexcept {
  if (!child.Running()) return;
  kill(child.Pid(), SIGTERM);
  if (!child.Wait(grace)) child.Kill();
}
