// The skill command: browse the catalog, install and remove skills in the project,
// list them, and show a skill's marketplace statistics.
#include <fmt/format.h>

#include "account/userconfig.h"
#include "base/gotext.h"
#include "base/paths.h"
#include "base/strings.h"
#include "cli/cli.h"
#include "cmd/commands.h"
#include "skill/skill.h"

namespace brisko {

namespace {

struct UsageRow {
  std::string_view word;
  std::string_view text;
};

constexpr UsageRow kUsageRows[] = {
    {"add", "Install a skill (brisko skill add trivy-scan)"},
    {"remove", "Remove an installed skill"},
    {"list", "Show installed skills"},
    {"catalog", "Browse all available skills"},
    {"stats", "Show marketplace stats for a skill"},
};

// The widths of the rows below count the colour codes around the padded text, so a
// coloured word or label takes fewer visible columns than the width says.

// A top user longer than this is shortened to kTopUserKeep bytes and "…".
constexpr size_t kTopUserMax = 24;
constexpr size_t kTopUserKeep = 22;

void skillUsage() {
  std::string s = cli::Bold("brisko skill") + " — manage pipeline skills\n\n";
  s += "Commands:\n";
  for (const auto& row : kUsageRows) s += fmt::format("  {:<12} {}\n", cli::Green(row.word), row.text);
  cli::Print(s);
}

using SkillHandler = Status (*)(const Args& rest, const skill::Registry& registry, const skill::Installer& installer,
                                const std::string& project);

// Runs a sub-command on the project in the working folder; a folder that cannot be told
// leaves paths relative to it.
template <SkillHandler handler>
Status inProject(const ContextPtr&, const Args& rest) {
  std::string project = fs::currentDir().value_or("");
  const skill::Registry registry = skill::NewRegistry();
  const skill::Installer installer = skill::NewInstaller(registry);
  return handler(rest, registry, installer, project);
}

Status skillInstall(const Args& rest, const skill::Registry& registry, const skill::Installer& installer,
                    const std::string& project) {
  if (rest.empty()) return fail("usage: brisko skill add <skill-id>");
  const std::string& id = rest[0];
  cli::Header("Brisko Skill Install");
  const skill::Skill* s = registry.Get(id);
  if (s == nullptr) return fail(fmt::format("skill {} not found. Run: brisko skill list", gotext::quote(id)));
  if (auto st = installer.Install(id, project); !st) return st;

  cli::Success(fmt::format("Installed {} ({})", s->Name, s->ID));
  cli::Info(fmt::format("  {} step(s) added to pipeline:", s->Steps.size()));
  std::string out;
  for (size_t i = 0; i < s->Steps.size(); ++i) {
    const auto& step = s->Steps[i];
    out += fmt::format("    {}. {}: {}{}\n", i + 1, step.Name, cli::Dim(step.Run),
                       step.OnFail == "block" ? cli::Red(" [blocks]") : "");
  }
  cli::Print(out);
  if (!s->Config.empty()) {
    cli::Print("\n");
    cli::Warn("Config required:");
    out.clear();
    for (const auto& [key, value] : s->Config) {
      out += fmt::format("    {} = {}\n", cli::Blue(key), value.empty() ? "(set this value)" : value);
    }
    cli::Print(out);
  }
  cli::Print("\n");
  cli::Info("Skill steps run automatically on: brisko run");
  return {};
}

Status skillList(const Args&, const skill::Registry& registry, const skill::Installer& installer,
                 const std::string& project) {
  cli::Header("Installed Skills");
  auto ids = installer.ListInstalled(project);
  if (!ids) return fail(ids.error());
  if (ids->empty()) {
    cli::Info("No skills installed. Browse: brisko skill catalog");
    return {};
  }
  std::string out;
  for (const auto& id : *ids) {
    if (const skill::Skill* s = registry.Get(id)) {
      out += fmt::format("  {} {} — {} ({} steps)\n", cli::Dot, cli::Green(s->Name), s->Description, s->Steps.size());
    } else {
      // A file name from the repository: escaped before it reaches the terminal.
      out += fmt::format("  {} {} (unknown)\n", cli::Dot, escapeControls(id));
    }
  }
  cli::Print(out);
  return {};
}

Status skillRemove(const Args& rest, const skill::Registry&, const skill::Installer& installer,
                   const std::string& project) {
  if (rest.empty()) return fail("usage: brisko skill remove <skill-id>");
  if (auto st = installer.Uninstall(rest[0], project); !st) return st;
  cli::Success("Removed skill " + rest[0]);
  return {};
}

Status skillCatalog(const Args&, const skill::Registry& registry, const skill::Installer& installer,
                    const std::string& project) {
  cli::Header("Skill Catalog");
  const auto skills = registry.List();
  std::string out;
  for (const skill::Skill* s : skills) {
    out += fmt::format("  {:<22} {}{}\n", cli::Blue(s->ID), s->Description,
                       installer.IsInstalled(s->ID, project) ? cli::Green(" [installed]") : "");
  }
  out += fmt::format("\n  {} skills available. Install: brisko skill add <id>\n", skills.size());
  cli::Print(out);
  return {};
}

void renderSkillStats(const skill::skillStats& stats, bool loggedIn) {
  std::string out;
  auto row = [&out](std::string_view label, const std::string& value) {
    out += fmt::format("  {:<22} {}\n", cli::Dim(label), value);
  };
  row("Upvotes", cli::Green(std::to_string(stats.UpvotesCount)));
  row("Comments", cli::Green(std::to_string(stats.CommentsCount)));
  row("Uses (30d)", cli::Green(std::to_string(stats.UsageCount30d)));
  row("Uses (all time)", cli::Green(std::to_string(stats.UsageCountAll)));
  if (loggedIn) row("Your usage", cli::Blue(std::to_string(stats.MyUsageCount)));
  cli::Print(out);
  if (!loggedIn) cli::Info("Login to see your own usage count: " + cli::Blue("brisko login"));

  if (stats.TopUsers30d.empty()) return;
  cli::Print("\n");
  cli::Info("Top users (30d):");
  out.clear();
  for (const auto& use : stats.TopUsers30d) {
    std::string user = use.UserSub;
    if (user.size() > kTopUserMax) user = std::string(utf8Prefix(user, kTopUserKeep)) + "…";
    // The name comes from the server: escaped before it reaches the terminal.
    out += fmt::format("    {}  {} uses\n", cli::Blue(escapeControls(user)), use.Uses);
  }
  cli::Print(out);
}

Status cmdSkillStats(const ContextPtr&, const Args& rest) {
  if (rest.empty()) return fail("usage: brisko skill stats <skill-id>");
  const std::string id(trimSpace(rest[0]));
  cli::Header("Skill stats: " + id);

  const std::string token = account::loadAuthToken();
  const bool loggedIn = !token.empty();
  auto stats = skill::fetchSkillStats(id, token);
  if (!stats) {
    // A refused id is the user's mistake, not a network one: it fails either way.
    if (loggedIn || stats.error().is(skill::kErrInvalidID)) return fail(stats.error());
    cli::Warn("Offline or not logged in. Login to see global stats:");
    cli::Info("  " + cli::Blue("brisko login"));
    return {};
  }
  renderSkillStats(*stats, loggedIn);
  return {};
}

}  // namespace

Status cmdSkill(const ContextPtr& ctx, const Args& args) {
  if (args.empty() || wantsHelp(args)) {
    skillUsage();
    return {};
  }
  static constexpr Subcommand words[] = {
      {"list", inProject<skillList>},       {"ls", inProject<skillList>},
      {"add", inProject<skillInstall>},     {"install", inProject<skillInstall>},
      {"remove", inProject<skillRemove>},   {"uninstall", inProject<skillRemove>},
      {"catalog", inProject<skillCatalog>}, {"stats", cmdSkillStats},
  };
  return runSubcommand(ctx, args, words, [](const Args&) -> Status {
    skillUsage();
    return {};
  });
}

}  // namespace brisko
