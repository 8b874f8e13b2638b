// Small rules of the model and the writer.
#include <algorithm>
#include <string>

#include "base/gotext.h"
#include "config/config.h"

namespace brisko::config {

using namespace std::chrono_literals;

bool Pipeline::HasStages() const { return !Stages.empty(); }

// True when the pipeline has top-level checks or at least one stage holds a check; a pipeline
// whose stages all have empty check lists gives false.
bool Pipeline::HasChecks() const {
  return !Checks.empty() || std::ranges::any_of(Stages, [](const Stage& s) { return !s.Checks.empty(); });
}

// Empty text, text the parser rejects, and a parsed value of zero or below all give nothing, so
// "90s" yields ninety seconds but "0s" yields no value.
std::optional<std::chrono::nanoseconds> PositiveDuration(std::string_view text) {
  if (text.empty()) return std::nullopt;
  auto d = gotext::parseDuration(text);
  if (d && *d > 0ns) return *d;
  return std::nullopt;
}

// Any text PositiveDuration turns down falls back to kDefaultTimeout, so a blank or bad timeout
// still gives a usable limit.
std::chrono::nanoseconds ParseTimeout(std::string_view text) { return PositiveDuration(text).value_or(kDefaultTimeout); }

// Same fallback as ParseTimeout, with five seconds as the default interval.
std::chrono::nanoseconds VerifyConfig::IntervalDuration() const { return PositiveDuration(Interval).value_or(5s); }

// Retries of zero or below still mean one attempt, so a verify always runs at least once.
int64_t VerifyConfig::RetryCount() const { return Retries > 0 ? Retries : 1; }

// An empty list allows every branch, "*" matches any branch, and other entries need an exact
// match: {"main"} with branch "main-2" gives false.
bool ShouldRunStage(const std::vector<std::string>& onlyOn, std::string_view branch) {
  if (onlyOn.empty()) return true;
  return std::any_of(onlyOn.begin(), onlyOn.end(), [&](const std::string& e) { return e == branch || e == "*"; });
}

// ---- writer ----

namespace {

using yaml::Node;

// Empty values are left out unless always is set, which keeps required keys such as a stage name
// present even when blank.
void putText(Node& m, std::string_view key, const std::string& v, bool always = false) {
  if (always || !v.empty()) m.add(key, Node::str(v));
}

Node textList(const std::vector<std::string>& items) {
  Node s = Node::seq();
  for (const std::string& i : items) s.push(Node::str(i));
  return s;
}

void putList(Node& m, std::string_view key, const std::vector<std::string>& v) {
  if (!v.empty()) m.add(key, textList(v));
}

// The pairs come from a std::map, so env keys are written in sorted order.
void putMap(Node& m, std::string_view key, const std::map<std::string, std::string>& v) {
  if (v.empty()) return;
  Node t = Node::map();
  for (const auto& [k, val] : v) t.add(Node::str(k), Node::str(val));
  m.add(key, std::move(t));
}

// Only true is written; a false flag leaves the key out.
void putBool(Node& m, std::string_view key, bool v) {
  if (v) m.add(key, Node::plain("true"));
}

// Only a nonzero count is written; zero leaves the key out.
void putInt(Node& m, std::string_view key, int64_t v) {
  if (v != 0) m.add(key, Node::plain(std::to_string(v)));
}

}  // namespace

Node ToNode(const Check& c) {
  Node m = Node::map();
  putText(m, "name", c.Name);
  putText(m, "run", c.Run);
  putText(m, "docker", c.Docker);
  putInt(m, "line-limit", c.Limit);
  putText(m, "on_fail", c.OnFail);
  putInt(m, "retry", c.Retry);
  putText(m, "if", c.If);
  putBool(m, "allow_failure", c.AllowFailure);
  return m;
}

namespace {

Node checkList(const std::vector<Check>& checks) {
  Node s = Node::seq();
  for (const Check& c : checks) s.push(ToNode(c));
  return s;
}

}  // namespace

Node ToNode(const Stage& s) {
  Node m = Node::map();
  putText(m, "name", s.Name, true);
  putText(m, "dir", s.Dir);
  // Unlike the other stage keys, checks is written even when the list is empty.
  m.add("checks", checkList(s.Checks));
  putList(m, "depends_on", s.DependsOn);
  putList(m, "only_on", s.OnlyOn);
  putBool(m, "parallel", s.Parallel);
  putMap(m, "env", s.Env);
  putBool(m, "on_success", s.OnSuccess);
  putList(m, "on_failure", s.OnFailure);
  putInt(m, "retry", s.Retry);
  putText(m, "retry_until", s.RetryUntil);
  putText(m, "timeout", s.Timeout);
  putBool(m, "approve", s.Approve);
  return m;
}

Node ToNode(const DeployTarget& d) {
  Node m = Node::map();
  putText(m, "name", d.Name);
  // One trigger as a text, several as a list. A lone empty trigger stays a list, because
  // an empty text reads back as no trigger at all.
  std::vector<std::string> triggers = d.Triggers;
  // The single Trigger field is used only when the Triggers list is empty.
  if (triggers.empty() && !d.Trigger.empty()) triggers.push_back(d.Trigger);
  // {"push"} is written as trigger: push, {""} as a one-item list, and {"a","b"} as a two-item
  // list.
  if (triggers.size() == 1 && !triggers.front().empty()) {
    m.add("trigger", Node::str(triggers.front()));
  } else if (!triggers.empty()) {
    m.add("trigger", textList(triggers));
  }
  putText(m, "runner", d.Runner);
  putText(m, "run", d.Run);
  putText(m, "path", d.Path);
  putList(m, "only_on", d.OnlyOn);
  putList(m, "depends_on", d.DependsOn);
  putMap(m, "env", d.Env);
  putBool(m, "approve", d.Approve);
  putText(m, "timeout", d.Timeout);
  // A present verify block is always written, with url kept even when empty.
  if (d.Verify) {
    const VerifyConfig& v = *d.Verify;
    Node vm = Node::map();
    putText(vm, "url", v.URL, true);
    putText(vm, "expect", v.Expect);
    putInt(vm, "retries", v.Retries);
    putText(vm, "interval", v.Interval);
    m.add("verify", std::move(vm));
  }
  return m;
}

Node ToNode(const Pipeline& p) {
  Node m = Node::map();
  // The on list is written even when empty.
  m.add("on", textList(p.On));
  putText(m, "workspace", p.Workspace);
  if (!p.Stages.empty()) {
    Node s = Node::seq();
    for (const Stage& st : p.Stages) s.push(ToNode(st));
    m.add("stages", std::move(s));
  }
  if (!p.Checks.empty()) m.add("checks", checkList(p.Checks));
  if (!p.Deploys.empty()) {
    Node s = Node::seq();
    for (const DeployTarget& d : p.Deploys) s.push(ToNode(d));
    m.add("deploy", std::move(s));
  }
  if (!p.Artifacts.empty()) {
    Node s = Node::seq();
    for (const ArtifactSpec& a : p.Artifacts) {
      Node am = Node::map();
      putText(am, "name", a.Name, true);
      putText(am, "path", a.Path, true);
      putText(am, "retention", a.Retention);
      putText(am, "publish_event", a.PublishEvent);
      // PinToSHA is optional: unset leaves the key out, while a set false is written as false,
      // unlike putBool, which drops false.
      if (a.PinToSHA) am.add("pin_to_sha", Node::plain(*a.PinToSHA ? "true" : "false"));
      s.push(std::move(am));
    }
    m.add("artifacts", std::move(s));
  }
  if (p.Notify) {
    const NotifyConfig& n = *p.Notify;
    Node nm = Node::map();
    putText(nm, "slack", n.Slack);
    putText(nm, "discord", n.Discord);
    putText(nm, "email", n.Email);
    putText(nm, "telegram", n.Telegram);
    putText(nm, "webhook", n.Webhook);
    m.add("notify", std::move(nm));
  }
  return m;
}

// Builds the whole node tree from the pipeline first, then emits it as YAML in one pass.
std::string Marshal(const Pipeline& p) { return yaml::emit(ToNode(p)); }

}  // namespace brisko::config
