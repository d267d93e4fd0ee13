/*
 * ASCII-only text helpers: a lowered copy, and trimmed or split views that point into the caller's
 * text.
 */
#include "asciitext.h"

#include <algorithm>

std::string AsciiLower(std::string_view text) {
  std::string lower(text);
  for (char& c : lower) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  return lower;
}

std::string_view Trimmed(std::string_view text, std::string_view blanks) {
  // If the text is all blanks, npos is clipped to the size and the view becomes empty. On that
  // empty view, npos plus one wraps to 0, which gives an empty result.
  text.remove_prefix(std::min(text.size(), text.find_first_not_of(blanks)));
  return text.substr(0, text.find_last_not_of(blanks) + 1);
}

std::vector<std::string_view> Split(std::string_view text, char separator) {
  std::vector<std::string_view> pieces;
  while (!text.empty()) {
    const std::size_t end = std::min(text.find(separator), text.size());
    pieces.push_back(text.substr(0, end));
    // Clipping end + 1 lets "a,b," stop after "b" with no empty last piece, while "a,,b" still
    // gives an empty piece in the middle.
    text.remove_prefix(std::min(end + 1, text.size()));
  }
  return pieces;
}
