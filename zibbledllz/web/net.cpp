#include "net.h"

#include <curl/curl.h>

#include <algorithm>
#include <cstdlib>
#include <mutex>
#include <new>
#include <string_view>
#include <vector>

#include "builtin.h"
#include "descriptor.h"
#include "hostlookup.h"
#include "proxy.h"

namespace {

using Clock = std::chrono::steady_clock;
using Outcome = HttpResult::Outcome;

constexpr int kMostRedirects = 5;

struct Transfer {
  CURL* curl;
  const HttpRequest* request;
  HttpResult* result;
  std::uint64_t limit;
  bool too_large = false;
  bool not_picture = false;
  bool write_failed = false;
  unsigned char first[kSniffBytes] = {};
};

// The format a picture's first bytes say, of those the web sources take:
// every one the library reads locally but camera raw files, whose previews
// are rarely worth their download. The name, the URL's path, tells raw
// files that are TIFF inside.
std::optional<PhotoFormat> WebFormat(const unsigned char* bytes, std::size_t size, std::string_view url) {
  const std::string_view path = url.substr(0, url.find_first_of("?#"));
  const std::optional<PhotoFormat> format = SniffFormat(bytes, size, path);
  if (format == PhotoFormat::kRaw) return std::nullopt;
  return format;
}

// libcurl's write callback (CURLOPT_WRITEFUNCTION), named as libcurl's
// documentation names it: nmemb bytes at ptr, size being always 1. Taking
// fewer bytes than given fails the transfer. Keeps only the body of a 200
// answer; anything else is an error page or a redirect's.
std::size_t Write(char* ptr, std::size_t size, std::size_t nmemb, void* userdata) {
  auto& transfer = *static_cast<Transfer*>(userdata);
  const std::size_t bytes = size * nmemb;
  long status = 0;
  curl_easy_getinfo(transfer.curl, CURLINFO_RESPONSE_CODE, &status);
  if (status != 200) return CURL_WRITEFUNC_ERROR;
  HttpResult& result = *transfer.result;
  if (bytes > transfer.limit - result.bytes) {
    transfer.too_large = true;
    return CURL_WRITEFUNC_ERROR;
  }
  if (transfer.request->picture) {
    // Told once the first kSniffBytes are in; a shorter picture at its end.
    const bool had_head = result.bytes >= kSniffBytes;
    for (std::size_t i = 0; i < bytes && result.bytes + i < kSniffBytes; ++i) {
      transfer.first[result.bytes + i] = static_cast<unsigned char>(ptr[i]);
    }
    if (!had_head && result.bytes + bytes >= kSniffBytes) {
      result.format = WebFormat(transfer.first, kSniffBytes, transfer.request->url);
      if (!result.format) {
        transfer.not_picture = true;
        return CURL_WRITEFUNC_ERROR;
      }
    }
    if (!WriteAll(transfer.request->file, std::string_view(ptr, bytes))) {
      transfer.write_failed = true;
      return CURL_WRITEFUNC_ERROR;
    }
  } else {
    // libcurl is C: an error unwinding through it would leave the handle
    // marked as in a transfer, and every later request would fail.
    try {
      result.body.append(ptr, bytes);
    } catch (const std::bad_alloc&) {
      return CURL_WRITEFUNC_ERROR;
    }
  }
  result.bytes += bytes;
  return bytes;
}

std::string Header(CURL* curl, const char* name) {
  curl_header* header = nullptr;
  if (curl_easy_header(curl, name, 0, CURLH_HEADER, -1, &header) != CURLHE_OK || !header) return {};
  return header->value;
}

struct ListDeleter {
  void operator()(curl_slist* list) const noexcept { curl_slist_free_all(list); }
};
using List = std::unique_ptr<curl_slist, ListDeleter>;

void Append(List& list, const std::string& line) {
  if (curl_slist* longer = curl_slist_append(list.get(), line.c_str())) {
    list.release();
    list.reset(longer);
  }
}

struct UrlDeleter {
  void operator()(CURLU* url) const noexcept { curl_url_cleanup(url); }
};
struct TextDeleter {
  void operator()(char* text) const noexcept { curl_free(text); }
};

// A URL's scheme, host (IDN as punycode, as libcurl connects to it) and port.
struct Target {
  std::string scheme, host;
  long port = 0;
};

std::optional<Target> TargetOf(const std::string& url) {
  const std::unique_ptr<CURLU, UrlDeleter> handle(curl_url());
  if (!handle || curl_url_set(handle.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) return std::nullopt;
  const auto part = [&](CURLUPart which, unsigned flags) -> std::optional<std::string> {
    char* text = nullptr;
    if (curl_url_get(handle.get(), which, &text, flags) != CURLUE_OK) return std::nullopt;
    const std::unique_ptr<char, TextDeleter> owned(text);
    return std::string(text);
  };
  const auto scheme = part(CURLUPART_SCHEME, 0);
  const auto host = part(CURLUPART_HOST, CURLU_PUNYCODE);
  const auto port = part(CURLUPART_PORT, CURLU_DEFAULT_PORT);
  if (!scheme || !host || !port) return std::nullopt;
  return Target{*scheme, *host, std::strtol(port->c_str(), nullptr, 10)};
}

// Whether the failure is the network's (or the host's as a whole): the
// source waits it out. Anything after a connection was made is the answer's.
Outcome Classify(CURLcode code, const Transfer& transfer, long status, bool connected) {
  if (transfer.too_large || code == CURLE_FILESIZE_EXCEEDED) return Outcome::kTooLarge;
  if (transfer.not_picture) return Outcome::kNotPicture;
  if (code == CURLE_OK) return status == 304 ? Outcome::kNotModified : status == 200 ? Outcome::kOk : Outcome::kRefused;
  switch (code) {
    case CURLE_UNSUPPORTED_PROTOCOL:
    case CURLE_TOO_MANY_REDIRECTS:
      return Outcome::kRefused;
    case CURLE_WRITE_ERROR:
      // The write callback refused an error answer's body.
      return status != 200 ? Outcome::kRefused : Outcome::kCutOff;
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_CONNECT:
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
      return Outcome::kUnreachable;
    default:
      return connected ? Outcome::kCutOff : Outcome::kUnreachable;
  }
}

std::mutex global_lock;
bool global_set_up = false;  // under global_lock

long Milliseconds(Clock::duration duration) {
  return std::max<long>(1, static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(duration).count()));
}

}  // namespace

void NetUnload() noexcept {
  const std::lock_guard lock(global_lock);
  if (global_set_up) curl_global_cleanup();
  global_set_up = false;
}

struct Net::Handles {
  CURLM* multi = nullptr;
  CURL* curl = nullptr;
  ~Handles() {
    if (curl) curl_easy_cleanup(curl);
    if (multi) curl_multi_cleanup(multi);
  }
};

std::string UserAgent() {
  return std::string("zibblez_ss/") + ZIBBLEZ_VERSION +
         " (picture slideshow screen saver; zibblez-ss@example.org) libcurl/" + curl_version_info(CURLVERSION_NOW)->version;
}

// libcurl's global set-up loads OpenSSL's configuration: it is done here,
// on the caller's thread, so that the download thread loads nothing.
Net::Net(const NetSettings& settings) : handles_(std::make_unique<Handles>()), settings_(settings) {
  {
    const std::lock_guard lock(global_lock);
    if (!global_set_up) global_set_up = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
  }
  handles_->multi = curl_multi_init();
  handles_->curl = curl_easy_init();
}

Net::~Net() = default;

void Net::Stop() noexcept {
  stop_ = true;
  if (handles_->multi) curl_multi_wakeup(handles_->multi);
}

HttpResult Net::Get(const HttpRequest& request) {
  const WebLimits limits = Limits();
  const Clock::time_point end = Clock::now() + (request.picture ? limits.picture_time : limits.text_time);
  std::string url = request.url;
  for (int redirects = 0;; ++redirects) {
    std::string next;
    HttpResult result = Fetch(url, request, end, next);
    if (next.empty()) return result;
    const std::optional<Target> target = TargetOf(next);
    if (!target || (target->scheme != "http" && target->scheme != "https")) {
      result.outcome = Outcome::kRefused;
      result.curl_code = CURLE_UNSUPPORTED_PROTOCOL;
      return result;
    }
    if (redirects == kMostRedirects) {
      result.outcome = Outcome::kRefused;
      result.curl_code = CURLE_TOO_MANY_REDIRECTS;
      return result;
    }
    url = std::move(next);
  }
}

HttpResult Net::Fetch(const std::string& url, const HttpRequest& request, Clock::time_point end,
                      std::string& redirect) {
  HttpResult result;
  result.url = url;
  CURL* curl = handles_->curl;
  if (!curl || !handles_->multi) return result;
  if (stop_) {
    result.outcome = Outcome::kStopped;
    return result;
  }
  const WebLimits limits = Limits();
  const Clock::time_point connect_end = std::min(end, Clock::now() + limits.connect_time);

  // The names libcurl will need, looked up here (hostlookup.h): the proxy's,
  // and the server's unless the proxy looks it up.
  const std::optional<Target> target = TargetOf(url);
  if (!target) {
    result.outcome = Outcome::kRefused;
    result.curl_code = CURLE_URL_MALFORMAT;
    return result;
  }
  const ProxyChoice proxy = ChooseProxy(settings_.proxy, target->scheme, target->host);
  List resolve;
  const auto look_up = [&](const std::string& host, long port, CURLcode failure) {
    if (host.empty() || IsNumericHost(host)) return true;
    const HostAddresses found = LookUpHost(host, connect_end, stop_);
    if (found.stopped) {
      result.outcome = Outcome::kStopped;
      return false;
    }
    if (found.addresses.empty()) {
      result.outcome = Outcome::kUnreachable;
      result.curl_code = failure;
      result.lookup_error = found.error;
      result.error = found.timed_out ? "name lookup timed out" : "name lookup failed";
      return false;
    }
    std::string entry = host + ":" + std::to_string(port) + ":";
    for (std::size_t i = 0; i < found.addresses.size(); ++i) entry += (i ? "," : "") + found.addresses[i];
    Append(resolve, entry);
    return true;
  };
  if (!proxy.proxy.empty() && !look_up(proxy.host, proxy.port, CURLE_COULDNT_RESOLVE_PROXY)) return result;
  if ((proxy.proxy.empty() || proxy.names_server) && !look_up(target->host, target->port, CURLE_COULDNT_RESOLVE_HOST)) {
    return result;
  }

  curl_easy_reset(curl);
  Transfer transfer{curl, &request, &result, request.picture ? limits.picture_bytes : limits.text_bytes};
  List headers;
  if (!request.etag.empty()) Append(headers, "If-None-Match: " + request.etag);
  if (!request.last_modified.empty()) Append(headers, "If-Modified-Since: " + request.last_modified);
  char error[CURL_ERROR_SIZE] = {};

  const std::string agent = UserAgent();
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(curl, CURLOPT_RESOLVE, resolve.get());
  curl_easy_setopt(curl, CURLOPT_PROXY, proxy.proxy.c_str());
  // The choice above applied no_proxy already.
  curl_easy_setopt(curl, CURLOPT_NOPROXY, "");
  // The library runs on threads of the program's and the module's, whose
  // signals are not libcurl's to handle or raise.
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_USERAGENT, agent.c_str());
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers.get());
  curl_easy_setopt(curl, CURLOPT_ACCEPT_ENCODING, "");
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, error);
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, Milliseconds(connect_end - Clock::now()));
  curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, Milliseconds(end - Clock::now()));
  curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, limits.low_speed_bytes);
  curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, static_cast<long>(limits.low_speed_time.count()));
  // Refuses at once an answer that declares more than the limit.
  curl_easy_setopt(curl, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(transfer.limit));
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, Write);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &transfer);
  if (!settings_.ca_file.empty()) curl_easy_setopt(curl, CURLOPT_CAINFO, settings_.ca_file.c_str());

  const auto code = static_cast<CURLcode>(Perform());
  if (code == CURLE_ABORTED_BY_CALLBACK && stop_) {
    result.outcome = Outcome::kStopped;
  } else {
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &result.status);
    curl_easy_getinfo(curl, CURLINFO_SSL_VERIFYRESULT, &result.tls_verify);
    result.curl_code = code;
    result.error = error;
    curl_off_t retry = 0;
    if ((result.status == 429 || result.status == 503) &&
        curl_easy_getinfo(curl, CURLINFO_RETRY_AFTER, &retry) == CURLE_OK && retry > 0) {
      result.retry_after = std::chrono::seconds(retry);
    }
    char* location = nullptr;
    if (result.status >= 300 && result.status < 400 &&
        curl_easy_getinfo(curl, CURLINFO_REDIRECT_URL, &location) == CURLE_OK && location) {
      redirect = location;
    }
    // The request went out (on a new connection or one kept from before).
    curl_off_t request_sent = 0;
    curl_easy_getinfo(curl, CURLINFO_PRETRANSFER_TIME_T, &request_sent);
    result.outcome = Classify(code, transfer, result.status, request_sent > 0 || result.status != 0);
    if (transfer.write_failed) result.outcome = Outcome::kCutOff;
    if (result.outcome == Outcome::kOk && request.picture && result.bytes < kSniffBytes) {
      result.format = WebFormat(transfer.first, static_cast<std::size_t>(result.bytes), request.url);
      if (!result.format) result.outcome = Outcome::kNotPicture;
    }
    if (result.outcome == Outcome::kOk || result.outcome == Outcome::kNotModified) {
      result.etag = Header(curl, "ETag");
      result.last_modified = Header(curl, "Last-Modified");
    }
  }
  char* content_type = nullptr;
  if (result.outcome == Outcome::kOk && !request.picture &&
      curl_easy_getinfo(curl, CURLINFO_CONTENT_TYPE, &content_type) == CURLE_OK && content_type) {
    result.content_type = content_type;
  }
  if (result.outcome != Outcome::kOk) result.body.clear();
  // The handle keeps no pointer into this call's lists or strings.
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, nullptr);
  curl_easy_setopt(curl, CURLOPT_RESOLVE, nullptr);
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, nullptr);
  return result;
}

// Runs the transfer set up on the handle until it ends or Stop() comes;
// CURLE_ABORTED_BY_CALLBACK for the latter.
int Net::Perform() {
  CURLM* multi = handles_->multi;
  CURL* curl = handles_->curl;
  if (curl_multi_add_handle(multi, curl) != CURLM_OK) return CURLE_FAILED_INIT;
  CURLcode code = CURLE_ABORTED_BY_CALLBACK;
  for (;;) {
    int running = 0;
    if (curl_multi_perform(multi, &running) != CURLM_OK) {
      code = CURLE_FAILED_INIT;
      break;
    }
    int left = 0;
    bool done = false;
    while (CURLMsg* message = curl_multi_info_read(multi, &left)) {
      if (message->msg == CURLMSG_DONE && message->easy_handle == curl) {
        code = message->data.result;
        done = true;
      }
    }
    if (done || running == 0 || stop_) break;
    // Sleeps until the connection has something, one of libcurl's timers
    // is due, or Stop() wakes it.
    curl_multi_poll(multi, nullptr, 0, 1000, nullptr);
  }
  curl_multi_remove_handle(multi, curl);
  return code;
}
