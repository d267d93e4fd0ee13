// A child process the end-to-end tests start and always end: the X server,
// the program under test and the xdotool runs. Children are started with a
// fixed argv (no shell) and die with the test process if it is killed.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

using Strings = std::vector<std::string>;

class Child {
 public:
  // Runs argv[0] (looked up on env's PATH) with exactly the environment env
  // ("NAME=value" entries). Its stdout and stderr go to the file output
  // (appended). keep_fd stays open in the child under its own number.
  Child(const Strings& argv, const Strings& env, const std::string& output = "/dev/null", int keep_fd = -1);
  // The same, run as the given user and group (root may do this; others
  // give their own ids), with no supplementary groups.
  Child(const Strings& argv, const Strings& env, uid_t uid, gid_t gid, const std::string& output = "/dev/null");
  ~Child();  // kills the child if it still runs, and reaps it
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  pid_t Pid() const noexcept { return pid_; }
  bool Running();
  // The wait status once the child has ended, or none after timeout.
  std::optional<int> Wait(std::chrono::milliseconds timeout);
  void Kill();

 private:
  pid_t pid_ = -1;
  std::optional<int> status_;
};

// The wait status is a normal exit with code 0.
bool ExitedWith0(int status);

// Runs a short-lived tool to its end; its exit code, or -1 if it did not end
// within 10 seconds or died of a signal. Its stdout goes to *out when given.
int RunTool(const Strings& argv, const Strings& env, std::string* out = nullptr);

// The test process's environment without the named variables.
Strings EnvironmentWithout(const Strings& names);
