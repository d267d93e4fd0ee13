#include "bag.h"

#include <numeric>
#include <utility>

#include "builtin.h"

namespace {

constexpr std::uint32_t kWeb = 1u << 31;

}  // namespace

ShuffledBag::ShuffledBag(const std::vector<std::string>& roots, std::uint32_t seed)
    : random_(seed), scan_(roots, list_, static_cast<std::uint32_t>(random_())) {}

std::uint32_t ShuffledBag::Encode(const BagEntry& entry) { return entry.index | (entry.web ? kWeb : 0); }

BagEntry ShuffledBag::Decode(std::uint32_t code) { return {(code & kWeb) != 0, code & ~kWeb}; }

void ShuffledBag::KnowWebItems(std::size_t count) { web_known_ = std::min<std::size_t>(count, kWeb); }

std::optional<BagEntry> ShuffledBag::Next(const Available& available) {
  // The first call stops reading as soon as a few pictures give it a choice.
  if (!scan_.Done()) ScanSlice(first_call_ ? Pace().first_pictures : SIZE_MAX);
  first_call_ = false;
  TakeNewPictures();
  std::optional<std::size_t> position = Pick(round_.size(), available);
  // Every picture that can be had has come in this round: read on for one
  // that has not.
  while (!position && !scan_.Done()) {
    ScanSlice(SIZE_MAX);
    TakeNewPictures();
    position = Pick(round_.size(), available);
  }
  std::size_t from_first = round_.size();
  if (!position) {
    if (list_.Size() == 0 && web_taken_ == 0) return std::nullopt;
    StartRound();
    from_first = round_.size();
    // The picture that ended the last round waits at the back for one draw,
    // unless it is the only one that can be had.
    if (last_ && round_.size() > 1) {
      std::swap(round_[Decode(*last_).web ? list_.Size() + Decode(*last_).index : Decode(*last_).index],
                round_.back());
      position = Pick(round_.size() - 1, available);
      if (position) from_first = round_.size() - 1;
    }
    if (!position) position = Pick(from_first, available);
    if (!position) return std::nullopt;
  }
  return Take(*position, from_first);
}

void ShuffledBag::PutBack(const BagEntry& entry) { round_.push_back(Encode(entry)); }

void ShuffledBag::ScanSlice(std::size_t pictures) {
  const ScanPace pace = Pace();
  scan_.Continue({pace.slice_entries, std::chrono::steady_clock::now() + pace.slice_time, pictures});
  if (scan_.Done()) list_.Complete();
}

void ShuffledBag::TakeNewPictures() {
  for (; taken_ < list_.Size(); ++taken_) round_.push_back(static_cast<std::uint32_t>(taken_));
  for (; web_taken_ < web_known_; ++web_taken_) round_.push_back(static_cast<std::uint32_t>(web_taken_) | kWeb);
}

// Local pictures first, then web items, each in index order: StartRound
// relies on it to find the last picture.
void ShuffledBag::StartRound() {
  round_.resize(list_.Size() + web_taken_);
  std::iota(round_.begin(), round_.begin() + static_cast<std::ptrdiff_t>(list_.Size()), 0u);
  std::iota(round_.begin() + static_cast<std::ptrdiff_t>(list_.Size()), round_.end(), kWeb);
}

std::optional<std::size_t> ShuffledBag::Pick(std::size_t from_first, const Available& available) {
  if (from_first == 0) return std::nullopt;
  std::uniform_int_distribution<std::size_t> pick(0, from_first - 1);
  // Most pictures can be had: a few tries at random find one at once.
  for (int attempt = 0; attempt < 8; ++attempt) {
    const std::size_t position = pick(random_);
    if (available(Decode(round_[position]))) return position;
  }
  std::vector<std::size_t> positions;
  for (std::size_t position = 0; position < from_first; ++position) {
    if (available(Decode(round_[position]))) positions.push_back(position);
  }
  if (positions.empty()) return std::nullopt;
  return positions[std::uniform_int_distribution<std::size_t>(0, positions.size() - 1)(random_)];
}

BagEntry ShuffledBag::Take(std::size_t position, std::size_t from_first) {
  std::swap(round_[position], round_[from_first - 1]);
  const std::uint32_t picture = round_[from_first - 1];
  round_.erase(round_.begin() + static_cast<std::ptrdiff_t>(from_first - 1));
  last_ = picture;
  return Decode(picture);
}
