// workflow_dispatch through the GitHub REST API: the repository and token of the current
// folder, and a small client for the four requests the trigger command makes.
//
// The token is sent only to the API's origin (settings::githubApiURL()): redirects are
// followed only within it. Every request is bounded by BRISKO_TRIGGER_TIMEOUT (15s).
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/git.h"
#include "base/http.h"

namespace brisko::trigger {

// One workflow of a repository.
struct workflow {
  int64_t ID = 0;
  std::string Name;
  std::string Path;
  std::string State;
};

// One run of a workflow.
struct workflowRun {
  int64_t ID = 0;
  int64_t RunNumber = 0;
  std::string HTMLURL;
  std::string Status;
  std::string Conclusion;
  std::string Event;  // what started it: "workflow_dispatch", "push", ...
};

class triggerClient {
 public:
  triggerClient(std::string token, std::string base, std::chrono::milliseconds timeout);

  Result<std::vector<workflow>> listWorkflows(const std::string& owner, const std::string& repo) const;
  // Fires a workflow_dispatch event for the workflow (file name or id) on ref; the
  // inputs are sent only when there are some.
  Status dispatch(const std::string& owner, const std::string& repo, const std::string& workflowName,
                  const std::string& ref, const std::map<std::string, std::string>& inputs) const;
  // The workflow's latest runs started by workflow_dispatch, as GitHub lists them.
  Result<std::vector<workflowRun>> listDispatchRuns(const std::string& owner, const std::string& repo,
                                                    const std::string& workflowName) const;
  Result<workflowRun> getRun(const std::string& owner, const std::string& repo, int64_t id) const;

  // One request with the API's headers; the answer's body. A status of 400 or more is
  // "github <status>: <body>".
  Result<std::string> send(const std::string& method, const std::string& path, const std::string& body) const;

 private:
  http::Client http_;
  std::string token_;
  std::string base_;
};

// The GitHub repository of the origin remote: "git remote get-url origin: <how git
// ended>" when there is none, "could not parse GitHub remote: <output>" when it is not
// on GitHub.
Result<git::GitHubRepo> detectRepo();

// The first of: GITHUB_TOKEN (trimmed), what `gh auth token` prints, the "github_token"
// of ~/.config/brisko/credentials.json; an error naming all three when none has one.
Result<std::string> detectToken();

// The repository, then the token, then the client on settings::githubApiURL().
struct Target {
  git::GitHubRepo repo;
  triggerClient client;
};
Result<Target> newTriggerClient();

// Waits, each a setting (duration text):
std::chrono::milliseconds requestTimeout();  // BRISKO_TRIGGER_TIMEOUT, 15s per request
std::chrono::milliseconds lookupWait();      // BRISKO_TRIGGER_LOOKUP_WAIT, 1.5s between run lookups
std::chrono::milliseconds pollInterval();    // BRISKO_TRIGGER_POLL_INTERVAL, 5s between polls of a watched run

}  // namespace brisko::trigger
