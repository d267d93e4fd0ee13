#include "picturelist.h"

#include <tuple>
#include <utility>

namespace {

// A name's offset has 31 bits: some hundred million pictures.
constexpr std::size_t kMaxNames = std::size_t{1} << 31;

}  // namespace

void PictureList::EnterFolder(std::string path) {
  entered_ = std::move(path);
  folder_stored_ = false;
}

void PictureList::Add(const FileKey& key, std::string_view name, bool through_link) {
  // A folder without pictures costs nothing.
  if (!folder_stored_) {
    folders_.push_back(entered_);
    folder_stored_ = true;
  }
  const auto folder = static_cast<std::uint32_t>(folders_.size() - 1);
  std::uint32_t at;
  const auto listed = index_.find(key);
  if (listed == index_.end()) {
    if (pictures_.size() >= UINT32_MAX || !StoreName(name, at)) return;
    index_.emplace(key, static_cast<std::uint32_t>(pictures_.size()));
    pictures_.push_back({folder, at, through_link});
    return;
  }
  Picture& picture = pictures_[listed->second];
  if (!Better(folder, name, through_link, picture) || !StoreName(name, at)) return;
  picture = {folder, at, through_link};
}

void PictureList::Complete() {
  index_ = {};
  folders_.shrink_to_fit();
  names_.shrink_to_fit();
  pictures_.shrink_to_fit();
}

std::string PictureList::Path(std::size_t index) const {
  const Picture& picture = pictures_[index];
  return JoinPath(folders_[picture.folder], names_.c_str() + picture.name_at);
}

std::string JoinPath(const std::string& folder, std::string_view name) {
  std::string path = folder;
  if (path.empty() || path.back() != '/') path += '/';
  path += name;
  return path;
}

bool PictureList::Better(std::uint32_t folder, std::string_view name, bool through_link,
                         const Picture& listed) const {
  const bool listed_link = listed.through_link;
  return std::make_tuple(through_link, JoinPath(folders_[folder], name)) <
         std::make_tuple(listed_link, JoinPath(folders_[listed.folder], names_.c_str() + listed.name_at));
}

bool PictureList::StoreName(std::string_view name, std::uint32_t& at) {
  if (names_.size() + name.size() + 1 > kMaxNames) return false;
  at = static_cast<std::uint32_t>(names_.size());
  names_ += name;
  names_ += '\0';
  return true;
}
