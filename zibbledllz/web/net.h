// The one place that talks HTTP, through libcurl: one request at a time on
// one handle (so connections are reused), with every bound of WebLimits, a
// User-Agent naming the program, its version and where to reach its makers,
// and nothing but http and https, redirects included.
//
// Requests run on libcurl's multi interface, so that Stop(), from any
// thread, ends the one under way at once (curl_multi_wakeup) whatever its
// connection does. Host names are looked up here (hostlookup.h), never by
// libcurl, and so are those of every redirect, which are followed here, at
// most 5, to http and https only. TLS is verified against the system's
// certificates, and also against a CA file when the settings name one.
// Proxies come from the settings, else from the environment as libcurl reads
// it (proxy.h). A picture whose first bytes are no format the library reads
// locally (camera raw files being none of them from the web) is cut off
// there. Bytes are counted as they arrive, after decompression:
// libcurl 7.88 stops neither an answer of unknown length at its size limit
// nor a decompressed one.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "photoformat.h"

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
    kNotPicture,   // a picture that starts like no format the library reads (photoformat.h), stopped there
    kCutOff,       // connected, then failed: no answer in time, too slow, cut short, reset
    kUnreachable,  // no connection: name lookup, connect or TLS failed
    kStopped,      // Stop() came first
  };
  Outcome outcome = Outcome::kUnreachable;
  // What the last request of the redirects came to, as libcurl tells it:
  // its CURLcode (CURLE_COULDNT_RESOLVE_HOST or _PROXY when a name could not
  // be looked up here, CURLE_TOO_MANY_REDIRECTS, CURLE_UNSUPPORTED_PROTOCOL
  // for a redirect off http(s)), its error text, the HTTP status and the TLS
  // certificate check's result (X509_V_OK, 0, when none failed).
  int curl_code = 0;
  std::string error;
  long status = 0;
  long tls_verify = 0;
  int lookup_error = 0;  // getaddrinfo's, when a name could not be looked up
  std::string body;  // a text's body
  std::uint64_t bytes = 0;
  std::string etag, last_modified;
  std::string content_type;  // a text's Content-Type, as it came: its charset may name the encoding
  std::optional<std::chrono::seconds> retry_after;
  std::string url;  // after redirects
  std::optional<PhotoFormat> format;  // a picture's, told from its first bytes
};

class Net {
 public:
  explicit Net(const NetSettings& settings);
  ~Net();
  Net(const Net&) = delete;
  Net& operator=(const Net&) = delete;

  // Blocks for at most the request's bounds (WebLimits), or until Stop().
  HttpResult Get(const HttpRequest& request);

  // From any thread: the request under way, and every later one, ends at
  // once as kStopped.
  void Stop() noexcept;

 private:
  // One request, without following its redirect: the redirect's URL, when
  // the answer is one, goes to `redirect`.
  HttpResult Fetch(const std::string& url, const HttpRequest& request, std::chrono::steady_clock::time_point end,
                   std::string& redirect);
  // Runs the transfer set up on the handle; its CURLcode.
  int Perform();

  struct Handles;
  std::unique_ptr<Handles> handles_;
  NetSettings settings_;
  std::atomic<bool> stop_{false};
};

// The User-Agent sent with every request.
std::string UserAgent();

// Undoes libcurl's global set-up, once every Net is gone: when the library is
// unloaded (the tests load it again and again; the program ends with _exit).
void NetUnload() noexcept;
