// Deploy-target selection: menu, picker and the non-interactive rule.
#include "generate/deploy_pick.h"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <charconv>

#include "base/settings.h"
#include "base/strings.h"
#include "base/term.h"
#include "cli/cli.h"

namespace brisko::generate {

namespace {

bool isNotPreselected(std::string_view platform) {
  // The platform must equal a table entry exactly. Case and spacing are not normalized.
  auto list = notPreselectedPlatforms();
  return std::find(list.begin(), list.end(), platform) != list.end();
}

std::vector<config::DeployTarget> flagged(const std::vector<detect::DeployTarget>& targets,
                                          const std::vector<bool>& flags) {
  // Walks only as far as the shorter vector, so targets without a flag are dropped. The output
  // keeps the targets' order.
  std::vector<config::DeployTarget> out;
  for (size_t i = 0; i < targets.size() && i < flags.size(); ++i) {
    if (flags[i]) out.push_back(toDeployTarget(targets[i]));
  }
  return out;
}

}  // namespace

bool isNonInteractive(const Args& initArgs) {
  // Arguments must equal a listed word exactly, so "--yes=1" or "-fy" do not count.
  auto has = [&](std::initializer_list<std::string_view> words) {
    return std::any_of(initArgs.begin(), initArgs.end(),
                       [&](const std::string& a) { return std::find(words.begin(), words.end(), a) != words.end(); });
  };
  if (has({"--force", "-f"})) return true;
  if (has({"--non-interactive", "--yes", "-y"})) return true;
  // Any other value, "false" included, counts as set.
  if (std::string v = settings::env("BRISKO_NON_INTERACTIVE"); !v.empty() && v != "0") return true;
  return !term::stdinIsTerminal();
}

config::DeployTarget pushDeploy(std::string name, std::string run) {
  // Every generated deploy is push-triggered and restricted to the main and master branches.
  config::DeployTarget d;
  d.Name = std::move(name);
  d.Trigger = "push";
  d.OnlyOn = {"main", "master"};
  d.Run = std::move(run);
  return d;
}

config::DeployTarget toDeployTarget(const detect::DeployTarget& target) {
  return pushDeploy(target.Platform, target.Command);
}

std::vector<bool> defaultPickerFlags(const std::vector<detect::DeployTarget>& targets) {
  std::vector<bool> flags;
  // One flag per target, in the same order, so indexes line up with renderPicker and flagged.
  for (const auto& t : targets) flags.push_back(!isNotPreselected(t.Platform));
  // If every target is on the not-preselected list, the first is still chosen: [make, docker]
  // gives [true, false].
  if (!flags.empty() && std::none_of(flags.begin(), flags.end(), [](bool f) { return f; })) flags[0] = true;
  return flags;
}

std::vector<config::DeployTarget> pickDeployTargets(const std::vector<detect::DeployTarget>& targets,
                                                    bool nonInteractive, const cli::PromptIO& io) {
  // An empty list shows the menu only when prompting is allowed. A single target is taken without
  // asking, even interactively.
  if (targets.empty()) return nonInteractive ? std::vector<config::DeployTarget>{} : askDeployTarget(false, io);
  if (targets.size() == 1) return {toDeployTarget(targets.front())};
  std::vector<bool> flags = defaultPickerFlags(targets);
  if (nonInteractive) return flagged(targets, flags);
  return interactivePicker(targets, std::move(flags), io);
}

std::vector<config::DeployTarget> askDeployTarget(bool nonInteractive, const cli::PromptIO& io) {
  if (nonInteractive) return {};
  io.write("\n");
  io.write(cli::InfoLine("No deploy target detected. Where do you deploy?"));
  io.write("\n");
  for (const auto& opt : deployOptions()) io.write(fmt::format("    {}  {}\n", cli::Blue(opt.Key), opt.Label));
  io.write("\n  Choice [0]: ");
  // Empty input or "0" means no deploy. An unknown key also yields nothing, without asking again.
  std::string answer = std::string(trimSpace(io.readLine()));
  if (answer.empty() || answer == "0") return {};

  auto options = deployOptions();
  auto row = std::find_if(options.begin(), options.end(), [&](const deployOption& o) { return o.Key == answer; });
  if (row == options.end()) return {};
  std::string command(row->Command);
  // Key "9" has an empty Command in the table, so its command is read from the user. An empty
  // reply gives no target.
  if (row->Key == "9") {
    io.write("  Deploy command: ");
    command = trimSpace(io.readLine());
  }
  if (command.empty()) return {};
  return {pushDeploy("deploy", command)};
}

std::string renderPicker(const std::vector<detect::DeployTarget>& targets, const std::vector<bool>& flags) {
  size_t width = 0;
  // Names are padded to the widest platform plus two spaces. With "vercel" and "make", the first
  // gets 2 spaces and the second gets 4, so the config-file column lines up.
  for (const auto& t : targets) width = std::max(width, t.Platform.size());
  std::string out = fmt::format("\n  {} {}\n  {}\n", cli::Blue("◆"), cli::Bold("Deploy targets"), cli::Dim("│"));
  for (size_t i = 0; i < targets.size(); ++i) {
    // A flag missing for an index renders as off rather than being read out of range.
    bool on = i < flags.size() && flags[i];
    const auto& t = targets[i];
    out += fmt::format("  {}  {}  {} {}{}{}\n", cli::Dim("│"), on ? cli::Green("●") : cli::Dim("○"),
                       cli::Dim(std::to_string(i + 1)), on ? cli::Bold(t.Platform) : cli::Dim(t.Platform),
                       std::string(width - t.Platform.size() + 2, ' '), cli::Dim(t.ConfigFile));
  }
  out += fmt::format("  {}\n  {}  {} deploy  {} skip\n  {}\n", cli::Dim("│"), cli::Dim("│"), cli::Green("●"),
                     cli::Dim("○"), cli::Dim("╰"));
  return out;
}

std::vector<config::DeployTarget> interactivePicker(const std::vector<detect::DeployTarget>& targets,
                                                    std::vector<bool> flags, const cli::PromptIO& io) {
  // Resizing gives every 1-based number up to targets.size() a flag to toggle. Flags beyond the
  // targets are discarded.
  flags.resize(targets.size(), false);
  io.write(renderPicker(targets, flags));
  io.write(fmt::format("\n  {} Accept defaults? [Y/n]: ", cli::Dim("◇")));
  // Only "n" or "no" (any case) opens toggling, so an empty reply accepts the defaults.
  std::string answer = std::string(trimSpace(lower(io.readLine())));
  if (answer == "n" || answer == "no") {
    io.write(fmt::format("  {} Toggle (e.g. {}): ", cli::Dim("◇"), cli::Blue("3 5")));
    for (const auto& word : fields(io.readLine())) {
      long long n = 0;
      auto [end, ec] = std::from_chars(word.data(), word.data() + word.size(), n);
      // The whole word must be a number: "3x" and "-1" are skipped, and out-of-range numbers are
      // ignored.
      if (ec != std::errc() || end != word.data() + word.size()) continue;
      if (n < 1 || n > static_cast<long long>(targets.size())) continue;
      // Each occurrence flips the flag, so "3 3" leaves target 3 as it was.
      flags[static_cast<size_t>(n - 1)] = !flags[static_cast<size_t>(n - 1)];
    }
    io.write(renderPicker(targets, flags));
  }
  return flagged(targets, flags);
}

}  // namespace brisko::generate
