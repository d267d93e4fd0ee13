/*
 * Keeps each round as a vector of 32-bit codes, drawn from its back. Next reads a slice of the
 * scan if it is unfinished, and lets new files and newly known web items join the round at random
 * places. It reads on while nothing in the round is available. Once the scan is done, it refills
 * and reshuffles a whole round. HandedOut and Failed record the codes that Pick passes over.
 */
#include "bag.h"

#include <algorithm>
#include <numeric>
#include <utility>

#include "builtin.h"

namespace {

// The top bit marks a web item, and both kinds keep their index in the low 31 bits. For that
// reason KnowWebItems caps the web count at 2^31.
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
  std::optional<std::size_t> position = Pick(available);
  // Every picture that can be had has come in this round: read on for one
  // that has not.
  while (!position && !scan_.Done()) {
    ScanSlice(SIZE_MAX);
    TakeNewPictures();
    position = Pick(available);
  }
  if (!position) {
    // With nothing known, a new round would be empty, so none is begun and rounds_ stays
    // unchanged.
    if (list_.Size() == 0 && web_taken_ == 0) return std::nullopt;
    StartRound();
    position = Pick(available);
    if (!position) return std::nullopt;
  }
  return Take(*position);
}

void ShuffledBag::PutBack(const BagEntry& entry) { round_.push_back(Encode(entry)); }

std::vector<BagEntry> ShuffledBag::Ahead(std::size_t count, const Available& counts) const {
  std::vector<BagEntry> ahead;
  // Walks from the back as Pick does, but it does not pass over the picture handed out or failed
  // last.
  for (std::size_t position = round_.size(); position-- > 0 && ahead.size() < count;) {
    if (counts(Decode(round_[position]))) ahead.push_back(Decode(round_[position]));
  }
  return ahead;
}

void ShuffledBag::ScanSlice(std::size_t pictures) {
  const ScanPace pace = Pace();
  scan_.Continue({pace.slice_entries, std::chrono::steady_clock::now() + pace.slice_time, pictures});
  if (scan_.Done()) list_.Complete();
}

void ShuffledBag::Join(std::uint32_t picture) {
  round_.push_back(picture);
  // Swapping the newcomer with a uniform position, its own included, keeps the round uniformly
  // shuffled. With 3 already there, each of the 4 places has chance 1/4.
  std::swap(round_.back(), round_[std::uniform_int_distribution<std::size_t>(0, round_.size() - 1)(random_)]);
}

void ShuffledBag::TakeNewPictures() {
  for (; taken_ < list_.Size(); ++taken_) Join(static_cast<std::uint32_t>(taken_));
  for (; web_taken_ < web_known_; ++web_taken_) Join(static_cast<std::uint32_t>(web_taken_) | kWeb);
}

void ShuffledBag::StartRound() {
  // Local codes run 0..n-1 and web codes kWeb+0 upward. Two files and one web item give 0, 1, kWeb
  // before the shuffle.
  round_.resize(list_.Size() + web_taken_);
  std::iota(round_.begin(), round_.begin() + static_cast<std::ptrdiff_t>(list_.Size()), 0u);
  std::iota(round_.begin() + static_cast<std::ptrdiff_t>(list_.Size()), round_.end(), kWeb);
  std::shuffle(round_.begin(), round_.end(), random_);
  ++rounds_;
}

std::optional<std::size_t> ShuffledBag::Pick(const Available& available) const {
  // Neither the picture handed out last nor the one that failed last comes
  // while another can; of those two, the one handed out comes first.
  std::optional<std::size_t> last, failed;
  for (std::size_t position = round_.size(); position-- > 0;) {
    if (!available(Decode(round_[position]))) continue;
    if (round_[position] == last_) {
      last = position;
    } else if (round_[position] == last_failed_) {
      failed = position;
    } else {
      return position;
    }
  }
  return last ? last : failed;
}

BagEntry ShuffledBag::Take(std::size_t position) {
  const std::uint32_t picture = round_[position];
  // Erasing keeps the order of the rest, so what Ahead reported still holds.
  round_.erase(round_.begin() + static_cast<std::ptrdiff_t>(position));
  return Decode(picture);
}
