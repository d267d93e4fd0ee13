// zibblez-ss-sources: what each picture source of the settings gives, and
// why a web source gives nothing. It reads the settings file as the picture
// library does and the web sources' state as the library keeps it in its
// cache; --refresh reads every web source now.
//
// It is linked with the library's own code for the settings and with the web
// module's code (zibbledllz_web_code), rather than opening the installed
// zibbledllz-web.so: one build makes both, so they cannot disagree on the
// cache's files, and the command needs no private entry into the module.
#include <dirent.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "asciitext.h"
#include "builtin.h"
#include "cache.h"
#include "descriptor.h"
#include "net.h"
#include "photoformat.h"
#include "picturestore.h"
#include "settings.h"
#include "sourcefiles.h"
#include "sourcereader.h"
#include "weburl.h"

namespace {

namespace fs = std::filesystem;

constexpr const char* kUsage =
    "Usage: zibblez-ss-sources [--refresh]\n"
    "Lists the picture sources that the settings file names: each one's kind, its pictures,\n"
    "and for a web source the outcome of its last read and when it is read next.\n"
    "\n"
    "  --refresh  read every web source now, then list what was found\n"
    "  --help     show this help\n";

std::string When(std::int64_t seconds) {
  const std::time_t time = static_cast<std::time_t>(seconds);
  std::tm local{};
  char text[64];
  if (!localtime_r(&time, &local) || std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S %Z", &local) == 0) {
    return std::to_string(seconds);
  }
  return text;
}

// A folder's pictures, as the library would take them by name.
std::optional<std::size_t> FolderPictures(const std::string& folder) {
  std::error_code error;
  fs::recursive_directory_iterator it(folder, fs::directory_options::skip_permission_denied, error);
  if (error) return std::nullopt;
  std::size_t pictures = 0;
  for (const fs::recursive_directory_iterator end; it != end; it.increment(error)) {
    if (error) break;
    if (it->is_regular_file(error) && HasPictureName(it->path().filename().string())) ++pictures;
  }
  return pictures;
}

// The cache's pictures, by the URL of the source each came from.
std::map<std::string, std::size_t> CachedBySource(const std::string& root) {
  std::map<std::string, std::size_t> cached;
  if (root.empty()) return cached;
  const PictureStore store(root);
  const DirStream folder(opendir(store.PicturesFolder().c_str()));
  if (!folder) return cached;
  while (const dirent* entry = readdir(folder.get())) {
    if (const std::optional<std::string> key = PictureStore::KeyOfPicture(entry->d_name)) {
      if (const std::optional<CachedPicture> sidecar = store.Sidecar(*key)) ++cached[sidecar->source];
    }
  }
  return cached;
}

void PrintFolder(const std::string& folder, bool fill_in) {
  std::printf("%s\n  kind: folder%s\n", folder.c_str(), fill_in ? " (fills in while no web picture is at hand)" : "");
  if (const std::optional<std::size_t> pictures = FolderPictures(folder)) {
    std::printf("  pictures: %zu\n", *pictures);
  } else {
    std::printf("  pictures: none, the folder cannot be read\n");
  }
}

const char* KindOf(const SourceState& state) {
  switch (state.kind) {
    case SourceKind::kFeed:
      return state.feed == state.url ? "feed" : "page";
    case SourceKind::kWiki:
      return "wiki";
    case SourceKind::kUnknown:
      break;
  }
  return "web, not known yet";
}

void PrintWeb(SourceReader& source, std::size_t cached, std::int64_t now) {
  const SourceState& state = source.state();
  std::printf("%s\n  kind: %s\n", source.url().c_str(), KindOf(state));
  if (state.kind == SourceKind::kFeed && state.feed != state.url) std::printf("  feed: %s\n", state.feed.c_str());
  std::printf("  pictures: %zu known, %zu cached\n", source.ListedCount(), cached);
  if (state.outcome == SourceOutcome::kNone) {
    std::printf("  last outcome: %s\n", OutcomeWords(state.outcome, 0).c_str());
  } else {
    std::printf("  last outcome: %s, %s\n", OutcomeWords(state.outcome, state.outcome_number).c_str(),
                When(state.outcome_time).c_str());
  }
  // As SourceReader::Due has it: a source waiting out a failure, a source
  // read and not stale yet, else the next call of a show.
  std::int64_t next = now;
  if (state.retry > now) {
    next = state.retry;
  } else if (state.read != 0 && !state.listing && state.kind != SourceKind::kUnknown &&
             !(state.kind == SourceKind::kWiki && state.title.empty())) {
    next = std::max(now, state.read + static_cast<std::int64_t>(Limits().reread.count()));
  }
  if (next > now) {
    std::printf("  next try: %s\n", When(next).c_str());
  } else {
    std::printf("  next try: when a show next runs\n");
  }
}

// Reads the source now, to its end: a page naming a feed reads the feed, a
// wiki its whole category. Waits, a bounded time, while another process
// holds the source.
bool Refresh(SourceReader& source, Net& net) {
  const WebLimits limits = Limits();
  // The longest one request of another process keeps the source.
  const auto give_up = std::chrono::steady_clock::now() + limits.connect_time + limits.text_time;
  std::optional<HttpResult> asked;
  while (!(asked = source.Step(net, Now(), true))) {
    if (std::chrono::steady_clock::now() > give_up) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  // A category is listed a page a request; its listing is bounded.
  for (int step = 0; step < 1000 && source.Due(Now()); ++step) {
    if (!source.Step(net, Now())) break;
  }
  return true;
}

}  // namespace

// The settings' lines name a web source as the web module reads them.
bool NamesWebSource(std::string_view line) {
  const std::string start = AsciiLower(line.substr(0, 8));
  return (start.starts_with("http://") || start.starts_with("https://")) && IsWebUrl(line);
}

int main(int argc, char** argv) {
  bool refresh = false;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      std::fputs(kUsage, stdout);
      return 0;
    }
    if (arg == "--refresh") {
      refresh = true;
      continue;
    }
    std::fprintf(stderr, "zibblez-ss-sources: unknown option %s\n%s", argv[i], kUsage);
    return 2;
  }

  const LibrarySettings settings = ReadSettings();
  const std::string root = CacheFolder();
  if (refresh && !settings.web.empty() && (root.empty() || !OpenCache(root))) {
    std::fprintf(stderr, "zibblez-ss-sources: the cache folder %s cannot be used\n", root.c_str());
    return 1;
  }
  for (const std::string& folder : settings.folders) PrintFolder(folder, false);
  for (const std::string& folder : settings.fill_in) PrintFolder(folder, true);
  if (settings.web.empty()) return 0;

  SourceFiles files(root);
  std::optional<Net> net;
  if (refresh) net.emplace(NetSettings{settings.ca_file, settings.proxy});
  const std::map<std::string, std::size_t> cached = CachedBySource(root);
  for (const std::string& url : settings.web) {
    SourceReader source(url, files);
    if (refresh && !Refresh(source, *net)) {
      std::printf("%s\n  another process is reading it; try again later\n", url.c_str());
      continue;
    }
    const auto found = cached.find(url);
    PrintWeb(source, found == cached.end() ? 0 : found->second, Seconds(Now()));
  }
  std::fflush(stdout);
  return 0;
}
