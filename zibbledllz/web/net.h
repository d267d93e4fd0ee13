// The one place that talks HTTP, through libcurl: one request at a time on
// one handle (so connections are reused), with every bound of WebLimits, a
// User-Agent naming the program, its version and where to reach its makers,
// and nothing but http and https, redirects included.
//
// TLS is verified against the system's certificates, and also against a CA
// file when the settings name one. Proxies come from the environment as
// libcurl reads it (http_proxy, https_proxy, no_proxy, ...) unless the
// settings name one. Bytes are counted as they arrive, after decompression:
// libcurl 7.88 stops neither an answer of unknown length at its size limit
// nor a decompressed one.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

struct NetSettings {
  std::string ca_file;  // empty: the system's certificates only
  std::string proxy;    // empty: from the environment
};

struct HttpRequest {
  std::string url;
  std::string etag{};         // sent as If-None-Match when not empty
  std::string last_modified{};  // sent as If-Modified-Since when not empty
  bool picture = false;       // a picture (to `file`), else a text (to memory)
  int file = -1;              // where a picture's bytes go
};

struct HttpResult {
  enum class Outcome {
    kOk,           // 200, the whole body
    kNotModified,  // 304
    kRefused,      // an HTTP error, a redirect off http(s) or too many of them
    kTooLarge,     // over its size limit, stopped there
    kNotJpeg,      // a picture that does not start like a JPEG, stopped there
    kCutOff,       // connected, then failed: no answer in time, too slow, cut short, reset
    kUnreachable,  // no connection: name lookup, connect or TLS failed
  };
  Outcome outcome = Outcome::kUnreachable;
  long status = 0;
  std::string body;  // a text's body
  std::uint64_t bytes = 0;
  std::string etag, last_modified;
  std::string content_type;  // a text's Content-Type, as it came: its charset may name the encoding
  std::optional<std::chrono::seconds> retry_after;
  std::string url;  // after redirects
};

class Net {
 public:
  explicit Net(const NetSettings& settings);
  ~Net();
  Net(const Net&) = delete;
  Net& operator=(const Net&) = delete;

  // Blocks for at most the request's bounds (WebLimits).
  HttpResult Get(const HttpRequest& request);

 private:
  struct Handle;
  std::unique_ptr<Handle> handle_;
  NetSettings settings_;
};

// The User-Agent sent with every request.
std::string UserAgent();

// Undoes libcurl's global set-up, once every Net is gone: when the library is
// unloaded (the tests load it again and again; the program ends with _exit).
void NetUnload() noexcept;
