// Deploy-target selection: menu, picker, the non-interactive rule and Terraform hints.
#include "cmd/deploy_pick.h"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdio>
#include <iostream>
#include <set>

#include "base/fs.h"
#include "base/settings.h"
#include "base/term.h"
#include "cli/cli.h"
#include "cmd/commands.h"
#include "base/strings.h"

namespace brisko {

namespace {

std::string lower(std::string_view s) {
  std::string out(s);
  // Each byte is cast to unsigned char, as the <cctype> functions need for bytes above 127; only
  // ASCII letters change case.
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
  return out;
}

std::string upper(std::string_view s) {
  std::string out(s);
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::toupper(c); });
  return out;
}

// Splits on runs of whitespace and drops empty pieces: "  3  5 " gives {"3", "5"}.
std::vector<std::string> fields(std::string_view s) {
  std::vector<std::string> out;
  size_t i = 0;
  while (i < s.size()) {
    while (i < s.size() && std::isspace(static_cast<unsigned char>(s[i]))) ++i;
    size_t start = i;
    while (i < s.size() && !std::isspace(static_cast<unsigned char>(s[i]))) ++i;
    if (i > start) out.emplace_back(s.substr(start, i - start));
  }
  return out;
}

// The information line of the output kit, as text for an injectable writer.
std::string infoLine(std::string_view message) { return "  " + cli::Blue("i") + " " + std::string(message) + "\n"; }

// Platforms named by notPreselectedPlatforms start unticked in the picker.
bool isNotPreselected(std::string_view platform) {
  auto list = notPreselectedPlatforms();
  return std::find(list.begin(), list.end(), platform) != list.end();
}

std::vector<config::DeployTarget> flagged(const std::vector<detect::DeployTarget>& targets,
                                          const std::vector<bool>& flags) {
  std::vector<config::DeployTarget> out;
  // Pairs targets with flags by index and stops at the shorter list, so a target with no flag is
  // left out.
  for (size_t i = 0; i < targets.size() && i < flags.size(); ++i) {
    if (flags[i]) out.push_back(toDeployTarget(targets[i]));
  }
  return out;
}

// The folder part of a path, as Go's filepath.Dir gives it ("." for a bare name).
std::string dirPart(std::string_view path) {
  size_t slash = path.rfind('/');
  if (slash == std::string_view::npos) return ".";
  // For example, "infra/pipe.tf" gives "infra", "/main.tf" gives "/", and "main.tf" gives ".";
  // cleanPath then normalises the folder part.
  return fs::cleanPath(slash == 0 ? std::string_view("/") : path.substr(0, slash));
}

}  // namespace

PromptIO terminalIO() {
  return PromptIO{
      [](std::string_view s) { cli::Print(s); },
      [] {
        // stdout is flushed first so the prompt shows before input is awaited. End of input or a
        // read error gives an empty line, which each prompt takes as its default or as no choice.
        std::fflush(stdout);
        std::string line;
        if (!std::getline(std::cin, line)) return std::string();
        return line;
      },
  };
}

Args commandArgs() {
  const Args& all = processArgs();
  // Drops the first process argument; an empty list gives no arguments.
  if (all.empty()) return {};
  return Args(all.begin() + 1, all.end());
}

bool isNonInteractive(const Args& initArgs) {
  auto has = [&](std::initializer_list<std::string_view> words) {
    return std::any_of(initArgs.begin(), initArgs.end(),
                       [&](const std::string& a) { return std::find(words.begin(), words.end(), a) != words.end(); });
  };
  // The first true test wins: a force or yes word anywhere among the arguments, then
  // BRISKO_NON_INTERACTIVE set to anything but empty or "0", then a stdin that is not a terminal.
  // For example, BRISKO_NON_INTERACTIVE=0 with a terminal still prompts.
  if (has({"--force", "-f"})) return true;
  if (has({"--non-interactive", "--yes", "-y"})) return true;
  if (std::string v = settings::env("BRISKO_NON_INTERACTIVE"); !v.empty() && v != "0") return true;
  return !term::stdinIsTerminal();
}

config::DeployTarget pushDeploy(std::string name, std::string run) {
  config::DeployTarget d;
  d.Name = std::move(name);
  d.Trigger = "push";
  // Every deploy built here fires on push and only on the main or master branch.
  d.OnlyOn = {"main", "master"};
  d.Run = std::move(run);
  return d;
}

config::DeployTarget toDeployTarget(const detect::DeployTarget& target) {
  return pushDeploy(target.Platform, target.Command);
}

std::vector<bool> defaultPickerFlags(const std::vector<detect::DeployTarget>& targets) {
  std::vector<bool> flags;
  for (const auto& t : targets) flags.push_back(!isNotPreselected(t.Platform));
  // When every target is a not-preselected platform, the first is ticked anyway so the defaults
  // pick at least one; an empty list stays empty.
  if (!flags.empty() && std::none_of(flags.begin(), flags.end(), [](bool f) { return f; })) flags[0] = true;
  return flags;
}

std::vector<config::DeployTarget> pickDeployTargets(const std::vector<detect::DeployTarget>& targets,
                                                    bool nonInteractive, const PromptIO& io) {
  // No detected target asks for one, or gives none when non-interactive. A single target is taken
  // without asking, even interactively. Several targets go to the default flags or to the picker.
  if (targets.empty()) return nonInteractive ? std::vector<config::DeployTarget>{} : askDeployTarget(false, io);
  if (targets.size() == 1) return {toDeployTarget(targets.front())};
  std::vector<bool> flags = defaultPickerFlags(targets);
  if (nonInteractive) return flagged(targets, flags);
  return interactivePicker(targets, std::move(flags), io);
}

std::vector<config::DeployTarget> pickDeployTargets(const std::vector<detect::DeployTarget>& targets) {
  // This overload reads the real process arguments and uses the terminal for prompts.
  return pickDeployTargets(targets, isNonInteractive(commandArgs()), terminalIO());
}

std::vector<config::DeployTarget> askDeployTarget(bool nonInteractive, const PromptIO& io) {
  if (nonInteractive) return {};
  io.write("\n");
  io.write(infoLine("No deploy target detected. Where do you deploy?"));
  io.write("\n");
  for (const auto& opt : deployOptions()) io.write(fmt::format("    {}  {}\n", cli::Blue(opt.Key), opt.Label));
  io.write("\n  Choice [0]: ");
  std::string answer = std::string(trimSpace(io.readLine()));
  // An empty answer, "0" or a key not among deployOptions all give no deploy.
  if (answer.empty() || answer == "0") return {};

  auto options = deployOptions();
  auto row = std::find_if(options.begin(), options.end(), [&](const deployOption& o) { return o.Key == answer; });
  if (row == options.end()) return {};
  std::string command(row->Command);
  // Key "9" asks for a typed command instead of the row's own; an empty command gives no deploy.
  if (row->Key == "9") {
    io.write("  Deploy command: ");
    command = trimSpace(io.readLine());
  }
  if (command.empty()) return {};
  // The chosen deploy is named "deploy", whichever option was picked.
  return {pushDeploy("deploy", command)};
}

std::string renderPicker(const std::vector<detect::DeployTarget>& targets, const std::vector<bool>& flags) {
  size_t width = 0;
  // Platform names are padded to the longest one plus two spaces so the config file names line up
  // in one column. A target with no flag shows as unticked.
  for (const auto& t : targets) width = std::max(width, t.Platform.size());
  std::string out = fmt::format("\n  {} {}\n  {}\n", cli::Blue("◆"), cli::Bold("Deploy targets"), cli::Dim("│"));
  for (size_t i = 0; i < targets.size(); ++i) {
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
                                                    std::vector<bool> flags, const PromptIO& io) {
  // Padding with false keeps the indexing below inside the vector when fewer flags than targets
  // are passed.
  flags.resize(targets.size(), false);
  io.write(renderPicker(targets, flags));
  io.write(fmt::format("\n  {} Accept defaults? [Y/n]: ", cli::Dim("◇")));
  // Anything but "n" or "no", in any case and trimmed, accepts the defaults, an empty line
  // included.
  std::string answer = std::string(trimSpace(lower(io.readLine())));
  if (answer == "n" || answer == "no") {
    io.write(fmt::format("  {} Toggle (e.g. {}): ", cli::Dim("◇"), cli::Blue("3 5")));
    for (const auto& word : fields(io.readLine())) {
      long long n = 0;
      auto [end, ec] = std::from_chars(word.data(), word.data() + word.size(), n);
      // Each word must be a whole decimal number. "3x" is skipped rather than rejected, and
      // numbers outside 1 to the target count are ignored. Toggling flips the flag, so "3 3"
      // leaves target 3 as it was.
      if (ec != std::errc() || end != word.data() + word.size()) continue;
      if (n < 1 || n > static_cast<long long>(targets.size())) continue;
      flags[static_cast<size_t>(n - 1)] = !flags[static_cast<size_t>(n - 1)];
    }
    // The picker is redrawn after toggling but not asked again, so the toggled flags are final.
    io.write(renderPicker(targets, flags));
  }
  return flagged(targets, flags);
}

// --- Terraform-declared pipelines ---

std::vector<std::string> tfPipelineDirs(const std::string& root, const std::vector<detect::CIProvider>& sources) {
  // The set drops duplicate folders and returns them sorted; only sources whose marker ends in
  // "-tf" count.
  std::set<std::string> dirs;
  for (const auto& s : sources) {
    if (s.Marker.ends_with("-tf")) dirs.insert(fs::joinPath(root, dirPart(s.ConfigFile)));
  }
  return {dirs.begin(), dirs.end()};
}

std::string mapTFPipelineToDeploy(const migrate::ExtractedPipeline& pipeline) {
  // An aws-codebuild platform returns at once. Otherwise the first matching stage wins in stage
  // order. The provider is compared upper-cased and the stage name lower-cased, so an "s3"
  // provider in a stage named "Source" is passed over. No match gives "".
  if (pipeline.Platform == "aws-codebuild") return "aws-codebuild";
  for (const auto& stage : pipeline.Stages) {
    std::string provider = upper(stage.Provider);
    // A pipeline's source stage reads from S3; only a later S3 stage deploys to it.
    if (provider == "S3" && lower(stage.Name) != "source") return "aws-s3";
    if (provider == "ECS") return "aws-ecs";
    if (provider == "CODEDEPLOY") return "aws-codedeploy";
  }
  return "";
}

std::vector<config::DeployTarget> buildTFDeploy(const std::string& platform, const std::string& project) {
  // The run line is a shell comment, not a command. The deploy takes the project's name, or the
  // platform's when no project was found.
  return {pushDeploy(project.empty() ? platform : project,
                     fmt::format("# deploy via {} (migrated from Terraform)", platform))};
}

std::optional<tfPipelineHints> consumeTerraformPipelines(const std::string& root, const TerraformConverter& convert) {
  // Only the Terraform scan yields "-tf" sources, so the rest of the migration scan is skipped.
  std::vector<std::string> dirs = tfPipelineDirs(root, detect::ScanTerraformPipelines(root));
  if (dirs.empty()) return std::nullopt;
  tfPipelineHints hints;
  for (const auto& dir : dirs) {
    migrate::TerraformPipelineResult result = convert(dir);
    for (const auto& p : result.Pipelines) {
      // Across all folders the first pipeline's name becomes the project and stage counts add up.
      // Only a strictly higher tfDeployRank replaces the platform, so ties keep the earlier one.
      if (hints.Project.empty()) hints.Project = p.Name;
      hints.Stages += static_cast<int>(p.Stages.size());
      std::string platform = mapTFPipelineToDeploy(p);
      if (tfDeployRank(platform) > tfDeployRank(hints.Platform)) hints.Platform = platform;
    }
    // Environment variables from every folder are appended with duplicates kept; the banner
    // dedupes only the secret names.
    hints.EnvVars.insert(hints.EnvVars.end(), result.EnvVarsNeeded.begin(), result.EnvVarsNeeded.end());
  }
  // Without a mapped platform no deploy is built, but the hints are still returned so the banner
  // can name the project.
  if (!hints.Platform.empty()) hints.Deploys = buildTFDeploy(hints.Platform, hints.Project);
  return hints;
}

std::optional<tfPipelineHints> consumeTerraformPipelines(const std::string& root) {
  return consumeTerraformPipelines(root, migrate::ConvertTerraformPipeline);
}

void printTFPipelineBanner(const std::optional<tfPipelineHints>& hints,
                           const std::function<void(std::string_view)>& write) {
  // Nothing is shown without hints or without a project name, even when a platform was found.
  if (!hints || hints->Project.empty()) return;
  write(infoLine("Detected Terraform pipeline: " + cli::Bold(hints->Project)));
  if (!hints->Platform.empty()) {
    write(fmt::format("    {} Deploy target: {} ({} stages)\n", cli::Green(">>"), cli::Bold(hints->Platform),
                      hints->Stages));
  }
  std::vector<std::string> secrets;
  // Secret names are listed once each in first-seen order, while the count printed covers all env
  // vars, not just the secrets.
  for (const auto& v : hints->EnvVars) {
    if (v.IsSecret && std::find(secrets.begin(), secrets.end(), v.Name) == secrets.end()) secrets.push_back(v.Name);
  }
  if (secrets.empty()) return;
  std::string names;
  for (const auto& s : secrets) names += (names.empty() ? "" : ", ") + s;
  write(fmt::format("    {} {} env vars; secrets needed: {}\n", cli::Green(">>"), hints->EnvVars.size(), names));
}

void printTFPipelineBanner(const std::optional<tfPipelineHints>& hints) {
  printTFPipelineBanner(hints, [](std::string_view s) { cli::Print(s); });
}

}  // namespace brisko
