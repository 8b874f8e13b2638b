// The healing pass and the AI fixes.
#include <fmt/format.h>

#include "base/fs.h"
#include "base/glob.h"
#include "base/paths.h"
#include "base/process.h"
#include "base/strings.h"
#include "heal/file_work.h"
#include "heal/heal.h"
#include "heal/places.h"

namespace brisko::heal {

namespace {

// The number of bytes of a failure's output that an AI fix prompt keeps, taken from the end by
// truncate.
constexpr size_t kPromptOutputBytes = 1200;
// The fallback prompt keeps the first 1500 bytes of the output instead, because fallbackPrompt
// takes a prefix.
constexpr size_t kFallbackOutputBytes = 1500;
constexpr size_t kContextFileMax = 3000;
// The total bound is checked only after a file is appended, so the gathered text can pass 6000
// bytes by up to one file's entry.
constexpr size_t kContextMax = 6000;

}  // namespace

// Cuts by bytes from the end: for example, "abcdef" with n = 4 gives "cdef", and with n = 10 it
// gives all of "abcdef".
std::string truncate(std::string_view text, size_t n) {
  return std::string(text.size() <= n ? text : text.substr(text.size() - n));
}

std::string buildAIPrompt(std::string_view check, std::string_view output, std::string_view context) {
  return fmt::format("Check: {}\nOutput:\n{}\n\nSource files:\n{}", check, truncate(output, kPromptOutputBytes),
                     context);
}

std::string gatherContext(const std::string& folder) {
  // What leaves in a prompt is what the repository holds: no file git ignores (a key, a
  // .env), and nothing a link leads to outside the folder or into .git or .brisko, by the
  // rule of the files a fix writes.
  const DeveloperWork work = readDeveloperWork(folder);
  std::string context;
  // The folder part is escaped so that glob characters in its own path match literally; only the
  // pattern after it acts as a wildcard.
  const std::string base = fs::escapeGlob(folder);
  for (std::string_view pattern : {"*.go", "*.ts", "*.py", "*.js", "*.json"}) {
    auto matches = fs::glob(fs::joinPath(base, pattern));
    if (!matches) continue;
    for (const auto& path : *matches) {
      const std::string name = fs::baseName(path);
      // Each name is checked against the places rule and git's ignore list before anything is
      // read, so a refused file never reaches the prompt.
      if (!fixPlace(folder, name) || ignoredByGit(folder, work, name)) continue;
      // Only regular files, read with the bound: a larger file is left out.
      auto content = fs::readFile(path, kContextFileMax);
      if (!content) continue;
      context += fmt::format("--- {} ---\n{}\n", name, *content);
      if (context.size() > kContextMax) return context;
    }
  }
  return context;
}

std::optional<Fix> parseAIResponse(std::string_view reply) {
  for (std::string_view line : splitLines(reply)) {
    // A "CMD:" line wins over any "FILE:" block, even one earlier in the reply. The line must
    // start with "CMD:" at column zero.
    if (line.starts_with("CMD:")) {
      return Fix{.Check = "", .Pattern = "ai-cmd", .Action = std::string(trimSpace(line.substr(4))), .FilesChanged = {}};
    }
  }
  return parseFilePatch(reply);
}

std::optional<Fix> parseFilePatch(std::string_view reply) {
  const size_t file = reply.find("FILE:");
  if (file == std::string_view::npos) return std::nullopt;
  // The path is the rest of the "FILE:" line. "PATCH:" may appear anywhere after that line, and
  // everything after it is the content, trimmed at both ends.
  std::string_view rest = reply.substr(file + 5);
  const size_t eol = rest.find('\n');
  if (eol == std::string_view::npos) return std::nullopt;
  const std::string path(trimSpace(rest.substr(0, eol)));
  rest.remove_prefix(eol + 1);
  const size_t patch = rest.find("PATCH:");
  if (patch == std::string_view::npos) return std::nullopt;
  const std::string content(trimSpace(rest.substr(patch + 6)));
  // For example, "FILE: a.go\nPATCH:\npackage a\n" gives the Action "write:a.go" and the entry
  // "a.go=package a".
  return Fix{.Check = "", .Pattern = "ai-patch", .Action = "write:" + path, .FilesChanged = {path + "=" + content}};
}

std::optional<Fix> aiFix(const ContextPtr& ctx, const ai::Client& client, const runner::Result& result,
                         const std::string& folder) {
  // Without a key nothing is sent, and the context is never gathered.
  if (!client.IsConfigured()) return std::nullopt;
  auto reply = client.AskWithSystem(ctx, kAISystemPrompt, buildAIPrompt(result.Check, result.Output, gatherContext(folder)));
  if (!reply) return std::nullopt;
  auto fix = parseAIResponse(*reply);
  // parseAIResponse leaves Check empty; the failed result's name is filled in here.
  if (fix) fix->Check = result.Check;
  return fix;
}

std::string fallbackPrompt(std::string_view check, std::string_view output) {
  return fmt::format("CI check '{}' failed with output:\n{}\n\nSuggest a one-line shell command to fix this.", check,
                     output.substr(0, kFallbackOutputBytes));
}

std::string fallbackCommand(std::string_view reply) {
  // A fenced reply: the text between the opening fence line (with its language tag) and
  // the closing fence, or the end when the fence is never closed.
  if (const size_t open = reply.find("```"); open != std::string_view::npos) {
    // For example, "```sh\nnpm ci\n```" gives the body "npm ci\n" and the command "npm ci". A
    // fence with no line break after it leaves an empty body, so the result is "".
    std::string_view body = reply.substr(open + 3);
    const size_t eol = body.find('\n');
    body = eol == std::string_view::npos ? std::string_view{} : body.substr(eol + 1);
    if (const size_t close = body.find("```"); close != std::string_view::npos) body = body.substr(0, close);
    reply = body;
  }
  for (std::string_view line : splitLines(reply)) {
    if (auto text = trimSpace(line); !text.empty()) return std::string(text);
  }
  return "";
}

std::optional<Fix> aiFallbackFix(const ContextPtr& ctx, const ai::Client& client, const runner::Result& result) {
  if (!client.IsConfigured()) return std::nullopt;
  auto reply = client.Ask(ctx, fallbackPrompt(result.Check, result.Output));
  if (!reply || reply->empty()) return std::nullopt;
  std::string command = fallbackCommand(*reply);
  if (command.empty()) return std::nullopt;
  return Fix{.Check = result.Check, .Pattern = "AI deep analysis", .Action = std::move(command), .FilesChanged = {}};
}

Healer NewHealer(std::optional<ai::Client> client) {
  Healer h;
  h.AI = std::move(client);
  return h;
}

std::optional<Fix> Healer::diagnoseAndFix(const ContextPtr& ctx, const runner::Result& result,
                                          const std::string& folder) const {
  // Curated strategies come first; the AI is asked only when no strategy matches.
  if (auto fix = DiagnoseOutput(result.Output)) {
    fix->Check = result.Check;
    return fix;
  }
  if (AI && AI->IsConfigured()) return aiFix(ctx, *AI, result, folder);
  return std::nullopt;
}

HealResult Healer::Heal(const ContextPtr& ctx, const runner::Run& run, const std::string& folder,
                        HealRecord* record) const {
  HealResult out;
  for (const auto& result : run.Results) {
    if (result.Passed) continue;
    // An interrupt ends the pass before the next fix is applied. Fixes already applied stay in the
    // result.
    if (proc::interrupted()) break;  // winding down: apply nothing more
    auto fix = diagnoseAndFix(ctx, result, folder);
    if (!fix) continue;
    // The same record goes to every ApplyFix, so the files written for one result bound the git
    // commands proposed for later ones. A fix that fails to apply is left out of Fixes.
    if (auto st = ApplyFix(folder, *fix, record); !st) {
      logApplyFailure(st.error());
      continue;
    }
    out.Fixes.push_back(std::move(*fix));
  }
  // Fixed means at least one fix was applied, not that the checks now pass.
  out.Fixed = !out.Fixes.empty();
  return out;
}

}  // namespace brisko::heal
