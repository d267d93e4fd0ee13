#include "zibblezdll.h"

#include "jpeg.h"
#include "memstream.h"
#include "zibbledllz.h"

namespace {

// Gives the library's record back when the fetch leaves, on every path.
class TRecordGuard {
 public:
  explicit TRecordGuard(TRandomImage* image) noexcept : image_(image) {}
  ~TRecordGuard() { zibblezdll_free_image(image_); }
  TRecordGuard(const TRecordGuard&) = delete;
  TRecordGuard& operator=(const TRecordGuard&) = delete;

 private:
  TRandomImage* image_;
};

// ".jpg" is what tells the bytes are JPEG: the library names every JPEG it
// hands out so, whatever the file's own extension.
bool HasJpgExtension(const char* file_name) {
  return LowerCaseAscii(ExtractFileExt(file_name ? file_name : "")) == ".jpg";
}

}  // namespace

std::string_view ExtractFileExt(std::string_view file_name) {
  const std::size_t at = file_name.find_last_of(".\\:");
  if (at == std::string_view::npos || file_name[at] != '.') return {};
  return file_name.substr(at);
}

std::string LowerCaseAscii(std::string_view text) {
  std::string lower(text);
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return lower;
}

std::unique_ptr<TJPEGImage> FetchRandomPicture(std::string& url, TFetchOutcome* outcome) {
  TFetchOutcome ignored;
  TFetchOutcome& result = outcome ? *outcome : ignored;
  result = TFetchOutcome::kLibraryFailed;
  TRandomImage image{};
  if (zibblezdll_get_random_image(&image) != 0) return nullptr;
  // Declared first so that it runs last, after the stream and any half-built
  // picture are gone.
  const TRecordGuard give_back(&image);
  result = TFetchOutcome::kRefused;

  if (!HasJpgExtension(image.FileName)) return nullptr;
  // An empty item would load as a picture without a size that fails when
  // drawn; bytes promised at no address cannot be read at all.
  if (image.Size == 0 || (image.Size > 0 && !image.Data)) return nullptr;

  TMemoryStream stream;
  stream.Write(image.Data, image.Size);  // a negative size raises EWriteError
  auto picture = std::make_unique<TJPEGImage>();
  std::string source;
  try {
    stream.SetPosition(0);
    // The stream goes when this returns, so the picture may take its bytes.
    picture->LoadFromStream(std::move(stream));
    source = image.URL ? image.URL : "";
  } catch (...) {
    // A picture that does not load is skipped, whatever the reason.
    return nullptr;
  }
  url = std::move(source);
  result = TFetchOutcome::kPicture;
  return picture;
}
