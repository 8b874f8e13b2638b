// Routing and answering webhook requests, and the queue of accepted events.
#include <algorithm>
#include <array>
#include <utility>

#include "base/log.h"
#include "base/settings.h"
#include "base/strings.h"
#include "server/server.h"

namespace brisko::server {

namespace {

struct Route {
  std::string_view path;
  std::string_view name;
};
// route compares the path exactly against these, after any query string is removed.
constexpr std::array<Route, 5> kRoutes = {{
    {"/webhook/github", "github"},
    {"/webhook/gitlab", "gitlab"},
    {"/webhook/bitbucket", "bitbucket"},
    {"/webhook/circleci", "circleci"},
    {"/webhook/azure", "azure"},
}};

// JSON answers carry no content type of their own.
Response json(std::string body) { return {200, "", std::move(body)}; }

// A payload or error text as it may appear in the log: control characters made visible,
// and no longer than a log line should be.
std::string loggable(std::string_view s) {
  constexpr size_t kMax = 256;
  std::string_view cut = utf8Prefix(s, kMax);
  std::string out = escapeControls(cut);
  // "..." is appended only when the cut dropped part of the text.
  if (cut.size() < s.size()) out += "...";
  return out;
}

bool sameEvent(const Job& a, const Job& b) {
  // Branch and action are not compared, so a second delivery for the same route, repo, commit and
  // PR number counts as the same event.
  return a.route == b.route && a.event.Repo == b.event.Repo && a.event.SHA == b.event.SHA &&
         a.event.PRNumber == b.event.PRNumber;
}

}  // namespace

Limits Limits::fromEnvironment() {
  Limits l;
  // Each setting is given its current value as the fallback, so an unset variable leaves the
  // default unchanged.
  l.readTimeout = settings::durationSetting("BRISKO_AGENT_READ_TIMEOUT", l.readTimeout);
  l.writeTimeout = settings::durationSetting("BRISKO_AGENT_WRITE_TIMEOUT", l.writeTimeout);
  l.runTimeout = settings::durationSetting("BRISKO_AGENT_RUN_TIMEOUT", l.runTimeout);
  l.headerTimeout = settings::durationSetting("BRISKO_AGENT_HEADER_TIMEOUT", l.headerTimeout);
  l.bodyTimeout = settings::durationSetting("BRISKO_AGENT_BODY_TIMEOUT", l.bodyTimeout);
  l.sendGrace = settings::durationSetting("BRISKO_AGENT_SEND_GRACE", l.sendGrace);
  l.maxPerPeer = settings::sizeSetting("BRISKO_AGENT_MAX_PER_PEER", l.maxPerPeer);
  l.bodyBudget = settings::sizeSetting("BRISKO_AGENT_BODY_BUDGET", l.bodyBudget);
  return l;
}

std::string listenAddress() {
  std::string a = settings::env("BRISKO_AGENT_LISTEN");
  return a.empty() ? std::string(kDefaultListen) : a;
}

// ---- queue ----

EventQueue::Push EventQueue::push(Job job) {
  std::lock_guard lk(mu_);
  // The order of checks matters: a closed queue refuses everything, and a duplicate is reported as
  // Merged even when the queue is full; a merged job is dropped, not added.
  if (closed_) return Push::Closed;
  if (std::any_of(jobs_.begin(), jobs_.end(), [&](const Job& w) { return sameEvent(w, job); })) return Push::Merged;
  if (jobs_.size() >= capacity_) return Push::Full;
  jobs_.push_back(std::move(job));
  // Wakes one pop that is waiting.
  cv_.notify_one();
  return Push::Queued;
}

std::optional<Job> EventQueue::pop() {
  std::unique_lock lk(mu_);
  // The predicate guards against spurious wakeups. Once the queue is closed, pop returns nothing
  // even if jobs are still waiting.
  cv_.wait(lk, [&] { return closed_ || !jobs_.empty(); });
  if (closed_) return std::nullopt;
  Job j = std::move(jobs_.front());
  jobs_.pop_front();
  return j;
}

void EventQueue::close() {
  std::lock_guard lk(mu_);
  closed_ = true;
  cv_.notify_all();
}

std::size_t EventQueue::waiting() const {
  std::lock_guard lk(mu_);
  return jobs_.size();
}

// ---- server ----

Server::Server(std::string repoRoot, Limits limits)
    : repoRoot_(std::move(repoRoot)), limits_(limits), queue_(limits.maxWaiting) {}

Server::~Server() { StopWorker(); }

void Server::RegisterProvider(const std::string& route, std::shared_ptr<const platform::Provider> provider) {
  // Registering a route again replaces its provider.
  providers_[route] = std::move(provider);
}

std::expected<std::pair<std::string, std::shared_ptr<const platform::Provider>>, Response> Server::route(
    std::string_view target) const {
  // The query string is removed first: "/webhook/github?x=1" is routed as "/webhook/github".
  std::string_view path = target.substr(0, target.find('?'));
  // Answered before any provider lookup, so it works even with no providers registered.
  if (path == "/health") return std::unexpected(json(R"({"status":"ok"})"));
  auto known = std::find_if(kRoutes.begin(), kRoutes.end(), [&](const Route& r) { return r.path == path; });
  if (known == kRoutes.end()) return std::unexpected(text(404, "404 page not found"));
  std::string name(known->name);
  auto it = providers_.find(name);
  // A known path whose provider was never registered gets 404 too, with its own text.
  if (it == providers_.end()) return std::unexpected(text(404, "provider not configured"));
  return std::pair{std::move(name), it->second};
}

namespace {

Response refused(const std::string& name, const Error& err) {
  // The log gets the escaped, shortened message, while the 401 body carries the message as it is.
  log::print("[{}] parse error: {}", name, loggable(err.message()));
  return text(401, err.message());
}

}  // namespace

std::optional<Response> Server::AnswerBeforeBody(const platform::Request& req) {
  auto found = route(req.Target);
  // The health answer and the 404 answers come back here as ready responses.
  if (!found) return std::move(found.error());
  // A header check that fails is answered with 401 before the body is read; nullopt means the body
  // should be read.
  if (auto st = found->second->VerifyHeaders(req); !st) return refused(found->first, st.error());
  return std::nullopt;
}

Response Server::Handle(const platform::Request& req) {
  auto found = route(req.Target);
  if (!found) return std::move(found.error());
  const auto& [name, provider] = *found;

  auto event = provider->ParseWebhook(req);
  if (!event) return refused(name, event.error());
  // One spelling of a commit, git's: the worktree check and the queue compare it as text.
  event->SHA = lower(event->SHA);
  const platform::Event& ev = *event;
  log::print("[{}] {} {}@{} by {}", name, loggable(ev.Action), loggable(ev.Repo), loggable(ev.Branch),
             loggable(ev.Sender));

  // Pings, other kinds of delivery and deleted branches name no commit to test.
  if (!platform::HasCommit(ev)) return json(R"({"accepted":false})");
  if (auto st = platform::CheckEvent(ev); !st) {
    log::print("[{}] {}", name, st.error().message());
    return text(400, st.error().message());
  }
  // Merged and Queued both answer {"accepted":true}.
  switch (queue_.push(Job{name, provider, ev})) {
    case EventQueue::Push::Full:
      // Logs the configured limit, not a count taken from the queue.
      log::print("[{}] queue full: {} events waiting", name, limits_.maxWaiting);
      return text(503, "queue full");
    case EventQueue::Push::Closed:
      return text(503, "shutting down");
    case EventQueue::Push::Merged:
    case EventQueue::Push::Queued:
      break;
  }
  return json(R"({"accepted":true})");
}

}  // namespace brisko::server
