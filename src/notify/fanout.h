// The notifications of a finished run: the event, one notifier per configured service,
// and the fan-out that sends to all of them at once.
#pragma once

#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "base/gotext.h"
#include "config/config.h"
#include "notify/notify.h"

namespace brisko::notify {

// The event of a finished run: origin repository, branch of dir, "passed"/"failed",
// the elapsed time at full precision, no run URL.
NotifyEvent buildRunEvent(bool passed, std::chrono::nanoseconds elapsed, const std::string& dir, std::string previewURL,
                          std::vector<CheckResult> checks);

// The event of a detected run (a runner::Run: Passed, Elapsed, Results with Check,
// Passed and Duration): one check entry per result, output left out.
template <class Run>
NotifyEvent buildNotifyEvent(const Run& run, const std::string& dir) {
  std::vector<CheckResult> checks;
  for (const auto& r : run.Results) {
    checks.push_back({r.Check, r.Passed ? "passed" : "failed",
                      gotext::formatDuration(std::chrono::duration_cast<std::chrono::nanoseconds>(r.Duration)), ""});
  }
  return buildRunEvent(run.Passed, std::chrono::duration_cast<std::chrono::nanoseconds>(run.Elapsed), dir, "",
                       std::move(checks));
}

// One notifier per non-empty setting, keyed "slack", "discord", "telegram", "webhook".
// "telegram" is "<bot token>:<chat id>" split at the last ":" (the token holds one
// itself); a value without ":" gives no notifier. Email has no notifier.
std::map<std::string, std::unique_ptr<Notifier>> buildNotifiers(const config::NotifyConfig& cfg);

// Sends the event to every notifier at once, one thread each, and waits for all of them.
// A failure is one "[notify] <key>: <error>" log line; each request is bounded by the
// notifiers' own time-out. False when cfg configures no notifier (nothing was sent).
bool dispatchNotifications(const config::NotifyConfig& cfg, const NotifyEvent& event);

}  // namespace brisko::notify
