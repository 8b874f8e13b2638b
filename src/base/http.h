// The HTTP client every outgoing request goes through. It runs on libcurl, which is
// loaded on the first request rather than linked, so commands that never touch the
// network do not pay for it at start-up.
//
// Error texts never hold the URL, its query, the headers or the body: those can carry
// tokens and webhook secrets, and errors end up in terminals, logs and notifications.
//
// BRISKO_CA_FILE, when set, names a PEM bundle that is trusted instead of the system's
// certificates for every HTTPS request.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/context_fwd.h"
#include "base/error.h"

namespace brisko::http {

using Headers = std::vector<std::pair<std::string, std::string>>;

// Error codes, testable with Error::is() (context errors keep kErrCanceled/kErrDeadline).
inline constexpr std::string_view kErrTimeout = "timeout";          // the client's own time-out
inline constexpr std::string_view kErrUnavailable = "http-unavailable";  // libcurl missing
inline constexpr std::string_view kErrConnect = "connect";          // refused, unreachable, DNS
inline constexpr std::string_view kErrTLS = "tls";
inline constexpr std::string_view kErrRedirect = "redirect";        // too many, or refused
inline constexpr std::string_view kErrBadURL = "bad-url";
inline constexpr std::string_view kErrBadHeader = "bad-header";  // a line break or NUL in a header

// What a body reader returns to abort the upload.
inline constexpr size_t kReadAbort = static_cast<size_t>(-1);

struct Request {
  std::string method = "GET";
  std::string url;
  Headers headers;
  std::string body;
  // Streaming upload: when set it replaces `body`; it fills up to n bytes and returns the
  // count, 0 at the end, or kReadAbort to abort. With contentLength -1 the body is sent
  // chunked. A streamed body cannot be replayed, so a 307/308 redirect of it fails.
  std::function<size_t(char* buf, size_t n)> bodyReader;
  int64_t contentLength = -1;
};

struct Options {
  std::chrono::milliseconds timeout{0};  // whole request, body included; 0 = none
  bool followRedirects = true;
  int maxRedirects = 10;
  bool httpsOnlyRedirects = false;  // refuse a redirect to anything but https
  size_t maxBody = 0;               // read at most this much of the body; 0 = unlimited
  std::chrono::milliseconds connectTimeout{0};  // 0 = libcurl's default
  // Follow redirects only within the origin (scheme, host, port) of the request's URL; a
  // redirect anywhere else is refused (kErrRedirect), so credentials in the headers never
  // travel to another host.
  bool sameOriginRedirects = false;
  // With sameOriginRedirects: a redirect to another origin comes back as the answer (its
  // 3xx status, with Response::refusedRedirect naming where it led) instead of the
  // error, for a caller that tells its user which server that was. Nothing is sent there.
  bool answerRefusedRedirects = false;
  // Ends a transfer during which no byte moved either way for this long (checked about
  // once a second); 0 = none. Unlike timeout it never cuts a transfer that progresses,
  // which suits uploads of any size.
  std::chrono::milliseconds stallTimeout{0};
};

struct Response {
  int status = 0;
  Headers headers;  // of the final response, as received
  std::string body;
  bool truncated = false;  // the body was longer than Options::maxBody and was cut there
  // The address of a redirect to another origin that was not followed (see
  // Options::answerRefusedRedirects); "" otherwise.
  std::string refusedRedirect;

  // The first value of the header, name compared case-insensitively; "" when absent.
  std::string header(std::string_view name) const;
  bool ok() const { return status >= 200 && status < 300; }
};

class Client {
 public:
  explicit Client(Options opts = {});

  // Sends the request and reads the answer. Any status is a response; errors are for
  // requests that got no answer. Safe to call from several threads at once.
  Result<Response> send(const Request& req, const ContextPtr& ctx = nullptr) const;

  Result<Response> get(std::string url, Headers headers = {}, const ContextPtr& ctx = nullptr) const;
  Result<Response> post(std::string url, std::string contentType, std::string body, Headers headers = {},
                        const ContextPtr& ctx = nullptr) const;
  // POST with Content-Type application/json (unless the headers name one).
  Result<Response> postJson(std::string url, std::string body, Headers headers = {},
                            const ContextPtr& ctx = nullptr) const;

  const Options& options() const { return opts_; }

 private:
  // One request and its answer; libcurl follows redirects itself when `follow` is set,
  // otherwise the address a redirect names is left in *redirectTo (when given).
  Result<Response> sendOnce(const Request& req, const ContextPtr& ctx, std::chrono::milliseconds limit, bool follow,
                            std::string* redirectTo) const;
  Result<Response> sendWithinOrigin(const Request& req, const ContextPtr& ctx) const;

  Options opts_;
};

// Loads libcurl if that has not happened yet; the error is the one send() would return.
Status ensureAvailable();

// Percent-encoding of a query component: unreserved bytes stay, space becomes "+".
std::string urlEncode(std::string_view s);
// Percent-encoding of one path segment: "/" and "?" are escaped, space becomes "%20".
std::string pathEscape(std::string_view s);
// Reverses urlEncode (with plusAsSpace) or pathEscape; a malformed escape is an error.
Result<std::string> urlDecode(std::string_view s, bool plusAsSpace = true);

struct Url {
  std::string scheme;    // lower case
  std::string userinfo;  // "user:pass" without the "@"
  std::string host;      // without brackets for IPv6
  int port = 0;          // 0 when not written
  std::string path;      // as written, "" when absent
  std::string query;     // without "?"
  std::string fragment;  // without "#"

  // The port written or the scheme's default (80/443), 0 when unknown.
  int effectivePort() const;
  // "scheme://host[:port]", without userinfo, path or query: safe to show.
  std::string origin() const;
  // origin() and the path: an address the user typed, fit to show back to them, with
  // the parts that may carry credentials (userinfo, query, fragment) left out.
  std::string shown() const;
};

// The same scheme, host (any case) and port (written or the scheme's default).
bool sameOrigin(const Url& a, const Url& b);

// Parses an absolute URL ("scheme://host..."). Errors do not repeat the input.
Result<Url> parseUrl(std::string_view s);

// The Authorization header value of HTTP basic authentication: "Basic " and the base64 of
// "user:password".
std::string basicAuth(std::string_view user, std::string_view password);

struct BasicCredentials {
  std::string user;
  std::string password;
};
// The user and password of a basic-authentication header value ("Basic " in any case, then
// standard padded base64 of "user:password"); nothing when the value is not of that form.
std::optional<BasicCredentials> parseBasicAuth(std::string_view headerValue);

}  // namespace brisko::http
