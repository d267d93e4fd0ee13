#include "bag.h"

#include <numeric>
#include <utility>

#include "builtin.h"

ShuffledBag::ShuffledBag(const std::vector<std::string>& roots, std::uint32_t seed)
    : random_(seed), scan_(roots, list_, static_cast<std::uint32_t>(random_())) {}

std::optional<std::string> ShuffledBag::Next() {
  // The first call stops reading as soon as a few pictures give it a choice.
  if (!scan_.Done()) ScanSlice(first_call_ ? Pace().first_pictures : SIZE_MAX);
  first_call_ = false;
  TakeNewPictures();
  // Every known picture has come in this round: read on for one that has not.
  while (round_.empty() && !scan_.Done()) {
    ScanSlice(SIZE_MAX);
    TakeNewPictures();
  }
  bool spare_last = false;
  if (round_.empty()) {
    if (list_.Size() == 0) return std::nullopt;
    StartRound();
    // The picture that ended the last round waits at the back for one draw.
    if (last_ && round_.size() > 1) {
      std::swap(round_[*last_], round_.back());
      spare_last = true;
    }
  }
  last_ = Draw(round_.size() - (spare_last ? 1 : 0));
  return list_.Path(*last_);
}

void ShuffledBag::ScanSlice(std::size_t pictures) {
  const ScanPace pace = Pace();
  scan_.Continue({pace.slice_entries, std::chrono::steady_clock::now() + pace.slice_time, pictures});
  if (scan_.Done()) list_.Complete();
}

void ShuffledBag::TakeNewPictures() {
  for (; taken_ < list_.Size(); ++taken_) round_.push_back(static_cast<std::uint32_t>(taken_));
}

void ShuffledBag::StartRound() {
  round_.resize(list_.Size());
  std::iota(round_.begin(), round_.end(), 0);
}

// One of the first `from_first` pictures left in the round, at random.
std::uint32_t ShuffledBag::Draw(std::size_t from_first) {
  std::uniform_int_distribution<std::size_t> pick(0, from_first - 1);
  std::swap(round_[pick(random_)], round_[from_first - 1]);
  const std::uint32_t picture = round_[from_first - 1];
  round_.erase(round_.begin() + static_cast<std::ptrdiff_t>(from_first - 1));
  return picture;
}
