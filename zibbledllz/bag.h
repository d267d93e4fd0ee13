// Hands the pictures out in a shuffled order: none repeats before every known
// picture has come once, and a new round does not start with the picture
// that ended the last. Each call reads on a slice of the folder trees; the
// pictures it finds join the current round, so every round, the first
// included, holds each picture exactly once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "picturelist.h"
#include "scan.h"

class ShuffledBag {
 public:
  ShuffledBag(const std::vector<std::string>& roots, std::uint32_t seed);
  ShuffledBag(const ShuffledBag&) = delete;
  ShuffledBag& operator=(const ShuffledBag&) = delete;

  // The next picture's path; nothing when none is known and none is left to
  // find.
  std::optional<std::string> Next();

 private:
  // Reads on a slice, which also ends once the list holds `pictures`.
  void ScanSlice(std::size_t pictures);
  void TakeNewPictures();
  void StartRound();
  std::uint32_t Draw(std::size_t from_first);

  std::mt19937 random_;
  PictureList list_;
  PictureScan scan_;
  std::vector<std::uint32_t> round_;  // not yet handed out in this round
  std::size_t taken_ = 0;             // pictures of the list that have joined a round
  std::optional<std::uint32_t> last_;
  bool first_call_ = true;
};
