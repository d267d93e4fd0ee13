// A scripted stand-in for the picture library, built as libzibbledllz.so with
// the same soname, for tests. Unit tests link it and script it in process
// through fakezibbledllz.h; end-to-end tests run the real program against it
// with LD_LIBRARY_PATH pointing at its folder and a script file.
//
// Script file, named by FAKE_ZIBBLEDLLZ_SCRIPT and read on the first get. One
// entry a line; after the last entry the script starts over (an empty script
// makes every get fail). Blank lines and lines starting with "#" are skipped.
//
//   item <file-name> <data-file> <url>
//       A successful get: FileName is <file-name>, the bytes are the content
//       of <data-file> (read when the script is loaded; "-" for no bytes),
//       URL is <url>. The two words are separated by blanks and may not hold
//       blanks themselves: write %20 for a space, %25 for "%", %XX for any
//       byte. <url> is all the rest of the line after the one blank that ends
//       <data-file>, byte for byte, no quoting and no decoding, so that
//       ";", "$()", quotes, spaces and "%20" reach the program unchanged. A
//       line ending right after <data-file> gives an empty URL. A trailing
//       carriage return is dropped.
//   fail [<result>]
//       A failed get returning <result> (default 1, must not be 0).
//   sleep <milliseconds>
//       Waits that long before the next result (a slow fetch; a script of
//       nothing but sleeps makes every get hang).
//   size <n>
//       The next item's record says Size <n> (e.g. -1) whatever its bytes.
//   nodata
//       The next item's record has a null Data address.
//
// Example:
//   item CAT.JPG /tmp/t/cat.jpg https://example.com/a b;$(touch x)'"%20
//   sleep 3000
//   fail
//   size -1
//   item bad.jpg /tmp/t/cat.jpg file:///negative
//
// FAKE_ZIBBLEDLLZ_LOG, when set, names a file to which each get and free
// appends a line as it happens:
//   get <record-address> <result> <file-name or ->
//   free <record-address> ok|bad
// "bad" means the record was not one handed out and not yet freed, or was
// changed since the get. A script that cannot be read is reported on stderr
// and aborts the process, so that a broken test cannot pass.
//
// Every free overwrites the item's bytes and texts before releasing them, so
// a caller that reads them after the free sees garbage (or, under
// AddressSanitizer, a use after free).
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "fakezibbledllz.h"
#include "zibbledllz.h"

namespace {

struct Entry {
  enum Kind { kItem, kFail, kSleep } kind = kFail;
  std::string file_name;
  std::string url;
  std::vector<std::uint8_t> data;
  std::int32_t size = 0;
  bool null_data = false;
  std::int32_t result = 1;
  unsigned milliseconds = 0;
};

// What one successful get handed out, kept until the free.
struct Handout {
  const TRandomImage* record;
  TRandomImage given;
  std::unique_ptr<char[]> file_name;
  std::unique_ptr<char[]> url;
  std::unique_ptr<std::uint8_t[]> data;
  std::size_t length;
};

constexpr std::size_t kLogLimit = 100000;

struct State {
  std::mutex lock;
  std::condition_variable changed;
  std::vector<Entry> script;
  std::size_t next = 0;
  bool cycle = false;
  bool closed = false;
  bool script_file_checked = false;
  unsigned generation = 0;  // bumped by a reset: waiting and sleeping gets give up
  std::vector<FakeEvent> log;
  std::size_t events = 0;
  std::size_t gets = 0;
  std::size_t waiting = 0;
  std::int32_t next_opaque = 0;
  std::vector<Handout> outstanding;
  int log_fd = -1;
};

// Never destroyed: a worker thread that the process does not wait for may
// still call in while the process exits.
State& TheState() {
  static State* const state = new State;
  return *state;
}

[[noreturn]] void ScriptError(const std::string& script, int line, const std::string& what) {
  std::fprintf(stderr, "fake zibbledllz: %s:%d: %s\n", script.c_str(), line, what.c_str());
  std::abort();
}

std::string PercentDecoded(std::string_view word) {
  std::string out;
  for (std::size_t i = 0; i < word.size(); ++i) {
    if (word[i] == '%' && i + 2 < word.size() &&
        std::isxdigit(static_cast<unsigned char>(word[i + 1])) &&
        std::isxdigit(static_cast<unsigned char>(word[i + 2]))) {
      out += static_cast<char>(std::stoi(std::string(word.substr(i + 1, 2)), nullptr, 16));
      i += 2;
    } else {
      out += word[i];
    }
  }
  return out;
}

// Splits off the next blank-separated word; rest then starts at the blank
// that ended it.
std::string_view NextWord(std::string_view& rest) {
  const std::size_t begin = std::min(rest.find_first_not_of(" \t"), rest.size());
  const std::size_t end = std::min(rest.find_first_of(" \t", begin), rest.size());
  const std::string_view word = rest.substr(begin, end - begin);
  rest.remove_prefix(end);
  return word;
}

long Number(std::string_view word, const std::string& script, int line) {
  const std::string text(word);
  char* end = nullptr;
  errno = 0;
  const long value = std::strtol(text.c_str(), &end, 10);
  if (text.empty() || *end != '\0' || errno != 0 || value < INT32_MIN || value > INT32_MAX) {
    ScriptError(script, line, "not a number: \"" + text + "\"");
  }
  return value;
}

std::vector<Entry> ReadScript(const std::string& script) {
  std::ifstream in(script, std::ios::binary);
  if (!in) ScriptError(script, 0, "cannot open the script");
  std::vector<Entry> entries;
  Entry modifiers;  // size and nodata wait here for the next item
  bool sized = false;
  int line_number = 0;
  for (std::string line; std::getline(in, line);) {
    ++line_number;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    std::string_view rest = line;
    const std::string_view keyword = NextWord(rest);
    if (keyword.empty() || keyword.front() == '#') continue;

    Entry entry;
    if (keyword == "item") {
      entry = std::move(modifiers);
      modifiers = Entry();
      entry.kind = Entry::kItem;
      entry.file_name = PercentDecoded(NextWord(rest));
      const std::string data_file = PercentDecoded(NextWord(rest));
      if (entry.file_name.empty() || data_file.empty()) {
        ScriptError(script, line_number, "item needs a file name and a data file");
      }
      if (data_file != "-") {
        std::ifstream data(data_file, std::ios::binary);
        if (!data) ScriptError(script, line_number, "cannot read \"" + data_file + "\"");
        entry.data.assign(std::istreambuf_iterator<char>(data), std::istreambuf_iterator<char>());
      }
      if (!rest.empty()) rest.remove_prefix(1);
      entry.url = std::string(rest);
      if (!sized) entry.size = static_cast<std::int32_t>(entry.data.size());
      sized = false;
    } else if (keyword == "fail") {
      entry.kind = Entry::kFail;
      const std::string_view code = NextWord(rest);
      if (!code.empty()) entry.result = static_cast<std::int32_t>(Number(code, script, line_number));
      if (entry.result == 0) ScriptError(script, line_number, "a failure must not return 0");
    } else if (keyword == "sleep") {
      entry.kind = Entry::kSleep;
      const long ms = Number(NextWord(rest), script, line_number);
      if (ms < 0) ScriptError(script, line_number, "negative sleep");
      entry.milliseconds = static_cast<unsigned>(ms);
    } else if (keyword == "size") {
      modifiers.size = static_cast<std::int32_t>(Number(NextWord(rest), script, line_number));
      sized = true;
      continue;
    } else if (keyword == "nodata") {
      modifiers.null_data = true;
      continue;
    } else {
      ScriptError(script, line_number, "unknown entry \"" + std::string(keyword) + "\"");
    }
    entries.push_back(std::move(entry));
  }
  return entries;
}

void LoadScriptFileOnce(State& s) {
  if (s.script_file_checked) return;
  s.script_file_checked = true;
  if (const char* log = std::getenv("FAKE_ZIBBLEDLLZ_LOG"); log && *log) {
    s.log_fd = open(log, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  }
  if (const char* script = std::getenv("FAKE_ZIBBLEDLLZ_SCRIPT"); script && *script) {
    s.script = ReadScript(script);
    s.cycle = true;
  }
}

// One write a line, unbuffered: the program under test may end with _exit.
void LogLine(State& s, const char* format, ...) __attribute__((format(printf, 2, 3)));
void LogLine(State& s, const char* format, ...) {
  if (s.log_fd < 0) return;
  char line[512];
  va_list args;
  va_start(args, format);
  const int n = std::vsnprintf(line, sizeof line, format, args);
  va_end(args);
  if (n > 0) {
    [[maybe_unused]] const ssize_t written =
        write(s.log_fd, line, std::min(static_cast<std::size_t>(n), sizeof line - 1));
  }
}

void Record(State& s, FakeEventKind kind, const TRandomImage* record, std::int32_t result, bool ok) {
  if (s.log.size() < kLogLimit) s.log.push_back(FakeEvent{kind, record, result, ok ? 1 : 0});
  ++s.events;
}

bool IsZero(const TRandomImage& r) {
  return r.Opaque == 0 && !r.URL && !r.FileName && !r.Data && r.Size == 0;
}

bool SameRecord(const TRandomImage& a, const TRandomImage& b) {
  return a.Opaque == b.Opaque && a.URL == b.URL && a.FileName == b.FileName && a.Data == b.Data &&
         a.Size == b.Size;
}

std::unique_ptr<char[]> CopyText(const std::string& text) {
  auto copy = std::make_unique<char[]>(text.size() + 1);
  std::memcpy(copy.get(), text.c_str(), text.size() + 1);
  return copy;
}

void HandOut(State& s, const Entry& entry, TRandomImage* image) {
  Handout h;
  h.record = image;
  h.file_name = CopyText(entry.file_name);
  h.url = CopyText(entry.url);
  h.length = entry.data.size();
  h.data = std::make_unique<std::uint8_t[]>(h.length + 1);  // never a null address for 0 bytes
  std::copy(entry.data.begin(), entry.data.end(), h.data.get());
  if (++s.next_opaque == 0) ++s.next_opaque;
  image->Opaque = s.next_opaque;
  image->URL = h.url.get();
  image->FileName = h.file_name.get();
  image->Data = entry.null_data ? nullptr : h.data.get();
  image->Size = entry.size;
  h.given = *image;
  s.outstanding.push_back(std::move(h));
}

// Volatile, so that the compiler cannot drop the stores as dead before the
// buffers are released.
void Poison(void* bytes, std::size_t length, unsigned char value) {
  auto* p = static_cast<volatile unsigned char*>(bytes);
  for (std::size_t i = 0; i < length; ++i) p[i] = value;
}

// The next result from the script; the lock is released while sleeping and
// waiting. Returns 0 after filling *image for an item.
std::int32_t NextResult(State& s, std::unique_lock<std::mutex>& lock, TRandomImage* image) {
  const unsigned generation = s.generation;
  for (;;) {
    if (s.generation != generation) return 1;
    if (s.next == s.script.size()) {
      if (s.cycle && !s.script.empty()) {
        s.next = 0;
      } else if (s.cycle || s.closed) {
        return 1;
      } else {
        ++s.waiting;
        s.changed.wait(lock, [&] {
          return s.next < s.script.size() || s.closed || s.generation != generation;
        });
        --s.waiting;
        continue;
      }
    }
    const Entry& entry = s.script[s.next++];
    switch (entry.kind) {
      case Entry::kSleep: {
        const unsigned ms = entry.milliseconds;
        lock.unlock();
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
        lock.lock();
        continue;
      }
      case Entry::kFail:
        return entry.result;
      case Entry::kItem:
        HandOut(s, entry, image);
        return 0;
    }
  }
}

void Append(Entry entry) {
  State& s = TheState();
  const std::lock_guard lock(s.lock);
  s.script_file_checked = true;
  s.script.push_back(std::move(entry));
  s.changed.notify_all();
}

}  // namespace

extern "C" {

ZIBBLEDLLZ_API int32_t zibblezdll_get_random_image(TRandomImage* image) {
  State& s = TheState();
  std::unique_lock lock(s.lock);
  LoadScriptFileOnce(s);
  const bool zeroed = IsZero(*image);
  const std::int32_t result = NextResult(s, lock, image);
  Record(s, FAKE_GET, image, result, zeroed);
  ++s.gets;
  LogLine(s, "get %p %d %s\n", static_cast<const void*>(image), result,
          result == 0 ? image->FileName : "-");
  return result;
}

ZIBBLEDLLZ_API int32_t zibblezdll_free_image(TRandomImage* image) {
  State& s = TheState();
  const std::lock_guard lock(s.lock);
  bool ok = false;
  for (auto h = s.outstanding.rbegin(); h != s.outstanding.rend(); ++h) {
    if (h->record != image) continue;
    ok = SameRecord(*image, h->given);
    Poison(h->data.get(), h->length, 0xDD);
    Poison(h->url.get(), std::strlen(h->url.get()), 'X');
    Poison(h->file_name.get(), std::strlen(h->file_name.get()), 'X');
    s.outstanding.erase(std::next(h).base());
    break;
  }
  Record(s, FAKE_FREE, image, 0, ok);
  LogLine(s, "free %p %s\n", static_cast<const void*>(image), ok ? "ok" : "bad");
  return ok ? 0 : 1;
}

FAKE_API void fake_zibbledllz_reset(void) {
  State& s = TheState();
  const std::lock_guard lock(s.lock);
  s.script_file_checked = true;
  s.script.clear();
  s.next = 0;
  s.cycle = false;
  s.closed = false;
  ++s.generation;
  s.log.clear();
  s.events = 0;
  s.gets = 0;
  s.changed.notify_all();
}

FAKE_API void fake_zibbledllz_add_item(const char* file_name, const char* url, const void* data,
                                       size_t length, int32_t size, int null_data) {
  Entry entry;
  entry.kind = Entry::kItem;
  entry.file_name = file_name;
  entry.url = url;
  const auto* bytes = static_cast<const std::uint8_t*>(data);
  entry.data.assign(bytes, bytes + length);
  entry.size = size;
  entry.null_data = null_data != 0;
  Append(std::move(entry));
}

FAKE_API void fake_zibbledllz_add_fail(int32_t result) {
  Entry entry;
  entry.kind = Entry::kFail;
  entry.result = result;
  Append(std::move(entry));
}

FAKE_API void fake_zibbledllz_add_sleep(unsigned milliseconds) {
  Entry entry;
  entry.kind = Entry::kSleep;
  entry.milliseconds = milliseconds;
  Append(std::move(entry));
}

FAKE_API void fake_zibbledllz_set_cycle(int on) {
  State& s = TheState();
  const std::lock_guard lock(s.lock);
  s.cycle = on != 0;
  s.changed.notify_all();
}

FAKE_API void fake_zibbledllz_close(void) {
  State& s = TheState();
  const std::lock_guard lock(s.lock);
  s.closed = true;
  s.changed.notify_all();
}

FAKE_API size_t fake_zibbledllz_log(FakeEvent* out, size_t max) {
  State& s = TheState();
  const std::lock_guard lock(s.lock);
  const std::size_t n = std::min(max, s.log.size());
  std::copy_n(s.log.begin(), n, out);
  return s.events;
}

FAKE_API size_t fake_zibbledllz_gets(void) {
  State& s = TheState();
  const std::lock_guard lock(s.lock);
  return s.gets;
}

FAKE_API size_t fake_zibbledllz_waiting(void) {
  State& s = TheState();
  const std::lock_guard lock(s.lock);
  return s.waiting;
}

FAKE_API size_t fake_zibbledllz_outstanding(void) {
  State& s = TheState();
  const std::lock_guard lock(s.lock);
  return s.outstanding.size();
}

}  // extern "C"
