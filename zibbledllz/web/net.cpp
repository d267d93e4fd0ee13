#include "net.h"

#include <curl/curl.h>

#include <new>
#include <string_view>

#include "builtin.h"
#include "descriptor.h"

namespace {

struct Transfer {
  CURL* curl;
  const HttpRequest* request;
  HttpResult* result;
  std::uint64_t limit;
  bool too_large = false;
  bool not_jpeg = false;
  bool write_failed = false;
  unsigned char first[2] = {};
};

// libcurl's write callback (CURLOPT_WRITEFUNCTION), named as libcurl's
// documentation names it: nmemb bytes at ptr, size being always 1. Taking
// fewer bytes than given fails the transfer. Keeps only the body of a 200
// answer; anything else is an error page.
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
    for (std::size_t i = 0; i < bytes && result.bytes + i < 2; ++i) {
      transfer.first[result.bytes + i] = static_cast<unsigned char>(ptr[i]);
    }
    if (result.bytes + bytes >= 2 && (transfer.first[0] != 0xFF || transfer.first[1] != 0xD8)) {
      transfer.not_jpeg = true;
      return CURL_WRITEFUNC_ERROR;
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

// Whether the failure is the network's (or the host's as a whole): the
// source waits it out. Anything after a connection was made is the answer's.
HttpResult::Outcome Classify(CURLcode code, const Transfer& transfer, long status, bool connected) {
  using Outcome = HttpResult::Outcome;
  if (transfer.too_large || code == CURLE_FILESIZE_EXCEEDED) return Outcome::kTooLarge;
  if (transfer.not_jpeg) return Outcome::kNotJpeg;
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

bool global_set_up = false;  // under the library's lock, as every call

}  // namespace

void NetUnload() noexcept {
  if (global_set_up) curl_global_cleanup();
  global_set_up = false;
}

struct Net::Handle {
  CURL* curl = nullptr;
  ~Handle() {
    if (curl) curl_easy_cleanup(curl);
  }
};

std::string UserAgent() {
  return std::string("zibblez_ss/") + ZIBBLEZ_VERSION +
         " (picture slideshow screen saver; zibblez-ss@example.org) libcurl/" + curl_version_info(CURLVERSION_NOW)->version;
}

Net::Net(const NetSettings& settings) : handle_(std::make_unique<Handle>()), settings_(settings) {
  if (!global_set_up) global_set_up = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
  handle_->curl = curl_easy_init();
}

Net::~Net() = default;

HttpResult Net::Get(const HttpRequest& request) {
  HttpResult result;
  CURL* curl = handle_->curl;
  if (!curl) return result;
  curl_easy_reset(curl);
  const WebLimits limits = Limits();
  Transfer transfer{curl, &request, &result, request.picture ? limits.picture_bytes : limits.text_bytes};

  std::unique_ptr<curl_slist, ListDeleter> headers;
  auto add_header = [&](const std::string& line) {
    if (curl_slist* list = curl_slist_append(headers.get(), line.c_str())) {
      headers.release();
      headers.reset(list);
    }
  };
  if (!request.etag.empty()) add_header("If-None-Match: " + request.etag);
  if (!request.last_modified.empty()) add_header("If-Modified-Since: " + request.last_modified);

  const std::string agent = UserAgent();
  curl_easy_setopt(curl, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 5L);
  // The library runs on a thread of the program's, whose signals are not
  // libcurl's to handle or raise; Debian's libcurl resolves names on a
  // thread of its own, so lookups stay bounded without SIGALRM.
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_USERAGENT, agent.c_str());
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers.get());
  curl_easy_setopt(curl, CURLOPT_ACCEPT_ENCODING, "");
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(limits.connect_time.count()));
  curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS,
                   static_cast<long>((request.picture ? limits.picture_time : limits.text_time).count()));
  curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, limits.low_speed_bytes);
  curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, static_cast<long>(limits.low_speed_time.count()));
  // Refuses at once an answer that declares more than the limit.
  curl_easy_setopt(curl, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(transfer.limit));
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, Write);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &transfer);
  if (!settings_.ca_file.empty()) curl_easy_setopt(curl, CURLOPT_CAINFO, settings_.ca_file.c_str());
  if (!settings_.proxy.empty()) curl_easy_setopt(curl, CURLOPT_PROXY, settings_.proxy.c_str());

  const CURLcode code = curl_easy_perform(curl);
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &result.status);
  char* effective = nullptr;
  if (curl_easy_getinfo(curl, CURLINFO_EFFECTIVE_URL, &effective) == CURLE_OK && effective) result.url = effective;
  curl_off_t retry = 0;
  if ((result.status == 429 || result.status == 503) &&
      curl_easy_getinfo(curl, CURLINFO_RETRY_AFTER, &retry) == CURLE_OK && retry > 0) {
    result.retry_after = std::chrono::seconds(retry);
  }
  // The request went out (on a new connection or one kept from before).
  curl_off_t request_sent = 0;
  curl_easy_getinfo(curl, CURLINFO_PRETRANSFER_TIME_T, &request_sent);
  result.outcome = Classify(code, transfer, result.status, request_sent > 0 || result.status != 0);
  if (transfer.write_failed) result.outcome = HttpResult::Outcome::kCutOff;
  if (result.outcome == HttpResult::Outcome::kOk || result.outcome == HttpResult::Outcome::kNotModified) {
    result.etag = Header(curl, "ETag");
    result.last_modified = Header(curl, "Last-Modified");
  }
  char* content_type = nullptr;
  if (result.outcome == HttpResult::Outcome::kOk && !request.picture &&
      curl_easy_getinfo(curl, CURLINFO_CONTENT_TYPE, &content_type) == CURLE_OK && content_type) {
    result.content_type = content_type;
  }
  if (result.outcome != HttpResult::Outcome::kOk) result.body.clear();
  // The handle keeps no pointer into this call's lists or strings.
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, nullptr);
  return result;
}
