// Hands the pictures out in a shuffled order: none repeats before every known
// picture has come once, and a new round does not start with the picture
// that ended the last. Pictures are of two kinds, local files and the web
// sources' items, and share the rounds. Each call reads on a slice of the
// folder trees; the pictures it finds, and the web items listed since, join
// the current round, so every round, the first included, holds each picture
// exactly once.
//
// The round is shuffled ahead, and pictures that join it take a place at
// random, so the next draws are known before they are made (Ahead): the web
// sources' download thread fetches the pictures the next calls will want. A
// picture that cannot be had this time (a web item that is not downloaded
// yet) is passed over and stays in its place. When none left in the round can
// be had, the next round begins. The picture handed out last never comes
// next while another can be had.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "picturelist.h"
#include "scan.h"

// A picture of the bag: a local file (an index of the picture list) or a web
// item (an index of the web sources' items).
struct BagEntry {
  bool web;
  std::uint32_t index;
  bool operator==(const BagEntry&) const = default;
};

class ShuffledBag {
 public:
  using Available = std::function<bool(const BagEntry&)>;

  ShuffledBag(const std::vector<std::string>& roots, std::uint32_t seed);
  ShuffledBag(const ShuffledBag&) = delete;
  ShuffledBag& operator=(const ShuffledBag&) = delete;

  // Web items [0, count) are known; those new to the bag join the round.
  void KnowWebItems(std::size_t count);

  // The next picture that is `available`; nothing when none is known and
  // none is left to find.
  std::optional<BagEntry> Next(const Available& available);

  // A picture drawn but not handed out goes back into the round, to be drawn
  // next once it can be had.
  void PutBack(const BagEntry& entry);
  // The picture drawn was handed out.
  void HandedOut(const BagEntry& entry) { last_ = Encode(entry); }
  // The picture drawn could not be read: a new round does not start with it
  // while another can be had, so that one bad file does not fail two calls
  // in a row.
  void Failed(const BagEntry& entry) { last_failed_ = Encode(entry); }
  // Whether it is the picture handed out last.
  bool WasLast(const BagEntry& entry) const { return last_ == Encode(entry); }

  // The round's next `count` pictures that `counts`, in the order they would
  // be drawn.
  std::vector<BagEntry> Ahead(std::size_t count, const Available& counts) const;

  // How many rounds have begun.
  std::uint64_t Rounds() const noexcept { return rounds_; }

  std::string LocalPath(std::uint32_t index) const { return list_.Path(index); }

 private:
  static std::uint32_t Encode(const BagEntry& entry);
  static BagEntry Decode(std::uint32_t code);
  // Reads on a slice, which also ends once the list holds `pictures`.
  void ScanSlice(std::size_t pictures);
  void TakeNewPictures();
  // Puts a picture in the round at a place chosen at random.
  void Join(std::uint32_t picture);
  void StartRound();
  // The position of the next picture to draw that is available: the last
  // one, passing over the one handed out last while another is available.
  std::optional<std::size_t> Pick(const Available& available) const;
  BagEntry Take(std::size_t position);

  std::mt19937 random_;
  PictureList list_;
  PictureScan scan_;
  std::vector<std::uint32_t> round_;  // not yet drawn in this round; drawn from the back
  std::size_t taken_ = 0;             // pictures of the list that have joined a round
  std::size_t web_known_ = 0;         // web items that have joined a round
  std::size_t web_taken_ = 0;
  std::optional<std::uint32_t> last_;
  std::optional<std::uint32_t> last_failed_;
  std::uint64_t rounds_ = 1;
  bool first_call_ = true;
};
