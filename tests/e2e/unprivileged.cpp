/*
 * Resolves the one user that root-refusing components run as, computed on first call and cached
 * for the process: under root a fixed account, made with useradd when missing, otherwise the
 * caller itself. GiveToUser then hands a path, and the tree below it, to that user.
 */
#include "unprivileged.h"

#include <pwd.h>
#include <unistd.h>

#include <filesystem>
#include <stdexcept>

#include "child.h"

namespace {

constexpr const char* kName = "zibblez-test";

TestUser Lookup(uid_t uid) {
  const passwd* pw = getpwuid(uid);
  if (!pw) throw std::runtime_error("no passwd entry for uid " + std::to_string(uid));
  return {pw->pw_uid, pw->pw_gid, pw->pw_name, pw->pw_dir};
}

TestUser MakeUser() {
  // Not root: the caller's own passwd entry serves, looked up by uid.
  if (getuid() != 0) return Lookup(getuid());
  if (!getpwnam(kName)) {
    // Several tests may race to create it; whoever loses finds it made.
    RunTool({"useradd", "--create-home", "--shell", "/bin/sh", "--user-group", kName}, EnvironmentWithout({}));
  }
  const passwd* pw = getpwnam(kName);
  if (!pw) throw std::runtime_error(std::string("cannot create the user ") + kName);
  return {pw->pw_uid, pw->pw_gid, pw->pw_name, pw->pw_dir};
}

}  // namespace

const TestUser& UnprivilegedUser() {
  // Made once, on the first call; every later call returns the same object.
  static const TestUser user = MakeUser();
  return user;
}

void GiveToUser(const std::string& path, const TestUser& user) {
  // Without root the caller already is the user UnprivilegedUser gives, so there is nothing to
  // hand over.
  if (getuid() != 0) return;
  namespace fs = std::filesystem;
  const auto give = [&](const fs::path& p) {
    // lchown changes a symlink itself, never its target, so nothing outside the tree changes
    // owner.
    if (lchown(p.c_str(), user.uid, user.gid) != 0)
      throw std::runtime_error("cannot hand " + p.string() + " to " + user.name);
  };
  give(path);
  if (fs::is_directory(fs::symlink_status(path)))
    for (const auto& entry : fs::recursive_directory_iterator(path)) give(entry.path());
}
