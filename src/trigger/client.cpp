/*
 * Starts GitHub Actions workflows and follows their runs through the REST API. newTriggerClient
 * finds the repository from the origin remote and a token from the environment, the gh tool or a
 * credentials file, then builds a triggerClient. Every call goes through send, which adds the
 * bearer and API headers and turns a status of 400 or more into an error. Answers are parsed as
 * JSON objects, lists are taken with listUnder, and each item is decoded with readers for which
 * absent or null means zero and a wrong type is an error.
 */
#include "trigger/client.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/fs.h"
#include "base/gh.h"
#include "base/json.h"
#include "base/paths.h"
#include "base/settings.h"
#include "base/strings.h"

namespace brisko::trigger {

namespace {

// Answers hold a page of runs or workflows; anything far larger is not GitHub's.
constexpr size_t kMaxAnswer = 16 << 20;

// Owner and repo are escaped, so a "/" or "?" in either cannot change the request path.
std::string repoPath(const std::string& owner, const std::string& repo) {
  return "/repos/" + http::pathEscape(owner) + "/" + http::pathEscape(repo);
}

// Readers of one member of an answer's object: absent and null read as zero values, a
// value of another type is an error, as a typed decoder would have it.
Status readText(const nlohmann::json& obj, const char* key, std::string& out) {
  auto it = obj.find(key);
  if (it == obj.end() || it->is_null()) return {};
  if (!it->is_string()) return fail(fmt::format("github: unexpected answer: \"{}\" is not a string", key));
  out = it->get<std::string>();
  return {};
}

// Only JSON integers are accepted; 1.0 under "id" is an error.
Status readInt(const nlohmann::json& obj, const char* key, int64_t& out) {
  auto it = obj.find(key);
  if (it == obj.end() || it->is_null()) return {};
  if (!it->is_number_integer()) return fail(fmt::format("github: unexpected answer: \"{}\" is not an integer", key));
  out = it->get<int64_t>();
  return {};
}

// An array or scalar answer is refused, so the readers below always get an object.
Result<nlohmann::json> parseObject(const std::string& body) {
  auto j = json::parse(body);
  if (!j) return fail(j.error());
  if (!j->is_object()) return fail("github: unexpected answer: not a JSON object");
  return std::move(*j);
}

Result<workflowRun> decodeRun(const nlohmann::json& obj) {
  if (!obj.is_object()) return fail("github: unexpected answer: a run is not an object");
  workflowRun r;
  // All six reads run before the loop checks them, and the error reported is the first failing one
  // in this order.
  for (Status st : {readInt(obj, "id", r.ID), readInt(obj, "run_number", r.RunNumber),
                    readText(obj, "html_url", r.HTMLURL), readText(obj, "status", r.Status),
                    readText(obj, "conclusion", r.Conclusion), readText(obj, "event", r.Event)}) {
    if (!st) return fail(st.error());
  }
  return r;
}

// The array under key, or an empty one when absent.
Result<nlohmann::json> listUnder(const nlohmann::json& obj, const char* key) {
  auto it = obj.find(key);
  if (it == obj.end() || it->is_null()) return nlohmann::json::array();
  if (!it->is_array()) return fail(fmt::format("github: unexpected answer: \"{}\" is not a list", key));
  return *it;
}

// Any failure gives "": no home folder, a missing file, bad JSON, or a missing or non-string key.
// detectToken then treats the file as having no token.
std::string credentialsToken() {
  auto home = fs::homeDir();
  if (!home) return "";
  auto text = fs::readFile(*home + "/.config/brisko/credentials.json");
  if (!text) return "";
  auto j = json::parse(*text);
  if (!j || !j->is_object()) return "";
  auto it = j->find("github_token");
  if (it == j->end() || !it->is_string()) return "";
  return std::string(trimSpace(it->get_ref<const std::string&>()));
}

}  // namespace

std::chrono::milliseconds requestTimeout() {
  return settings::durationSetting("BRISKO_TRIGGER_TIMEOUT", std::chrono::seconds(15));
}
std::chrono::milliseconds lookupWait() {
  return settings::durationSetting("BRISKO_TRIGGER_LOOKUP_WAIT", std::chrono::milliseconds(1500));
}
std::chrono::milliseconds pollInterval() {
  return settings::durationSetting("BRISKO_TRIGGER_POLL_INTERVAL", std::chrono::seconds(5));
}

// Bodies are capped at kMaxAnswer, 16 << 20 bytes, which is 16 MiB.
triggerClient::triggerClient(std::string token, std::string base, std::chrono::milliseconds timeout)
    : http_(http::Options{.timeout = timeout, .maxBody = kMaxAnswer, .sameOriginRedirects = true}),
      token_(std::move(token)),
      base_(std::move(base)) {}

Result<std::string> triggerClient::send(const std::string& method, const std::string& path,
                                        const std::string& body) const {
  http::Request req;
  req.method = method;
  req.url = base_ + path;
  req.headers = {{"Authorization", "Bearer " + token_},
                 {"Accept", "application/vnd.github+json"},
                 {"X-GitHub-Api-Version", "2022-11-28"}};
  // A Content-Type and a body are sent only when there is a body, so GET requests carry neither.
  if (!body.empty()) {
    req.headers.emplace_back("Content-Type", "application/json");
    req.body = body;
  }
  auto resp = http_.send(req);
  if (!resp) return fail(resp.error());
  // The error holds the status and the trimmed body, for example "github 404: {...}".
  if (resp->status >= 400) return fail(fmt::format("github {}: {}", resp->status, trimSpace(resp->body)));
  return std::move(resp->body);
}

namespace {

// The list under key in the object that GET path answers.
Result<nlohmann::json> fetchList(const triggerClient& client, const std::string& path, const char* key) {
  auto body = client.send("GET", path, "");
  if (!body) return fail(body.error());
  auto obj = parseObject(*body);
  if (!obj) return fail(obj.error());
  return listUnder(*obj, key);
}

}  // namespace

Result<std::vector<workflow>> triggerClient::listWorkflows(const std::string& owner, const std::string& repo) const {
  auto items = fetchList(*this, repoPath(owner, repo) + "/actions/workflows", "workflows");
  if (!items) return fail(items.error());
  std::vector<workflow> out;
  for (const auto& item : *items) {
    if (!item.is_object()) return fail("github: unexpected answer: a workflow is not an object");
    workflow w;
    for (Status st : {readInt(item, "id", w.ID), readText(item, "name", w.Name), readText(item, "path", w.Path),
                      readText(item, "state", w.State)}) {
      if (!st) return fail(st.error());
    }
    out.push_back(std::move(w));
  }
  return out;
}

Status triggerClient::dispatch(const std::string& owner, const std::string& repo, const std::string& workflowName,
                               const std::string& ref, const std::map<std::string, std::string>& inputs) const {
  nlohmann::json body = {{"ref", ref}};
  // inputs is omitted when empty, so ref "main" with no inputs sends {"ref":"main"}. The answer
  // body is discarded.
  if (!inputs.empty()) body["inputs"] = inputs;
  auto r = send("POST", repoPath(owner, repo) + "/actions/workflows/" + http::pathEscape(workflowName) + "/dispatches",
                json::dump(body));
  if (!r) return fail(r.error());
  return {};
}

Result<std::vector<workflowRun>> triggerClient::listDispatchRuns(const std::string& owner, const std::string& repo,
                                                                 const std::string& workflowName) const {
  // Only the first page is read: up to 20 runs that were started by workflow_dispatch.
  auto items = fetchList(*this,
                         repoPath(owner, repo) + "/actions/workflows/" + http::pathEscape(workflowName) +
                             "/runs?event=workflow_dispatch&per_page=20",
                         "workflow_runs");
  if (!items) return fail(items.error());
  std::vector<workflowRun> out;
  for (const auto& item : *items) {
    auto run = decodeRun(item);
    if (!run) return fail(run.error());
    out.push_back(std::move(*run));
  }
  return out;
}

Result<workflowRun> triggerClient::getRun(const std::string& owner, const std::string& repo, int64_t id) const {
  auto body = send("GET", repoPath(owner, repo) + "/actions/runs/" + std::to_string(id), "");
  if (!body) return fail(body.error());
  auto obj = parseObject(*body);
  if (!obj) return fail(obj.error());
  return decodeRun(*obj);
}

Result<git::GitHubRepo> detectRepo() {
  auto out = git::gitOutput({"remote", "get-url", "origin"});
  if (!out) return fail(Error::wrap("git remote get-url origin", out.error()));
  auto repo = git::parseGitHubRemote(trimSpace(*out));
  if (!repo) {
    // The remote as git printed it, but not a token in the user part of an address.
    std::string remote = *out;
    if (auto url = http::parseUrl(trimSpace(remote)); url && !url->userinfo.empty()) remote = url->shown() + "\n";
    return fail("could not parse GitHub remote: " + remote);
  }
  return *repo;
}

Result<std::string> detectToken() {
  // Tried in order: GITHUB_TOKEN (trimmed, ignored when blank), then the gh tool, then the
  // credentials file. The first token found wins.
  if (std::string token(trimSpace(settings::env("GITHUB_TOKEN"))); !token.empty()) return token;
  if (auto token = gh::authToken()) return *token;
  if (std::string token = credentialsToken(); !token.empty()) return token;
  return fail("no GitHub token found (set GITHUB_TOKEN, run `gh auth login`, or save ~/.config/brisko/credentials.json)");
}

Result<Target> newTriggerClient() {
  // The repository is detected first, so a remote error is reported even when no token exists.
  auto repo = detectRepo();
  if (!repo) return fail(repo.error());
  auto token = detectToken();
  if (!token) return fail(token.error());
  return Target{*repo, triggerClient(*token, settings::githubApiURL(), requestTimeout())};
}

}  // namespace brisko::trigger
