// Pipeline notifiers: the event a run sends and the four services that receive it
// (Slack and Discord incoming webhooks, the Telegram Bot API, a generic JSON webhook).
//
// Webhook URLs and bot tokens are credentials: no error text of this component holds
// them. Errors name the service and, for an answer, the HTTP status only.
#pragma once

#include <map>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "base/error.h"
#include "base/http.h"

namespace brisko::notify {

// Outcome text of a run or a check: the run command uses "passed" and "failed"; only
// "failed" is shown as a failure.
using Status = std::string;

struct CheckResult {
  std::string Name;
  notify::Status Status;
  std::string Duration;
  std::string Output;
};

struct NotifyEvent {
  std::string Repo;
  std::string Branch;
  notify::Status Status;
  std::string Duration;
  std::string URL;
  std::string PreviewURL;
  std::vector<CheckResult> Checks;
};

class Notifier {
 public:
  virtual ~Notifier() = default;
  virtual ::brisko::Status Send(const NotifyEvent& event) const = 0;
};

// The client every notifier gets: one request is bounded by BRISKO_NOTIFY_TIMEOUT
// (30 s by default), so a receiver that never answers cannot hold up a run.
http::Client defaultClient();

class SlackNotifier : public Notifier {
 public:
  explicit SlackNotifier(std::string webhookURL);
  ::brisko::Status Send(const NotifyEvent& event) const override;

  std::string WebhookURL;
  http::Client Client;
};

class DiscordNotifier : public Notifier {
 public:
  explicit DiscordNotifier(std::string webhookURL);
  ::brisko::Status Send(const NotifyEvent& event) const override;

  std::string WebhookURL;
  http::Client Client;
};

class TelegramNotifier : public Notifier {
 public:
  TelegramNotifier(std::string botToken, std::string chatID);
  ::brisko::Status Send(const NotifyEvent& event) const override;

  std::string BotToken;
  std::string ChatID;
  http::Client Client;
  std::string BaseURL;  // scheme and host of the Bot API, no trailing "/"
};

class WebhookNotifier : public Notifier {
 public:
  explicit WebhookNotifier(std::string url);
  ::brisko::Status Send(const NotifyEvent& event) const override;

  std::string URL;
  std::map<std::string, std::string> Headers;  // set after Content-Type; may replace it
  std::string Method;
  http::Client Client;
};

// The Markdown text shared by the Slack text, the Discord description and the
// Telegram message.
std::string FormatMessage(const NotifyEvent& event);

// Request bodies, exposed for tests. The webhook body takes its time stamp as text.
std::string slackBody(const NotifyEvent& event);
std::string discordBody(const NotifyEvent& event);
std::string telegramBody(const std::string& chatID, const NotifyEvent& event);
std::string webhookBody(const NotifyEvent& event, const std::string& timestamp);

// Slack's block list: header section, checks section, actions block.
nlohmann::json buildBlocks(const NotifyEvent& event);

}  // namespace brisko::notify
