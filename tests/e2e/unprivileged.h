// An ordinary user for the real components that refuse to run as root (sway,
// the xscreensaver daemon). CI runs as root, so the user is created when
// missing; a test run by an ordinary user runs them as itself.
#pragma once

#include <sys/types.h>

#include <string>

struct TestUser {
  uid_t uid = 0;
  gid_t gid = 0;
  std::string name;
  std::string home;
};

// The user to run such components as: "zibblez-test" (created with its home
// folder when missing) under root, else the current user. Raises
// std::runtime_error when the user cannot be made.
const TestUser& UnprivilegedUser();

// Hands path (a file or a folder, not followed through symlinks) to the
// user, so that a component running as it can use what the test made.
void GiveToUser(const std::string& path, const TestUser& user);
