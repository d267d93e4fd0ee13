// Real web servers on 127.0.0.1 for the picture library's network tests:
// tests/web/httpserver.py (static files, conditional requests and a table of
// hostile answers, over HTTP or HTTPS from a test CA) and a MediaWiki from
// Debian's package (tests/web/mediawiki.py). README.md in this folder says
// what each serves. Each server is a child process that dies with the test,
// and every wait for one is bounded.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

class Child;

// A CA of the tests' own and a certificate it signed for 127.0.0.1 and
// localhost, made once in dir (tests/web/testca.sh). The library trusts ca
// the way the curl tool takes CURL_CA_BUNDLE.
struct TestCA {
  std::string ca, cert, key;
};
TestCA MakeTestCA(const std::string& dir);

// Where a server listens: 127.0.0.1 of the test's network, or an address
// in a network namespace (TestLink::ServerSide(), faults.h).
struct ServerPlace {
  std::string netns;  // a name under /run/netns; empty: the test's own
  std::string address = "127.0.0.1";
};

class TestWebServer {
 public:
  // Serves the files under root, with the behaviours of the JSON table in
  // routes (when given; read again on every request, so a test may replace
  // it while the server runs), over HTTPS when tls is given (its certificate
  // names 127.0.0.1 and localhost only). One JSON line a request goes to
  // log. Raises std::runtime_error when the server does not come up.
  TestWebServer(std::string root, std::string log, std::string routes = "", const TestCA* tls = nullptr,
                ServerPlace where = {});
  ~TestWebServer();
  TestWebServer(const TestWebServer&) = delete;
  TestWebServer& operator=(const TestWebServer&) = delete;

  int Port() const { return port_; }
  // http(s)://ADDRESS:PORT followed by path ("/feed.rss").
  std::string Url(std::string_view path) const;

  struct Request {
    std::string path;  // as sent, with the query
    std::string method;
    int status = 0;          // 0: the client left before an answer began
    std::uint64_t sent = 0;  // body bytes the kernel took, also of a broken-off transfer
    bool aborted = false;    // the client left, or the server cut an endless stream
    std::string if_none_match, if_modified_since, user_agent, accept_encoding;
  };
  // Every request so far, in the order they ended. Waits (up to 10 seconds)
  // for those still going, such as a drip the client has just left, so that
  // a test reads the log right after the library's call returns.
  std::vector<Request> Log() const;

  // The network is gone: the server ends and its port refuses connections.
  void Stop();

 private:
  std::string log_, address_;
  bool tls_ = false;
  int port_ = 0;
  std::unique_ptr<Child> child_;
};

class TestMediaWiki {
 public:
  // Installs a wiki into dir (made when missing; it must not hold a wiki
  // yet), uploads every picture of pictures_dir (.jpg, .jpeg, .png, .gif)
  // into the category, titled like "Test pictures", and starts its server.
  // Takes a few seconds. Raises std::runtime_error, with the setup's log,
  // when it fails.
  TestMediaWiki(const std::string& dir, const std::string& pictures_dir, const std::string& category);
  ~TestMediaWiki();
  TestMediaWiki(const TestMediaWiki&) = delete;
  TestMediaWiki& operator=(const TestMediaWiki&) = delete;

  // As a browser shows it: http://127.0.0.1:PORT/wiki/Category:Test_pictures
  std::string CategoryUrl() const { return category_url_; }
  // http://127.0.0.1:PORT/w/api.php
  std::string ApiUrl() const { return api_url_; }
  // The requests so far, as TestWebServer::Log() gives them, but with no
  // count of bytes sent ("sent" is 0) and every one "aborted": false.
  std::vector<TestWebServer::Request> Log() const;
  // The network is gone: the server ends and its port refuses connections.
  void Stop();

 private:
  std::string log_, category_url_, api_url_;
  std::unique_ptr<Child> child_;
};
