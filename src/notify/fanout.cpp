/*
 * Builds a NotifyEvent from a finished run, makes one notifier per configured service, and sends
 * the event to all of them on parallel threads. buildNotifiers runs again on each dispatch, so
 * every send gets fresh notifiers and clients.
 */
#include "notify/fanout.h"

#include <exception>
#include <thread>

#include "base/git.h"
#include "base/log.h"

namespace brisko::notify {

NotifyEvent buildRunEvent(bool passed, std::chrono::nanoseconds elapsed, const std::string& dir, std::string previewURL,
                          std::vector<CheckResult> checks) {
  NotifyEvent e;
  e.Repo = git::gitRemoteRepo();
  e.Branch = git::gitBranch(dir);
  e.Status = passed ? "passed" : "failed";
  e.Duration = gotext::formatDuration(elapsed);
  e.PreviewURL = std::move(previewURL);
  e.Checks = std::move(checks);
  return e;
}

std::map<std::string, std::unique_ptr<Notifier>> buildNotifiers(const config::NotifyConfig& cfg) {
  std::map<std::string, std::unique_ptr<Notifier>> out;
  if (!cfg.Slack.empty()) out["slack"] = std::make_unique<SlackNotifier>(cfg.Slack);
  if (!cfg.Discord.empty()) out["discord"] = std::make_unique<DiscordNotifier>(cfg.Discord);
  if (!cfg.Telegram.empty()) {
    // The split takes the last colon, so "a:b:42" gives the token "a:b" and the chat "42".
    auto colon = cfg.Telegram.rfind(':');
    if (colon != std::string::npos) {
      out["telegram"] =
          std::make_unique<TelegramNotifier>(cfg.Telegram.substr(0, colon), cfg.Telegram.substr(colon + 1));
    }
  }
  if (!cfg.Webhook.empty()) out["webhook"] = std::make_unique<WebhookNotifier>(cfg.Webhook);
  return out;
}

bool dispatchNotifications(const config::NotifyConfig& cfg, const NotifyEvent& event) {
  auto notifiers = buildNotifiers(cfg);
  if (notifiers.empty()) return false;
  std::vector<std::thread> tasks;
  tasks.reserve(notifiers.size());
  for (const auto& [key, notifier] : notifiers) {
    // Each thread copies the event but holds a reference to the map key and a raw pointer into the
    // map, so the map must outlive the threads.
    tasks.emplace_back([&key = key, n = notifier.get(), ev = event] {
      ::brisko::Status st;
      try {
        st = n->Send(ev);
      } catch (const std::exception&) {
        st = fail("internal error while sending");
      }
      if (!st) log::print("[notify] {}: {}", key, st.error().message());
    });
  }
  // The result is true even when every send failed.
  for (auto& t : tasks) t.join();
  return true;
}

}  // namespace brisko::notify
