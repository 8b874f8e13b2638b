// The webhook agent server: Git hosts post webhooks to it; each delivery its provider
// accepts becomes an event that one worker runs, in arrival order, on a detached worktree
// of the event's own commit (its workflows through act, else the detected checks),
// reporting "brisko/ci", per-job statuses and a pull-request comment back to the host.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "base/context_fwd.h"
#include "base/error.h"
#include "platform/platform.h"

namespace brisko::server {

// Limits and waits; those in the table are settings, the others fixed below:
//
//   variable                     default    what
//   BRISKO_AGENT_READ_TIMEOUT    30s        a whole request, from accept or the previous answer
//   BRISKO_AGENT_HEADER_TIMEOUT  10s        its request line and headers (at most the read time-
//                                           out); also the longest a body may stop arriving
//   BRISKO_AGENT_BODY_TIMEOUT    10s        a body, from the end of its header (a Git host
//                                           sends it at once)
//   BRISKO_AGENT_SEND_GRACE      1s         how long a request may take before its connection
//                                           can count as slow (see below)
//   BRISKO_AGENT_WRITE_TIMEOUT   30s        writing one answer
//   BRISKO_AGENT_RUN_TIMEOUT     1h         one event's checks, then "failure" (the fetch and
//                                           the checkout of its commit have as long again, at
//                                           least ten minutes)
//   BRISKO_AGENT_MAX_PER_PEER    32         connections from one address still sending a
//                                           request (a tailscale-proxied agent sees every
//                                           delivery from 127.0.0.1)
//   BRISKO_AGENT_BODY_BUDGET     134217728  bytes request bodies hold at once, all connections
//                                           together (128 MiB), half of it from one address;
//                                           a body that does not fit gets 503 "server busy"
//
// Bodies are charged in blocks of what arrived, never by the length they announce. Where a
// budget is full, bodies that have taken no block since a new body's header arrived give
// way to it, the least recent first (a signature is checked only once its body is whole,
// so held bodies never keep out a delivery); a body past its cap (bodyCap) makes no room
// and gets 503. A request whose target or headers decide its answer (/health, an unknown
// route, a missing signature, Azure's credentials) is answered before its body is read. A connection whose request has arrived, or is being answered,
// is never closed to make room, unless its client has not taken the answer for the send
// grace: such a connection is read no more, counts toward its address's cap and is the
// first to give way. One still sending is ranked by its pace (bytes per second of its
// request so far; an idle keep-alive connection is slowest). A new connection is never
// turned away for its address's cap: over the cap, the slowest of that address's
// connections that have had the send grace give way (so a burst whose requests are
// arriving is answered whole). At the cap on connections the slowest of all gives way at
// once; when none can, new connections wait in the backlog. Each such close is logged
// once. Trailer fields are read within the header byte cap and dropped. An exception while
// serving one connection closes that connection, with one log line, and serving goes on.
struct Limits {
  std::chrono::milliseconds readTimeout{std::chrono::seconds(30)};
  std::chrono::milliseconds headerTimeout{std::chrono::seconds(10)};
  std::chrono::milliseconds bodyTimeout{std::chrono::seconds(10)};
  std::chrono::milliseconds sendGrace{std::chrono::seconds(1)};
  std::chrono::milliseconds writeTimeout{std::chrono::seconds(30)};
  std::chrono::milliseconds runTimeout{std::chrono::hours(1)};
  // After an answer that leaves part of a request unread: how long what the client still
  // sends is read and dropped before closing, so the close does not reset the answer away.
  std::chrono::milliseconds lingerTimeout{std::chrono::seconds(2)};
  std::size_t maxBody = std::size_t{25} << 20;        // 25 MiB: larger bodies get 413
  std::size_t bodyBudget = std::size_t{128} << 20;    // all bodies being read at once
  std::size_t maxHeaderBytes = 64 * 1024;             // request line, headers or trailers: 431
  std::size_t maxHeaderFields = 100;                  // more header fields get 431
  std::size_t maxConnections = 256;                   // open at once, from all addresses
  std::size_t maxPerPeer = 32;
  std::size_t maxWaiting = 32;                        // events waiting for the worker; more get 503

  // What the bodies from one address may hold: no one address takes the whole budget.
  std::size_t peerBodyBudget() const { return bodyBudget / 2; }
  // What one body may hold once the budget is full: no few bodies take an address's share.
  std::size_t bodyCap() const { return bodyBudget / 8; }

  static Limits fromEnvironment();
};

// The listening address: BRISKO_AGENT_LISTEN, default "0.0.0.0:8484".
inline constexpr std::string_view kDefaultListen = "0.0.0.0:8484";
std::string listenAddress();

// One answer of the HTTP handler. An empty content type sends none.
struct Response {
  int status = 200;
  std::string contentType;
  std::string body;
};

// A plain-text answer: the message and a line feed.
Response text(int status, std::string_view message);

// An accepted event waiting for the worker.
struct Job {
  std::string route;
  std::shared_ptr<const platform::Provider> provider;
  platform::Event event;
};

// Events waiting for the worker, first come first served. An event equal in route,
// repository, commit and pull request to one already waiting is merged into it.
class EventQueue {
 public:
  explicit EventQueue(std::size_t capacity) : capacity_(capacity) {}

  enum class Push { Queued, Merged, Full, Closed };
  Push push(Job job);
  // Waits for the next event; nothing once closed.
  std::optional<Job> pop();
  void close();
  std::size_t waiting() const;

 private:
  const std::size_t capacity_;
  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::deque<Job> jobs_;
  bool closed_ = false;
};

// What running one event's pipeline gave.
struct Outcome {
  platform::State state;    // "success", "failure" or "error"
  std::string description;  // of the final "brisko/ci" status
  std::string summary;      // the pull-request comment
};

class Server {
 public:
  explicit Server(std::string repoRoot, Limits limits = Limits::fromEnvironment());
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Sets the provider of a route name ("github", ...); a second registration replaces the first.
  void RegisterProvider(const std::string& route, std::shared_ptr<const platform::Provider> provider);

  // Answers one request: "/health", the five webhook routes, 404 for anything else.
  // Accepted events are queued; nothing here waits for a pipeline.
  Response Handle(const platform::Request& req);
  // The answer Handle would give that the target and headers already decide, without
  // reading the body: "/health", 404s, and a provider's header check (401). Nothing when
  // the body is needed.
  std::optional<Response> AnswerBeforeBody(const platform::Request& req);

  // Starts the worker that runs queued events one at a time. onInterrupt is called (from
  // the worker) once an interrupt of this process ended a run and the run was cleaned up.
  void StartWorker(std::function<void()> onInterrupt);
  // Closes the queue and waits for the worker to finish its current event.
  void StopWorker();

  // One event, start to end: pending status, pipeline, final status, comment.
  void RunEvent(const Job& job);
  // The pipeline of one event on a worktree of its commit, a full id (RunEvent resolves an
  // abbreviated one first), fetched from origin when it is not here. Error "commit <id> not
  // found locally".
  Outcome RunPipeline(const platform::Provider& provider, const platform::Event& event);

  const Limits& limits() const { return limits_; }
  const std::string& repoRoot() const { return repoRoot_; }

 private:
  // The route name and provider of a webhook target, or what to answer without one.
  std::expected<std::pair<std::string, std::shared_ptr<const platform::Provider>>, Response> route(
      std::string_view target) const;
  // The full id of the event's abbreviated commit in the repository, fetched from origin by
  // the event's branch when it is not here. Error "commit <id> not found locally, or
  // ambiguous".
  Result<std::string> resolveShort(const platform::Event& event, const ContextPtr& ctx) const;
  Outcome dispatch(const ContextPtr& ctx, const platform::Provider& provider, const platform::Event& event,
                   const std::string& worktree);
  Outcome dispatchLegacy(const ContextPtr& ctx, const std::string& worktree);
  Outcome dispatchActions(const ContextPtr& ctx, const platform::Provider& provider, const platform::Event& event,
                          const std::string& worktree);

  const std::string repoRoot_;
  const Limits limits_;
  std::map<std::string, std::shared_ptr<const platform::Provider>, std::less<>> providers_;
  EventQueue queue_;
  std::thread worker_;
};

// The HTTP server in front of a Server. Bind with Listen, then Run until Stop.
class Listener {
 public:
  // Binds "host:port" ("0.0.0.0:8484", "127.0.0.1:0" for any free port).
  static Result<std::unique_ptr<Listener>> Listen(Server& server, const std::string& address);
  virtual ~Listener() = default;

  // The bound address as "host:port".
  virtual std::string Address() const = 0;
  // Serves until Stop; an error when serving fails.
  virtual Result<void> Run() = 0;
  // Ends Run; safe from any thread.
  virtual void Stop() = 0;
};

// ---- credentials ----

// A credential by name: the environment variable when set and not empty, else the entry
// of the same name in the project secret store of repoRoot (when there is one); "" when
// neither has it. A store that cannot be opened adds a warning and counts as empty.
using Lookup = std::function<std::string(std::string_view name)>;
Lookup credentialLookup(const std::string& repoRoot, std::vector<std::string>* warnings);

// The variables the agent reads its providers' credentials from, one row each. Code under
// test never sees any of them: an event's checks and act run get eventEnvironment().
struct Credential {
  enum class Use { WebhookSecret, WebhookUser, Api };
  std::string_view route;  // "github", ...
  std::string_view name;   // the variable (or project secret store entry)
  Use use;                 // checking deliveries, or statuses and comments
};
std::span<const Credential> credentials();

// This process's environment without any variable of credentials().
std::vector<std::pair<std::string, std::string>> eventEnvironment();

// Takes every variable of credentials() out of this process's environment, once read:
// from then on nothing the agent starts, git included, inherits one, and the text the
// process started with (what /proc/<pid>/environ shows) no longer holds their values.
// Call before any thread starts.
void forgetCredentialVariables();

// Makes this process non-dumpable, so that code an event runs, as the same user, cannot
// read its environment or memory through /proc (or attach to it). The agent does this
// before it serves; children it starts are dumpable again.
Status protectFromChildren();

// The providers whose webhook secret is set, by route name, with a warning for each
// provider left out (or unable to post), naming the variables to set.
struct ProviderSetup {
  std::vector<std::pair<std::string, std::shared_ptr<const platform::Provider>>> providers;
  std::vector<std::string> warnings;
};
ProviderSetup providersFromCredentials(const Lookup& lookup);

// Splits "host:port" ("[::1]:80" for IPv6); error "invalid listen address <text>".
Result<std::pair<std::string, int>> splitHostPort(std::string_view address);

// The answer to a request whose Transfer-Encoding fields (their values, in order) the agent
// cannot honour; nothing when it has none or exactly "chunked". Beast reads any other as
// if absent, which would leave the body on the connection to be read as the next request.
// A list whose last coding is not chunked leaves the body's length unknown (400); codings
// before chunked would have to be decoded, which the agent does not do (501).
std::optional<Response> framingRefusal(const std::vector<std::string_view>& transferEncodings);

}  // namespace brisko::server
