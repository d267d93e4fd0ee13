#include "libraryfolder.h"

#include <dlfcn.h>

#include <system_error>

std::filesystem::path LibraryFolder() {
  Dl_info info{};
  if (dladdr(reinterpret_cast<const void*>(&LibraryFolder), &info) == 0 || !info.dli_fname || !*info.dli_fname) {
    return {};
  }
  std::error_code error;
  const std::filesystem::path library = std::filesystem::absolute(info.dli_fname, error);
  if (error || !library.has_parent_path()) return {};
  return library.parent_path();
}
