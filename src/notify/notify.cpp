/*
 * Turns a NotifyEvent into each service's request body and sends it. FormatMessage supplies the
 * Markdown text shared by the Slack, Discord and Telegram bodies, and buildBlocks adds Slack's
 * structured layout. Each notifier owns a client from defaultClient. Its Send builds the body and
 * passes it to postJSON, which turns a transport error or an answer status of 300 or more into a
 * failure. WebhookNotifier instead builds its own request, with a configurable method and extra
 * headers.
 */
#include "notify/notify.h"

#include <algorithm>
#include <cctype>
#include <chrono>

#include <fmt/format.h>

#include "base/gotext.h"
#include "base/json.h"
#include "base/settings.h"
#include "base/strings.h"

namespace brisko::notify {

namespace {

using Json = nlohmann::json;
using OJson = nlohmann::ordered_json;
using namespace std::chrono_literals;

// Embed colours for the "color" field, chosen by the same rule as mark: only "failed" gets the
// first.
constexpr int kDiscordRed = 0xE01E5A;
constexpr int kDiscordGreen = 0x36A64F;

// Any status other than "failed" gets the pass mark, including an empty or unknown one.
std::string_view mark(const Status& status) { return status == "failed" ? "❌" : "✅"; }

// Sends one JSON POST and maps the outcome onto the service's error texts. The URL is
// never part of an error: it is the credential.
::brisko::Status postJSON(const http::Client& client, std::string_view service, const std::string& url,
                          std::string body) {
  auto resp = client.postJson(url, std::move(body));
  if (!resp) return fail(Error::wrap(fmt::format("{} post", service), resp.error()));
  // Any status of 300 or more fails, so 204 succeeds while a 301 redirect counts as a failure.
  if (resp->status >= 300) return fail(fmt::format("{} returned status {}", service, resp->status));
  return ok();
}

// An HTTP method is a token: letters, digits and a few symbols, nothing else.
bool validMethod(std::string_view m) {
  // For example, "POST" passes, while "GET /x" fails on the space.
  if (m.empty()) return false;
  return std::all_of(m.begin(), m.end(), [](unsigned char c) {
    return std::isalnum(c) || std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
  });
}

}  // namespace

http::Client defaultClient() {
  http::Options o;
  // The environment setting overrides the 30 s default.
  o.timeout = settings::durationSetting("BRISKO_NOTIFY_TIMEOUT", 30s);
  // Only the status counts: an answer is read no further than this.
  o.maxBody = 4096;
  return http::Client(o);
}

std::string FormatMessage(const NotifyEvent& e) {
  // The first line is the run header, followed by a blank line. Each check is indented two spaces,
  // and the link appears only when URL is set, e.g. "❌ **org/repo** on `main` — failed (3s)".
  std::string out = fmt::format("{} **{}** on `{}` — {} ({})\n\n", mark(e.Status), e.Repo, e.Branch, e.Status, e.Duration);
  for (const auto& c : e.Checks) out += fmt::format("  {} {} ({})\n", mark(c.Status), c.Name, c.Duration);
  if (!e.URL.empty()) out += fmt::format("\n[View Run]({})\n", e.URL);
  return out;
}

Json buildBlocks(const NotifyEvent& e) {
  auto section = [](std::string text) {
    return Json{{"type", "section"}, {"text", Json{{"type", "mrkdwn"}, {"text", std::move(text)}}}};
  };
  Json blocks = Json::array();
  // The header section is always pushed, so the array returned is never empty.
  blocks.push_back(
      section(fmt::format("{} *{}* on `{}` — {} ({})", mark(e.Status), e.Repo, e.Branch, e.Status, e.Duration)));
  if (!e.Checks.empty()) {
    std::string text;
    for (const auto& c : e.Checks) text += fmt::format("{} {} ({})\n", mark(c.Status), c.Name, c.Duration);
    blocks.push_back(section(std::move(text)));
  }
  // An actions block appears only when there is at least one button. The preview button comes
  // first and is styled primary.
  if (!e.PreviewURL.empty() || !e.URL.empty()) {
    Json buttons = Json::array();
    if (!e.PreviewURL.empty()) {
      buttons.push_back(Json{{"type", "button"},
                             {"text", Json{{"type", "plain_text"}, {"text", "Open Preview"}}},
                             {"url", e.PreviewURL},
                             {"style", "primary"}});
    }
    if (!e.URL.empty()) {
      buttons.push_back(
          Json{{"type", "button"}, {"text", Json{{"type", "plain_text"}, {"text", "View Run"}}}, {"url", e.URL}});
    }
    blocks.push_back(Json{{"type", "actions"}, {"elements", std::move(buttons)}});
  }
  return blocks;
}

std::string slackBody(const NotifyEvent& e) {
  // An ordered_json keeps keys in insertion order, so "text" is written before "blocks".
  OJson body;
  body["text"] = FormatMessage(e);
  Json blocks = buildBlocks(e);
  if (!blocks.empty()) body["blocks"] = blocks;
  return json::dump(body);
}

std::string discordBody(const NotifyEvent& e) {
  OJson embed;
  embed["title"] = fmt::format("{} — {}", e.Repo, e.Status);
  embed["description"] = FormatMessage(e);
  embed["color"] = e.Status == "failed" ? kDiscordRed : kDiscordGreen;
  OJson body;
  // The "embeds" field is an array holding this one embed.
  body["embeds"] = OJson::array({embed});
  return json::dump(body);
}

std::string telegramBody(const std::string& chatID, const NotifyEvent& e) {
  OJson body;
  body["chat_id"] = chatID;
  body["text"] = FormatMessage(e);
  // Telegram parses the text as Markdown rather than showing it literally.
  body["parse_mode"] = "Markdown";
  return json::dump(body);
}

std::string webhookBody(const NotifyEvent& e, const std::string& timestamp) {
  OJson body;
  body["repo"] = e.Repo;
  body["branch"] = e.Branch;
  body["status"] = e.Status;
  body["duration"] = e.Duration;
  // With no checks the field is JSON null, not an empty array.
  if (e.Checks.empty()) {
    body["checks"] = nullptr;
  } else {
    OJson checks = OJson::array();
    for (const auto& c : e.Checks) {
      OJson item;
      // Item keys are capitalised, unlike the lowercase top-level keys.
      item["Name"] = c.Name;
      item["Status"] = c.Status;
      item["Duration"] = c.Duration;
      item["Output"] = c.Output;
      checks.push_back(std::move(item));
    }
    body["checks"] = std::move(checks);
  }
  body["timestamp"] = timestamp;
  return json::dump(body);
}

// The client is made at construction, so the time-out setting is read then and not on each send.
SlackNotifier::SlackNotifier(std::string webhookURL) : WebhookURL(std::move(webhookURL)), Client(defaultClient()) {}

::brisko::Status SlackNotifier::Send(const NotifyEvent& event) const {
  return postJSON(Client, "slack", WebhookURL, slackBody(event));
}

DiscordNotifier::DiscordNotifier(std::string webhookURL)
    : WebhookURL(std::move(webhookURL)), Client(defaultClient()) {}

::brisko::Status DiscordNotifier::Send(const NotifyEvent& event) const {
  return postJSON(Client, "discord", WebhookURL, discordBody(event));
}

TelegramNotifier::TelegramNotifier(std::string botToken, std::string chatID)
    : BotToken(std::move(botToken)),
      ChatID(std::move(chatID)),
      Client(defaultClient()),
      BaseURL(settings::telegramApiURL()) {}

::brisko::Status TelegramNotifier::Send(const NotifyEvent& event) const {
  // The token comes from the pipeline file: escaped as one path segment so that a "/",
  // "?" or "#" in it cannot point the request (and the token) at another path.
  std::string url = fmt::format("{}/bot{}/sendMessage", BaseURL, http::pathEscape(BotToken));
  // The chat id travels only in the body, and the token only in the URL, which postJSON keeps out
  // of its error texts.
  return postJSON(Client, "telegram", url, telegramBody(ChatID, event));
}

// POST is the default method. Headers start empty.
WebhookNotifier::WebhookNotifier(std::string url) : URL(std::move(url)), Method("POST"), Client(defaultClient()) {}

::brisko::Status WebhookNotifier::Send(const NotifyEvent& event) const {
  std::string body = webhookBody(event, gotext::formatRFC3339(std::chrono::system_clock::now(), true));

  http::Request req;
  // An empty Method sends a GET; any other value must pass validMethod.
  req.method = Method.empty() ? "GET" : Method;
  if (!validMethod(req.method)) {
    return fail(Error::wrap("webhook request", Error(fmt::format("invalid method {}", gotext::quote(req.method)))));
  }
  // The URL is parsed only to check it, and a bad one fails before any request is made.
  if (auto u = http::parseUrl(URL); !u) return fail(Error::wrap("webhook request", u.error()));
  req.url = URL;
  req.headers.emplace_back("Content-Type", "application/json");
  for (const auto& [name, value] : Headers) {
    // Each configured header first removes every existing header whose name matches
    // case-insensitively. So a configured "content-type" replaces the default rather than being
    // sent twice.
    std::erase_if(req.headers, [&](const auto& h) { return equalFold(h.first, name); });
    req.headers.emplace_back(name, value);
  }
  req.body = std::move(body);

  auto resp = Client.send(req);
  if (!resp) return fail(Error::wrap("webhook send", resp.error()));
  // This uses the same status rule as postJSON, but with the webhook's own error wording.
  if (resp->status >= 300) return fail(fmt::format("webhook returned status {}", resp->status));
  return ok();
}

}  // namespace brisko::notify
