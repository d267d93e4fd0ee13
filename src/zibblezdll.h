// Binding to the picture library: one random picture a call, kept only when
// it is a loadable JPEG, returned with its source URL.
#pragma once

#include <memory>
#include <string>
#include <string_view>

class TJPEGImage;

// What came of a fetch, for a caller that paces its attempts: the library
// had nothing to hand out (and has paused already), or it handed out an item
// that gave no picture.
enum class TFetchOutcome { kPicture, kLibraryFailed, kRefused };

// Asks the library for one picture. Returns it (the caller owns it) and sets
// url to its source URL, or returns none and leaves url as it was. The
// library's record is always given back before returning. Errors other than
// a picture that does not load (a negative size, memory exhausted) leave the
// function after the record is given back. When given, *outcome says what
// came of it, an error leaving the function included (kRefused).
std::unique_ptr<TJPEGImage> FetchRandomPicture(std::string& url, TFetchOutcome* outcome = nullptr);

// The file name's extension: from the last "." of the final component
// (which begins after the last "\" or ":") to the end; empty without a dot.
std::string_view ExtractFileExt(std::string_view file_name);
// Lower-cases the letters A to Z only.
std::string LowerCaseAscii(std::string_view text);
