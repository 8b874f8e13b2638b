/*
 * Sends HTTP requests through libcurl, loaded with dlopen on first use, beside URL, percent-escape
 * and Basic-auth helpers. A send checks the request, folds a context deadline into the time-out,
 * builds one easy handle inside its own multi handle, sets transport then request options, and
 * polls in short waits so a cancelled context or a new interrupt ends it. Callbacks fill a
 * Transfer on sendOnce's stack through pointers set on the handle. Failures map curl codes to
 * fixed texts with error codes, and same-origin redirects are followed hop by hop here rather than
 * by curl.
 */
#include "base/http.h"

#include <dlfcn.h>

#include <algorithm>
#include <cerrno>
#include <cctype>
#include <mutex>
#include <optional>
#include <type_traits>

#include <fmt/core.h>
#include <openssl/evp.h>

#include "base/context.h"
#include "base/gotext.h"
#include "base/process.h"
#include "base/settings.h"
#include "base/strings.h"
#include "base/version.h"

// The library is resolved with dlsym, so the type-checking macros (which wrap the real
// function names) and the deprecation warnings of the fallback options are not wanted.
#define CURL_DISABLE_TYPECHECK 1
#define CURL_DISABLE_DEPRECATION 1
#include <curl/curl.h>

namespace brisko::http {

namespace {

using namespace std::chrono_literals;
using namespace std::string_view_literals;

// ---------------------------------------------------------------------------------------
// libcurl, loaded on first use

struct CurlApi {
  // Each pointer takes its type from the curl header's own declaration, so calls through it are
  // checked as a direct call would be; loadCurl fills them by symbol name.
  decltype(&curl_global_init) global_init = nullptr;
  decltype(&curl_easy_init) easy_init = nullptr;
  decltype(&curl_easy_setopt) easy_setopt = nullptr;
  decltype(&curl_easy_getinfo) easy_getinfo = nullptr;
  decltype(&curl_easy_cleanup) easy_cleanup = nullptr;
  decltype(&curl_easy_strerror) easy_strerror = nullptr;
  decltype(&curl_slist_append) slist_append = nullptr;
  decltype(&curl_slist_free_all) slist_free_all = nullptr;
  decltype(&curl_multi_init) multi_init = nullptr;
  decltype(&curl_multi_add_handle) multi_add_handle = nullptr;
  decltype(&curl_multi_remove_handle) multi_remove_handle = nullptr;
  decltype(&curl_multi_perform) multi_perform = nullptr;
  decltype(&curl_multi_poll) multi_poll = nullptr;  // 7.66+; multi_wait otherwise
  decltype(&curl_multi_wait) multi_wait = nullptr;
  decltype(&curl_multi_info_read) multi_info_read = nullptr;
  decltype(&curl_multi_cleanup) multi_cleanup = nullptr;
};

// Returned when libcurl cannot be opened, lacks a required symbol, or fails curl_global_init;
// curlApi pairs it with kErrUnavailable.
constexpr const char* kUnavailableText =
    "HTTP support unavailable: libcurl.so.4 could not be loaded (install libcurl4)";

// Set only once every required symbol resolved and global init succeeded; it stays null otherwise.
const CurlApi* loadedApi = nullptr;

void loadCurl() {
  // Never closed: handles and OpenSSL state live until the process ends.
  void* lib = dlopen("libcurl.so.4", RTLD_NOW | RTLD_LOCAL);
  if (lib == nullptr) return;
  // Static so the table outlives this call; loadedApi points at it only on full success.
  static CurlApi api;
  bool okAll = true;
  // need stores each symbol cast to the field's own pointer type and records any miss, so every
  // lookup runs and one check afterwards decides.
  auto need = [&](auto& fn, const char* name) {
    fn = reinterpret_cast<std::remove_reference_t<decltype(fn)>>(dlsym(lib, name));
    if (fn == nullptr) okAll = false;
  };
  need(api.global_init, "curl_global_init");
  need(api.easy_init, "curl_easy_init");
  need(api.easy_setopt, "curl_easy_setopt");
  need(api.easy_getinfo, "curl_easy_getinfo");
  need(api.easy_cleanup, "curl_easy_cleanup");
  need(api.easy_strerror, "curl_easy_strerror");
  need(api.slist_append, "curl_slist_append");
  need(api.slist_free_all, "curl_slist_free_all");
  need(api.multi_init, "curl_multi_init");
  need(api.multi_add_handle, "curl_multi_add_handle");
  need(api.multi_remove_handle, "curl_multi_remove_handle");
  need(api.multi_perform, "curl_multi_perform");
  need(api.multi_wait, "curl_multi_wait");
  need(api.multi_info_read, "curl_multi_info_read");
  need(api.multi_cleanup, "curl_multi_cleanup");
  // curl_multi_poll is optional: a null pointer makes drive use curl_multi_wait, and its absence
  // does not fail the load.
  api.multi_poll = reinterpret_cast<decltype(api.multi_poll)>(dlsym(lib, "curl_multi_poll"));
  if (!okAll) return;
  // Global init runs only after every required symbol resolved; if it fails, loadedApi stays null.
  if (api.global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) return;
  loadedApi = &api;
}

// The once_flag means a failed load is never retried in this process; every later caller gets the
// same unavailable error.
Result<const CurlApi*> curlApi() {
  static std::once_flag once;
  std::call_once(once, loadCurl);
  if (loadedApi == nullptr) return fail(kUnavailableText, std::string(kErrUnavailable));
  return loadedApi;
}

// ---------------------------------------------------------------------------------------
// small text helpers

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  // The leading side drops only spaces and tabs, the trailing side also CR and LF, since header
  // lines from curl keep their line ending; " text/html\r\n" becomes "text/html".
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
    s.remove_suffix(1);
  return s;
}

// Names compare case-insensitively, so a caller's "user-agent" keeps the default User-Agent out.
bool hasHeader(const Headers& h, std::string_view name) {
  return std::any_of(h.begin(), h.end(), [&](const auto& kv) { return equalFold(kv.first, name); });
}

// The milliseconds convert to nanoseconds for the Go-style text; 1500ms prints as "1.5s".
std::string durationText(std::chrono::milliseconds d) { return gotext::formatDuration(d); }

std::string schemeOf(std::string_view url) {
  auto p = url.find("://");
  if (p == std::string_view::npos) return {};
  return lower(url.substr(0, p));
}

// ---------------------------------------------------------------------------------------
// one transfer

struct Transfer {
  // Zero means no limit; otherwise onBody keeps at most this many body bytes.
  size_t maxBody = 0;
  Response resp;
  // Points at the Request's bodyReader, which stays alive through sendOnce; set only when the body
  // is streamed.
  const std::function<size_t(char*, size_t)>* reader = nullptr;
  // Set when the reader returns kReadAbort or claims more bytes than the buffer holds;
  // transferError checks it before the stall flag.
  bool readerFailed = false;
  // The stall watch: when bytes last moved either way, and how many had by then.
  std::chrono::milliseconds stallLimit{0};
  std::chrono::steady_clock::time_point lastProgress;
  curl_off_t lastBytes = 0;
  // Set by onProgress just before it aborts, so an aborted-by-callback result can be reported as a
  // stall.
  bool stalled = false;
};

// libcurl calls this at least once a second while the transfer runs, moving or not.
int onProgress(void* user, curl_off_t, curl_off_t dlnow, curl_off_t, curl_off_t ulnow) {
  // Upload and download counts are summed, so movement either way resets the watch; with a 30s
  // limit and the sum unchanged since its last change 30s or more ago, this call aborts.
  auto* t = static_cast<Transfer*>(user);
  auto now = std::chrono::steady_clock::now();
  if (dlnow + ulnow != t->lastBytes) {
    t->lastBytes = dlnow + ulnow;
    t->lastProgress = now;
  } else if (now - t->lastProgress >= t->stallLimit) {
    t->stalled = true;
    return 1;  // aborts the transfer
  }
  return 0;
}

size_t onHeader(char* data, size_t size, size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  // libcurl passes each header line whole, line ending included; with redirects followed, the
  // lines of every response in the chain come through here.
  std::string_view line(data, size * n);
  if (line.starts_with("HTTP/")) {
    // A new response begins (after a redirect or a 100 Continue): forget the last one.
    t->resp.headers.clear();
    t->resp.body.clear();
    t->resp.truncated = false;
    return size * n;
  }
  auto colon = line.find(':');
  if (colon != std::string_view::npos && colon > 0) {
    t->resp.headers.emplace_back(std::string(trim(line.substr(0, colon))), std::string(trim(line.substr(colon + 1))));
  }
  return size * n;
}

size_t onBody(char* data, size_t size, size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  size_t len = size * n;
  // The chunk that would cross the limit is cut to fit: limit 10, 8 bytes held and 5 arriving
  // keeps 2, then returning 0 makes curl stop with a write error.
  if (t->maxBody > 0 && t->resp.body.size() + len > t->maxBody) {
    t->resp.body.append(data, t->maxBody - t->resp.body.size());
    t->resp.truncated = true;
    return 0;  // stops the transfer; send() treats this as a complete response
  }
  t->resp.body.append(data, len);
  return len;
}

size_t onRead(char* buf, size_t size, size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  size_t got = (*t->reader)(buf, size * n);
  // A count larger than the buffer offered is treated like kReadAbort, since curl cannot take more
  // than it asked for.
  if (got == kReadAbort || got > size * n) {
    t->readerFailed = true;
    return CURL_READFUNC_ABORT;
  }
  return got;
}

// Maps the socket errno curl recorded for a failed connect; a time-out gets the time-out code
// rather than the connect code, and any other errno, zero included, gives the generic text.
Error connectError(long osErrno) {
  std::string code(kErrConnect);
  switch (osErrno) {
    case ECONNREFUSED: return Error("connection refused", code);
    case ENETUNREACH: return Error("network is unreachable", code);
    case EHOSTUNREACH: return Error("no route to host", code);
    case ETIMEDOUT: return Error("connection timed out", std::string(kErrTimeout));
    default: return Error("could not connect", code);
  }
}

// Owns the easy handle, its private multi handle and the header list; the destructor detaches the
// easy handle before cleaning both handles, and frees the list last, after the handle that
// referenced it is gone.
struct Easy {
  const CurlApi* api;
  CURL* h = nullptr;
  CURLM* m = nullptr;
  curl_slist* headers = nullptr;
  // True only after multi_add_handle succeeded, so the destructor removes only a handle that was
  // added.
  bool added = false;
  ~Easy() {
    if (added) api->multi_remove_handle(m, h);
    if (h != nullptr) api->easy_cleanup(h);
    if (m != nullptr) api->multi_cleanup(m);
    if (headers != nullptr) api->slist_free_all(headers);
  }
};


// What is refused before anything is sent: header fields with line breaks, and any scheme
// but http and https.
Status checkRequest(const Request& req) {
  for (const auto& [k, v] : req.headers) {
    // A line break would end the header early and let the rest pose as another header.
    if (k.find_first_of("\r\n\0"sv) != std::string::npos || v.find_first_of("\r\n\0"sv) != std::string::npos) {
      return fail("invalid header: line break or NUL in a header field", std::string(kErrBadHeader));
    }
  }
  std::string scheme = schemeOf(req.url);
  if (scheme.empty()) return fail("invalid URL: missing scheme", std::string(kErrBadURL));
  if (scheme != "http" && scheme != "https") {
    return fail(fmt::format("unsupported protocol scheme \"{}\"", scheme), std::string(kErrBadURL));
  }
  return ok();
}

// Where and how the transfer goes: the address, protocols, trust store, redirects,
// time-outs and the callbacks that fill t.
void setTransport(const CurlApi* api, CURL* h, const Options& opts, Transfer& t, const std::string& url,
                  std::chrono::milliseconds limit, bool follow) {
  // set returns curl's code, so the string-form protocol options can be tried first and replaced
  // by the bitmask options when this libcurl rejects them.
  auto set = [&](CURLoption o, auto v) { return api->easy_setopt(h, o, v); };
  set(CURLOPT_URL, url.c_str());
  set(CURLOPT_NOSIGNAL, 1L);
  // The path goes out as the caller built it (escaped segments stay escaped, "." stays).
  set(CURLOPT_PATH_AS_IS, 1L);
  // A libcurl without CURLOPT_PROTOCOLS_STR refuses it, and the bitmask option with the same two
  // protocols is set instead.
  if (set(CURLOPT_PROTOCOLS_STR, "http,https") != CURLE_OK) {
    set(CURLOPT_PROTOCOLS, static_cast<long>(CURLPROTO_HTTP | CURLPROTO_HTTPS));
  }
  // Redirects curl follows itself are limited the same way; a refused hop ends as
  // CURLE_UNSUPPORTED_PROTOCOL, which transferError words by this same option.
  const char* redirProtos = opts.httpsOnlyRedirects ? "https" : "http,https";
  if (set(CURLOPT_REDIR_PROTOCOLS_STR, redirProtos) != CURLE_OK) {
    long mask = opts.httpsOnlyRedirects ? CURLPROTO_HTTPS : (CURLPROTO_HTTP | CURLPROTO_HTTPS);
    set(CURLOPT_REDIR_PROTOCOLS, mask);
  }
  // A bundle named by BRISKO_CA_FILE replaces the system's trust store (certificates of
  // an internal CA, or a loopback test server's own); it is read on every request.
  const std::string caFile = settings::env("BRISKO_CA_FILE");
  // CAPATH is cleared so that no certificate directory is consulted beside the named bundle.
  if (!caFile.empty()) {
    set(CURLOPT_CAINFO, caFile.c_str());
    set(CURLOPT_CAPATH, static_cast<const char*>(nullptr));
  }
  set(CURLOPT_FOLLOWLOCATION, follow ? 1L : 0L);
  set(CURLOPT_MAXREDIRS, static_cast<long>(std::max(opts.maxRedirects, 0)));
  // A zero or negative limit sets no overall time-out at all.
  if (limit > 0ms) set(CURLOPT_TIMEOUT_MS, static_cast<long>(limit.count()));
  if (opts.connectTimeout > 0ms) set(CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(opts.connectTimeout.count()));
  // The progress callback is installed only for a stall limit, and NOPROGRESS has to be turned off
  // or curl never calls it; lastProgress starts now, so the first window counts from setup.
  if (opts.stallTimeout > 0ms) {
    t.stallLimit = opts.stallTimeout;
    t.lastProgress = std::chrono::steady_clock::now();
    set(CURLOPT_XFERINFOFUNCTION, &onProgress);
    set(CURLOPT_XFERINFODATA, static_cast<void*>(&t));
    set(CURLOPT_NOPROGRESS, 0L);
  }
  set(CURLOPT_HEADERFUNCTION, &onHeader);
  set(CURLOPT_HEADERDATA, static_cast<void*>(&t));
  set(CURLOPT_WRITEFUNCTION, &onBody);
  set(CURLOPT_WRITEDATA, static_cast<void*>(&t));
}

// The request itself: headers (with the defaults the caller did not set), method and body.
Status setRequest(const CurlApi* api, Easy& e, Transfer& t, const Request& req) {
  CURL* h = e.h;
  auto set = [&](CURLoption o, auto v) { return api->easy_setopt(h, o, v); };
  // "Name;" is curl's way of sending a header with an empty value.
  for (const auto& [k, v] : req.headers) {
    std::string line = v.empty() ? k + ";" : k + ": " + v;
    curl_slist* next = api->slist_append(e.headers, line.c_str());
    // A failed append of a caller's header fails the request rather than sending it without that
    // header; the list built so far stays owned by Easy.
    if (next == nullptr) return fail("HTTP client setup failed");
    e.headers = next;
  }
  // Defaults go in only when the caller has no header of that name, and a failed append just
  // leaves the default out; a line "Name:" with nothing after the colon tells curl to drop a
  // header it would add itself.
  auto addDefault = [&](std::string_view name, const std::string& line) {
    if (hasHeader(req.headers, name)) return;
    if (curl_slist* next = api->slist_append(e.headers, line.c_str())) e.headers = next;
  };
  addDefault("User-Agent", "User-Agent: brisko/" + std::string(version()));
  // No "Expect: 100-continue" round trip before larger bodies.
  addDefault("Expect", "Expect:");

  // An empty method means GET; the reference then binds to a temporary whose life extends to the
  // end of this function.
  const std::string& method = req.method.empty() ? std::string("GET") : req.method;
  // POST, PUT and PATCH take the body path even with an empty body, sending a zero size; other
  // methods carry a body only when one is given.
  bool hasBody = !req.body.empty() || static_cast<bool>(req.bodyReader) || method == "POST" || method == "PUT" ||
                 method == "PATCH";
  // HEAD asks for headers only, and any body in the request is ignored.
  if (method == "HEAD") {
    set(CURLOPT_NOBODY, 1L);
  } else if (hasBody) {
    // curl would label a POST body as a form; the body is sent as the caller typed it.
    addDefault("Content-Type", "Content-Type:");
    set(CURLOPT_POST, 1L);
    // A streamed body is pulled through onRead with the size the caller declared in contentLength;
    // a string body is handed to curl as a pointer into req.body, which stays alive through
    // sendOnce.
    if (req.bodyReader) {
      t.reader = &req.bodyReader;
      set(CURLOPT_READFUNCTION, &onRead);
      set(CURLOPT_READDATA, static_cast<void*>(&t));
      set(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(req.contentLength));
    } else {
      set(CURLOPT_POSTFIELDS, req.body.c_str());
      set(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(req.body.size()));
    }
    // CURLOPT_POST makes the method POST, so PUT, PATCH and any other body method rename it here
    // while keeping the body handling.
    if (method != "POST") set(CURLOPT_CUSTOMREQUEST, method.c_str());
  } else if (method == "GET") {
    set(CURLOPT_HTTPGET, 1L);
  } else {
    set(CURLOPT_CUSTOMREQUEST, method.c_str());
  }
  // The list is set only when it has entries; Easy frees it after the transfer.
  if (e.headers != nullptr) set(CURLOPT_HTTPHEADER, e.headers);
  return ok();
}

// Runs the transfer to its end in short waits, so a cancelled context ends it promptly,
// and so does an interrupt that a run catches (base/process.h) while the transfer goes:
// without a child to pass it to, the signal would otherwise wait for the transfer's
// time-out. A transfer started after the interrupt (a last status report) goes on.
// curl's result code for it.
Result<CURLcode> drive(const CurlApi* api, Easy& e, const ContextPtr& ctx) {
  // With a context to check between waits, the steps are 50ms; without one, only the interrupt
  // check needs waking, once a second.
  const int waitMs = ctx ? 50 : 1000;
  const bool interruptedBefore = proc::interrupted() != 0;
  for (;;) {
    int running = 0;
    if (api->multi_perform(e.m, &running) != CURLM_OK) return fail("HTTP transfer failed");
    // Once the single handle finishes, its DONE message carries the result; if none is read, the
    // result stays CURLE_OK.
    if (running == 0) {
      CURLcode result = CURLE_OK;
      int left = 0;
      while (CURLMsg* msg = api->multi_info_read(e.m, &left)) {
        if (msg->msg == CURLMSG_DONE) result = msg->data.result;
      }
      return result;
    }
    if (ctx) {
      if (auto err = ctx->err()) return fail(*err);
    }
    if (!interruptedBefore && proc::interrupted() != 0) return fail("interrupted");
    CURLMcode wc = api->multi_poll != nullptr ? api->multi_poll(e.m, nullptr, 0, waitMs, nullptr)
                                              : api->multi_wait(e.m, nullptr, 0, waitMs, nullptr);
    // A failing poll or wait ends the transfer with a generic error, since the multi handle cannot
    // be trusted to progress.
    if (wc != CURLM_OK) return fail("HTTP transfer failed");
  }
}

// A time-out of the transfer, told apart: the context's deadline, the connection, or the
// whole request.
Error timeoutError(const CurlApi* api, CURL* h, const Options& opts, std::chrono::milliseconds limit,
                   bool ctxDeadlineBinds) {
  // When the context's deadline was the tighter limit, the time-out is reported as that deadline,
  // not as a request time-out.
  if (ctxDeadlineBinds) return Error("context deadline exceeded", std::string(kErrDeadline));
  curl_off_t connectUs = 0;
  // A connect time of zero means no connection was made. The connect limit is blamed when it is
  // the tighter one or no overall limit exists: connectTimeout 5s, limit 30s and no connection
  // give "connection timed out after 5s".
  api->easy_getinfo(h, CURLINFO_CONNECT_TIME_T, &connectUs);
  bool connectLimitFirst = opts.connectTimeout > 0ms && (limit <= 0ms || opts.connectTimeout < limit);
  if (connectUs == 0 && (connectLimitFirst || limit <= 0ms)) {
    if (opts.connectTimeout > 0ms) {
      return Error(fmt::format("connection timed out after {}", durationText(opts.connectTimeout)),
                   std::string(kErrTimeout));
    }
    return Error("connection timed out", std::string(kErrTimeout));
  }
  // A later hop of a redirect chain runs on what is left of the client's time-out.
  auto whole = opts.timeout > 0ms ? opts.timeout : limit;
  return Error(fmt::format("request timed out after {}", durationText(whole)), std::string(kErrTimeout));
}

// The error of a failed transfer. curl's own texts for a code are fixed strings, never
// the URL, and none of ours names it either.
Error transferError(const CurlApi* api, CURL* h, CURLcode result, const Transfer& t, const Options& opts,
                    std::chrono::milliseconds limit, bool ctxDeadlineBinds) {
  switch (result) {
    case CURLE_OPERATION_TIMEDOUT: return timeoutError(api, h, opts, limit, ctxDeadlineBinds);
    case CURLE_COULDNT_CONNECT: {
      long osErr = 0;
      api->easy_getinfo(h, CURLINFO_OS_ERRNO, &osErr);
      return connectError(osErr);
    }
    case CURLE_COULDNT_RESOLVE_HOST: return Error("could not resolve host", std::string(kErrConnect));
    case CURLE_COULDNT_RESOLVE_PROXY: return Error("could not resolve proxy", std::string(kErrConnect));
    case CURLE_TOO_MANY_REDIRECTS: return Error("too many redirects", std::string(kErrRedirect));
    case CURLE_UNSUPPORTED_PROTOCOL:
      // The first URL's scheme was checked before sending, so this is where a redirect led.
      return Error(opts.httpsOnlyRedirects ? "redirect to a non-HTTPS URL refused"
                                           : "redirect to an unsupported protocol refused",
                   std::string(kErrRedirect));
    case CURLE_URL_MALFORMAT: return Error("invalid URL", std::string(kErrBadURL));
    case CURLE_SSL_CONNECT_ERROR: return Error("TLS handshake failed", std::string(kErrTLS));
    case CURLE_PEER_FAILED_VERIFICATION: return Error("TLS certificate verification failed", std::string(kErrTLS));
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_ENGINE_NOTFOUND:
    case CURLE_SSL_ENGINE_SETFAILED: return Error("TLS setup failed", std::string(kErrTLS));
    case CURLE_GOT_NOTHING: return Error("empty reply from server");
    case CURLE_SEND_ERROR: return Error("connection lost while sending the request");
    case CURLE_RECV_ERROR: return Error("connection lost while reading the response");
    case CURLE_PARTIAL_FILE: return Error("response body ended early");
    case CURLE_READ_ERROR:
    case CURLE_ABORTED_BY_CALLBACK:
      // Both codes can come from a callback abort: the reader's flag is checked before the stall
      // flag, and an abort with neither set falls through to curl's own text.
      if (t.readerFailed) return Error("reading the request body failed");
      if (t.stalled) {
        return Error(fmt::format("transfer stalled: no progress for {}", durationText(opts.stallTimeout)),
                     std::string(kErrTimeout));
      }
      break;
    case CURLE_SEND_FAIL_REWIND: return Error("request body cannot be sent again after a redirect");
    case CURLE_OUT_OF_MEMORY: return Error("out of memory");
    default: break;
  }
  // Codes not named above get curl's fixed description after the "HTTP request failed:" prefix.
  return Error(fmt::format("HTTP request failed: {}", api->easy_strerror(result)));
}

}  // namespace

// ---------------------------------------------------------------------------------------

std::string Response::header(std::string_view name) const {
  // The first case-insensitive match wins, so of repeated headers only the earliest is returned; a
  // missing header gives empty text, the same as an empty value.
  for (const auto& [k, v] : headers) {
    if (equalFold(k, name)) return v;
  }
  return {};
}

// Triggers the one-time load, so a caller can report a missing libcurl before building any
// request.
Status ensureAvailable() {
  auto api = curlApi();
  if (!api) return fail(api.error());
  return ok();
}

Client::Client(Options opts) : opts_(std::move(opts)) {}

Result<Response> Client::send(const Request& req, const ContextPtr& ctx) const {
  // Keeping every hop inside one origin needs each redirect seen, so curl's own following is off
  // and sendWithinOrigin loops instead.
  if (opts_.followRedirects && opts_.sameOriginRedirects) return sendWithinOrigin(req, ctx);
  return sendOnce(req, ctx, opts_.timeout, opts_.followRedirects, nullptr);
}

namespace {

bool isRedirect(int status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

}  // namespace

Result<Response> Client::sendWithinOrigin(const Request& req, const ContextPtr& ctx) const {
  // The first URL's origin is the one every later hop must keep.
  auto origin = parseUrl(req.url);
  if (!origin) return sendOnce(req, ctx, opts_.timeout, false, nullptr);  // reports the bad URL
  const auto start = std::chrono::steady_clock::now();
  Request cur = req;
  for (int hops = 0;; ++hops) {
    // Each hop gets what remains of opts_.timeout counted from the first send: a 10s timeout with
    // 7.2s spent leaves 2800ms, and nothing left fails before sending.
    std::chrono::milliseconds limit = opts_.timeout;
    if (limit > 0ms) {
      limit -= std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
      if (limit <= 0ms) {
        return fail(fmt::format("request timed out after {}", durationText(opts_.timeout)), std::string(kErrTimeout));
      }
    }
    std::string next;
    // next receives curl's computed target; a failure, a non-redirect status or no target returns
    // this response as it is.
    auto resp = sendOnce(cur, ctx, limit, false, &next);
    if (!resp || next.empty() || !isRedirect(resp->status)) return resp;
    // hops counts redirects already taken, so maxRedirects 2 follows two and fails on the third,
    // and maxRedirects 0 refuses the first.
    if (hops >= opts_.maxRedirects) return fail("too many redirects", std::string(kErrRedirect));
    auto to = parseUrl(next);
    // A target on another scheme, host or port is refused; with answerRefusedRedirects the
    // redirect response is returned with the target recorded, instead of an error.
    if (!to || !sameOrigin(*origin, *to)) {
      if (to && opts_.answerRefusedRedirects) {
        resp->refusedRedirect = std::move(next);
        return resp;
      }
      return fail("redirect to another host refused", std::string(kErrRedirect));
    }
    const int status = resp->status;
    // 307 and 308 repeat the method and body; a string body is sent again, but a streamed one was
    // already consumed.
    if (status == 307 || status == 308) {
      if (cur.bodyReader) return fail("request body cannot be sent again after a redirect");
    } else if (status == 303 ? cur.method != "HEAD" : cur.method == "POST") {
      // As browsers and libcurl do: the redirected request asks for the new address.
      cur.method = "GET";
      // A switch to GET drops the body, reader and Content-Type: 303 after PUT becomes GET, 302
      // after PUT stays PUT, 301 after POST becomes GET.
      cur.body.clear();
      cur.bodyReader = nullptr;
      cur.contentLength = -1;
      std::erase_if(cur.headers, [](const auto& kv) { return equalFold(kv.first, "Content-Type"); });
    }
    cur.url = std::move(next);
  }
}

Result<Response> Client::sendOnce(const Request& req, const ContextPtr& ctx, std::chrono::milliseconds limit,
                                  bool follow, std::string* redirectTo) const {
  // A context that is already done fails before any setup.
  if (ctx) {
    if (auto e = ctx->err()) return fail(*e);
  }
  if (auto st = checkRequest(req); !st) return fail(st.error());
  auto apiR = curlApi();
  if (!apiR) return fail(apiR.error());
  const CurlApi* api = *apiR;

  // The context's deadline is folded into the time-out, so curl ends the transfer itself.
  bool ctxDeadlineBinds = false;
  if (ctx) {
    if (auto left = ctx->remaining()) {
      // Rounded up so that 0.3ms left becomes 1ms and not zero, which setTransport would take as
      // no limit at all.
      auto ms = std::chrono::ceil<std::chrono::milliseconds>(*left);
      if (ms <= 0ms) return fail("context deadline exceeded", std::string(kErrDeadline));
      // The deadline replaces the limit only when it is tighter or no limit exists;
      // ctxDeadlineBinds keeps that for the error wording.
      if (limit <= 0ms || ms < limit) {
        limit = ms;
        ctxDeadlineBinds = true;
      }
    }
  }

  Easy e{api};
  e.h = api->easy_init();
  e.m = api->multi_init();
  if (e.h == nullptr || e.m == nullptr) return fail("HTTP client setup failed");
  // Every callback writes through a pointer to t set in setTransport and setRequest, so it lives
  // here through the whole drive.
  Transfer t;
  t.maxBody = opts_.maxBody;
  setTransport(api, e.h, opts_, t, req.url, limit, follow);
  if (auto st = setRequest(api, e, t, req); !st) return fail(st.error());
  if (api->multi_add_handle(e.m, e.h) != CURLM_OK) return fail("HTTP client setup failed");
  e.added = true;

  auto result = drive(api, e, ctx);
  if (!result) return fail(result.error());
  // A truncated body stops curl with a write error; that is the intended end, so it counts as
  // success.
  if (*result == CURLE_WRITE_ERROR && t.resp.truncated) *result = CURLE_OK;
  if (*result != CURLE_OK) {
    // If the context ended meanwhile, its error is reported instead of curl's code.
    if (ctx) {
      if (auto err = ctx->err()) return fail(*err);
    }
    return fail(transferError(api, e.h, *result, t, opts_, limit, ctxDeadlineBinds));
  }

  long status = 0;
  // When curl followed redirects, status and headers are those of the last response, since
  // onHeader cleared the earlier ones.
  api->easy_getinfo(e.h, CURLINFO_RESPONSE_CODE, &status);
  t.resp.status = static_cast<int>(status);
  // With following off, curl still reports where a redirect would lead; sendWithinOrigin uses this
  // as the next hop.
  if (redirectTo != nullptr) {
    char* next = nullptr;
    if (api->easy_getinfo(e.h, CURLINFO_REDIRECT_URL, &next) == CURLE_OK && next != nullptr) *redirectTo = next;
  }
  return std::move(t.resp);
}

Result<Response> Client::get(std::string url, Headers headers, const ContextPtr& ctx) const {
  Request r;
  r.url = std::move(url);
  r.headers = std::move(headers);
  return send(r, ctx);
}

Result<Response> Client::post(std::string url, std::string contentType, std::string body, Headers headers,
                              const ContextPtr& ctx) const {
  Request r;
  r.method = "POST";
  r.url = std::move(url);
  r.headers = std::move(headers);
  // An explicit Content-Type among the headers wins over the argument; an empty argument adds
  // none, and setRequest then blanks the header so curl adds no form type.
  if (!contentType.empty() && !hasHeader(r.headers, "Content-Type")) r.headers.emplace_back("Content-Type", contentType);
  r.body = std::move(body);
  return send(r, ctx);
}

Result<Response> Client::postJson(std::string url, std::string body, Headers headers, const ContextPtr& ctx) const {
  return post(std::move(url), "application/json", std::move(body), std::move(headers), ctx);
}

// ---------------------------------------------------------------------------------------
// URLs

namespace {

// In the default C locale, bytes at 0x80 and above are not alphanumeric, so UTF-8 sequences get
// escaped byte by byte.
bool unreserved(unsigned char c) {
  return std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~';
}

constexpr char kHex[] = "0123456789ABCDEF";

// Two upper-case hex digits of the byte: '/' (0x2F) becomes "%2F".
void appendEscaped(std::string& out, unsigned char c) {
  out += '%';
  out += kHex[c >> 4];
  out += kHex[c & 15];
}

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

// Form encoding: "a b&c" becomes "a+b%26c", and a literal '+' is escaped as "%2B" so it does not
// read back as a space.
std::string urlEncode(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (unsigned char c : s) {
    if (unreserved(c)) {
      out += static_cast<char>(c);
    } else if (c == ' ') {
      out += '+';
    } else {
      appendEscaped(out, c);
    }
  }
  return out;
}

// Unlike urlEncode, a space becomes "%20" and '+' stays; '/' is escaped so a value cannot add a
// segment: "a/b c" becomes "a%2Fb%20c".
std::string pathEscape(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (unsigned char c : s) {
    // Reserved characters that mean nothing inside one segment stay as they are.
    bool keep = unreserved(c) || c == '$' || c == '&' || c == '+' || c == ':' || c == '=' || c == '@';
    if (keep) {
      out += static_cast<char>(c);
    } else {
      appendEscaped(out, c);
    }
  }
  return out;
}

Result<std::string> urlDecode(std::string_view s, bool plusAsSpace) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); i++) {
    char c = s[i];
    if (c == '%') {
      // A '%' needs two characters after it, so "%4" or a trailing "%" fails; hex of either case
      // is read, "%2f" giving '/', and the decoded bytes are not checked as UTF-8.
      if (i + 2 >= s.size()) return fail("invalid URL escape", std::string(kErrBadURL));
      int hi = hexValue(s[i + 1]);
      int lo = hexValue(s[i + 2]);
      if (hi < 0 || lo < 0) return fail("invalid URL escape", std::string(kErrBadURL));
      out += static_cast<char>(hi * 16 + lo);
      i += 2;
    } else if (c == '+' && plusAsSpace) {
      out += ' ';
    } else {
      out += c;
    }
  }
  return out;
}

int Url::effectivePort() const {
  // Port 0 means none was written, so the scheme's default applies; an unknown scheme gives 0.
  if (port != 0) return port;
  if (scheme == "http") return 80;
  if (scheme == "https") return 443;
  return 0;
}

bool sameOrigin(const Url& a, const Url& b) {
  return a.scheme == b.scheme && equalFold(a.host, b.host) && a.effectivePort() == b.effectivePort();
}

std::string Url::origin() const {
  // A host holding ':' is an IPv6 address, which parseUrl stored without brackets, so they are put
  // back.
  std::string h = host.find(':') != std::string::npos ? "[" + host + "]" : host;
  std::string o = scheme + "://" + h;
  if (port != 0) o += ":" + std::to_string(port);
  return o;
}

std::string Url::shown() const { return origin() + path; }

Result<Url> parseUrl(std::string_view s) {
  auto bad = [](std::string_view why) { return fail(fmt::format("invalid URL: {}", why), std::string(kErrBadURL)); };
  for (unsigned char c : s) {
    // Any control byte, DEL or space anywhere rejects the URL; bytes above 0x7f pass.
    if (c < 0x20 || c == 0x7f || c == ' ') return bad("control character or space");
  }
  Url u;
  auto sep = s.find("://");
  if (sep == std::string_view::npos || sep == 0) return bad("missing scheme");
  for (size_t i = 0; i < sep; i++) {
    unsigned char c = s[i];
    // The first scheme character must be a letter; digits, '+', '-' and '.' are allowed only after
    // it.
    bool okc = std::isalpha(c) || (i > 0 && (std::isdigit(c) || c == '+' || c == '-' || c == '.'));
    if (!okc) return bad("bad scheme");
    u.scheme += static_cast<char>(std::tolower(c));
  }
  std::string_view rest = s.substr(sep + 3);
  size_t authEnd = rest.find_first_of("/?#");
  std::string_view authority = rest.substr(0, authEnd);
  rest = authEnd == std::string_view::npos ? std::string_view{} : rest.substr(authEnd);

  // The last '@' splits off userinfo, so an '@' inside a password stays in userinfo, which is kept
  // as written.
  if (auto at = authority.rfind('@'); at != std::string_view::npos) {
    u.userinfo = std::string(authority.substr(0, at));
    authority.remove_prefix(at + 1);
  }
  std::string_view portText;
  // A bracketed host may hold colons; only a ':' right after ']' starts a port.
  if (authority.starts_with("[")) {
    auto close = authority.find(']');
    if (close == std::string_view::npos) return bad("unclosed IPv6 address");
    u.host = std::string(authority.substr(1, close - 1));
    std::string_view after = authority.substr(close + 1);
    if (!after.empty()) {
      if (after.front() != ':') return bad("bad host");
      portText = after.substr(1);
      if (portText.empty()) return bad("bad port");
    }
  } else {
    // Without brackets the last ':' starts the port: "h:8080" gives host h and port 8080, and "h:"
    // is rejected.
    auto colon = authority.rfind(':');
    if (colon != std::string_view::npos) {
      portText = authority.substr(colon + 1);
      authority = authority.substr(0, colon);
      if (portText.empty()) return bad("bad port");
    }
    u.host = std::string(authority);
  }
  if (u.host.empty()) return bad("missing host");
  if (!portText.empty()) {
    // More than five digits is refused before the arithmetic, so p cannot overflow; "0" and
    // "65536" fail the range check.
    if (portText.size() > 5) return bad("bad port");
    int p = 0;
    for (char c : portText) {
      if (c < '0' || c > '9') return bad("bad port");
      p = p * 10 + (c - '0');
    }
    if (p < 1 || p > 65535) return bad("bad port");
    u.port = p;
  }

  // The fragment is cut first, so a '?' after '#' belongs to the fragment and not the query.
  if (auto hash = rest.find('#'); hash != std::string_view::npos) {
    u.fragment = std::string(rest.substr(hash + 1));
    rest = rest.substr(0, hash);
  }
  if (auto q = rest.find('?'); q != std::string_view::npos) {
    u.query = std::string(rest.substr(q + 1));
    rest = rest.substr(0, q);
  }
  // The path keeps its escapes as written and is empty when the URL has none.
  u.path = std::string(rest);
  return u;
}

std::string basicAuth(std::string_view user, std::string_view password) {
  std::string plain = std::string(user) + ":" + std::string(password);
  // EVP_EncodeBlock writes padded base64 and a NUL, hence the extra byte, and its count leaves the
  // NUL out; "u:p" needs 4 characters plus 1.
  std::string encoded(4 * ((plain.size() + 2) / 3) + 1, '\0');
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(encoded.data()),
                          reinterpret_cast<const unsigned char*>(plain.data()), static_cast<int>(plain.size()));
  encoded.resize(static_cast<std::size_t>(n));
  return "Basic " + encoded;
}

std::optional<BasicCredentials> parseBasicAuth(std::string_view headerValue) {
  constexpr std::string_view prefix = "Basic ";
  // The scheme word matches case-insensitively, and exactly one space must follow it, since any
  // further blank fails the alphabet check below.
  if (headerValue.size() < prefix.size() || !equalFold(headerValue.substr(0, prefix.size()), prefix)) {
    return std::nullopt;
  }
  std::string_view b64 = headerValue.substr(prefix.size());
  // Standard alphabet, padded; EVP_DecodeBlock alone would also take blanks and bad padding.
  if (b64.size() % 4 != 0) return std::nullopt;
  size_t pad = 0;
  for (size_t i = 0; i < b64.size(); ++i) {
    char c = b64[i];
    bool alnum = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/';
    // '=' is allowed only in the last two positions, and once padding starts nothing but '=' may
    // follow; "QQ==" passes, "Q=Q=" does not.
    if (c == '=' && i + 2 >= b64.size()) {
      ++pad;
    } else if (!alnum || pad > 0) {
      return std::nullopt;
    }
  }
  std::string plain(b64.size() / 4 * 3 + 1, '\0');
  int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(plain.data()),
                          reinterpret_cast<const unsigned char*>(b64.data()), static_cast<int>(b64.size()));
  // EVP_DecodeBlock counts padding as decoded zero bytes, so the pad count comes off its length:
  // "QQ==" yields 3, kept as 1.
  if (n < 0 || static_cast<size_t>(n) < pad) return std::nullopt;
  plain.resize(static_cast<size_t>(n) - pad);
  // The first colon splits user from password, so a password may hold colons but a user name
  // cannot; text without a colon is refused.
  size_t colon = plain.find(':');
  if (colon == std::string::npos) return std::nullopt;
  return BasicCredentials{plain.substr(0, colon), plain.substr(colon + 1)};
}

}  // namespace brisko::http
