// A scripted HTTP server on 127.0.0.1 for tests: it records every request and answers
// from rules the test sets up. Point the program at it with url() (for example through
// a BRISKO_<NAME>_URL variable).
#pragma once

#include <chrono>
#include <cstddef>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "support/kit.h"

namespace httplib {
class Server;
}

namespace brisko::testkit {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

// One part of a multipart/form-data body.
struct FormPart {
  std::string name;
  std::string filename;  // "" for a plain field
  std::string contentType;
  std::string content;
};

struct RecordedRequest {
  std::string method;
  std::string path;    // as sent, still percent-encoded
  std::string query;   // raw query string without "?"; "" when none
  HeaderList headers;  // as received, ordered by name
  std::string body;    // empty for a multipart/form-data body, which the server splits into parts
  std::vector<FormPart> parts;  // the parts of a multipart/form-data body, ordered by name

  // First value of the header, name compared case-insensitively; "" when absent.
  std::string header(std::string_view name) const;
  bool hasHeader(std::string_view name) const;
  // The decoded value of a query parameter; "" when absent.
  std::string param(std::string_view name) const;
};

struct FakeResponse {
  int status = 200;
  std::string body;
  HeaderList headers;  // a Content-Type here wins over contentType
  std::string contentType = "text/plain";
  // When not 0: the body is this many bytes of filler sent in chunks as the client takes
  // them, never held whole (`body` is not sent).
  std::size_t streamedBytes = 0;
};

using FakeHandler = std::function<FakeResponse(const RecordedRequest&)>;

// A throwaway self-signed certificate for 127.0.0.1 and its key, made with the openssl
// program in a private folder that lives as long as this value. Point the program at
// certFile() with BRISKO_CA_FILE to let it trust a FakeHttpServer serving HTTPS.
class TestCert {
 public:
  TestCert();
  const std::string& certFile() const { return cert_; }
  const std::string& keyFile() const { return key_; }

 private:
  std::shared_ptr<TempDir> dir_;
  std::string cert_;
  std::string key_;
};

class FakeHttpServer {
 public:
  // Listens on an ephemeral loopback port before returning.
  FakeHttpServer();
  // The same over TLS with the certificate; url() then starts with "https://".
  explicit FakeHttpServer(const TestCert& cert);
  // On another loopback address ("127.0.0.2"): a second host, for what must never reach it.
  explicit FakeHttpServer(std::string loopbackHost);
  ~FakeHttpServer();
  FakeHttpServer(const FakeHttpServer&) = delete;
  FakeHttpServer& operator=(const FakeHttpServer&) = delete;

  std::string url() const;  // "http://<host>:<port>" ("https://..." over TLS)
  int port() const { return port_; }

  // Rules match on method ("*" for any) and path: exact, or a prefix when the pattern
  // ends with "*". The rule added last wins. Unmatched requests get the default answer.
  void on(std::string method, std::string pathPattern, FakeHandler handler);
  void respond(std::string method, std::string path, int status, std::string body,
               std::string contentType = "application/json");
  void redirect(std::string method, std::string path, int status, std::string location);
  void setDefault(FakeResponse response);

  // Answers matching requests only after the wait (or when the server stops).
  void delay(std::string method, std::string pathPattern, std::chrono::milliseconds wait);
  // Never answers matching requests; they are released when the server stops.
  void hang(std::string method, std::string pathPattern);

  // Waits until at least n requests arrived; false on time-out.
  bool waitForRequests(size_t n, std::chrono::milliseconds timeout = std::chrono::seconds(5)) const;
  std::vector<RecordedRequest> requests() const;  // in arrival order
  size_t requestCount() const;
  void clearRequests();

  // Stops listening and releases hanging handlers; called by the destructor.
  void stop();

 private:
  struct Rule {
    std::string method;
    std::string pattern;
    FakeHandler handler;                  // null for pure delay/hang rules
    std::chrono::milliseconds wait{0};    // delay before answering
    bool hang = false;
  };
  void start();
  static bool matches(const Rule& r, const RecordedRequest& req);
  FakeResponse answer(const RecordedRequest& req);

  std::unique_ptr<httplib::Server> server_;
  std::thread thread_;
  int port_ = 0;
  std::string scheme_ = "http";
  std::string host_ = "127.0.0.1";

  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
  std::vector<RecordedRequest> requests_;
  std::vector<Rule> rules_;  // answers
  std::vector<Rule> waits_;  // delays and hangs
  FakeResponse default_;
  bool stopping_ = false;
};

}  // namespace brisko::testkit
