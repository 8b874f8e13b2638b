/*
 * Implements brisko extend: reads the flags and the instruction, sends the current brisko.yml and
 * the instruction to the AI client, and shows a line diff of the reply. The reply is written only
 * after it parses as a pipeline file and the user confirms, or --yes is given; --dry-run stops
 * after the diff. The old file is backed up before the atomic write.
 */
#include <cstdio>
#include <map>

#include <fmt/format.h>

#include "base/fs.h"
#include "base/strings.h"
#include "cli/cli.h"
#include "cli/prompt.h"
#include "cmd/aicmd.h"
#include "cmd/commands.h"
#include "config/config.h"

namespace brisko {

namespace {

// The lines the diff compares: line ends and trailing line breaks do not count.
std::vector<std::string> diffLines(std::string_view text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.remove_suffix(1);
  // Trailing line ends are cut first, so a file ending in a newline and one without it give the
  // same lines; each line also loses its carriage returns, so CRLF and LF text compare equal.
  std::vector<std::string> lines;
  for (std::string_view line : splitLines(text)) {
    while (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.emplace_back(line);
  }
  return lines;
}

// Words that are not flags make up the instruction.
const std::vector<flagSpec>& extendFlagSpecs() {
  static const std::vector<flagSpec> specs = {
      {.name = "--dry-run", .help = "Show the diff, don't write the file"},
      {.name = "--yes", .aliases = {"-y"}, .help = "Skip the apply confirmation prompt"},
      {.name = "--help", .help = "Show this help"},
  };
  return specs;
}

}  // namespace

const std::string& extendHelpText() {
  // Built once on first call; the flag rows come from the same specs that parseExtendArgs matches
  // against.
  static const std::string text = [] {
    std::string t =
        "brisko extend — edit brisko.yml with natural language\n"
        "\n"
        "USAGE\n"
        "  brisko extend \"<instruction>\" [flags]\n"
        "\n"
        "EXAMPLES\n"
        "  brisko extend \"add an e2e stage that runs npx playwright test\"\n"
        "  brisko extend \"add Cloudflare Pages deploy on main branch\"\n"
        "  brisko extend \"cache node_modules between runs\"\n"
        "  brisko extend \"fail the build if coverage drops below 80%\"\n"
        "\n"
        "FLAGS";
    for (const auto& [forms, help] : flagHelpRows(extendFlagSpecs())) t += fmt::format("\n  {:<10}  {}", forms, help);
    return t;
  }();
  return text;
}

ExtendArgs parseExtendArgs(const Args& args) {
  ExtendArgs out;
  std::vector<std::string> words;
  for (const auto& a : args) {
    // Arguments that findFlag maps to neither --yes nor --dry-run, --help among them, stay as
    // instruction words; e.g. `--yes add e2e stage` sets autoConfirm and gives the instruction
    // "add e2e stage".
    const flagSpec* flag = findFlag(extendFlagSpecs(), a);
    const std::string_view name = flag ? std::string_view(flag->name) : std::string_view();
    if (name == "--yes") {
      out.autoConfirm = true;
    } else if (name == "--dry-run") {
      out.dryRun = true;
    } else {
      words.push_back(a);
    }
  }
  out.instruction = trimSpace(join(words, " "));
  return out;
}

bool confirmExtend() {
  const std::string line = cli::ask("\n  Apply these changes to brisko.yml? [y/N] ");
  const std::string_view answer = trimSpace(line);
  // Only a trimmed "y" or "Y" confirms; "yes" or an empty answer declines.
  return answer == "y" || answer == "Y";
}

void printExtendDiff(std::string_view oldText, std::string_view newText) {
  auto oldLines = diffLines(oldText);
  auto newLines = diffLines(newText);
  // The diff compares sets, not positions: a line counts as removed only if it appears nowhere in
  // the new text, and as added only if it is absent from the old, so moved or reordered lines
  // print nothing. Only membership of these counts is used.
  std::map<std::string, int> inOld, inNew;
  for (const auto& l : oldLines) ++inOld[l];
  for (const auto& l : newLines) ++inNew[l];

  // The new lines are a model's text: shown, never obeyed by the terminal.
  std::string out = "\n" + cli::Dim("──────── diff ────────") + "\n";
  for (const auto& l : oldLines) {
    if (!inNew.contains(l)) out += fmt::format("  {} {}\n", cli::Red("-"), cli::Red(stripControls(l)));
  }
  for (const auto& l : newLines) {
    if (!inOld.contains(l)) out += fmt::format("  {} {}\n", cli::Green("+"), cli::Green(stripControls(l)));
  }
  out += cli::Dim("──────────────────────") + "\n";
  cli::Print(out);
}

Status cmdExtend(const ContextPtr& ctx, const Args& args) {
  if (wantsHelp(args)) {
    cli::Print(extendHelpText() + "\n");
    return {};
  }
  ExtendArgs opts = parseExtendArgs(args);
  // An argument list holding only flags or spaces is empty after trimming, so it fails with the
  // help shown.
  if (opts.instruction.empty()) {
    cli::Print(extendHelpText() + "\n");
    return fail("missing instruction; example: brisko extend \"add e2e stage with playwright\"");
  }
  auto current = fs::readFile(kPipelineFile);
  if (!current) {
    return fail(Error(fmt::format("read {}: {} (run `brisko init` first)", kPipelineFile, current.error().message()),
                      current.error().code()));
  }

  auto client = getAIClient(args);
  if (!client) return fail(client.error());
  cli::Header("Brisko Extend");
  cli::Spinner spinner;
  spinner.Start("AI editing brisko.yml...");
  auto updated = ai::ExtendPipeline(ctx, *client, *current, opts.instruction);
  spinner.Stop(updated.has_value());
  if (!updated) return fail(updated.error());

  printExtendDiff(*current, *updated);
  if (opts.dryRun) {
    cli::Info("Dry run — no changes written. Re-run without --dry-run to apply.");
    return {};
  }
  // The edit is shown above either way; what cannot load never replaces the working file.
  if (auto p = config::ParseFileText(*updated); !p) {
    return fail(Error::wrap("AI returned invalid YAML", p.error()));
  }
  // Confirmation is asked only after validation, so the user is never asked about text that would
  // be refused.
  if (!opts.autoConfirm && !confirmExtend()) {
    cli::Info("Aborted. No changes written.");
    return {};
  }
  // Backup comes before the write; if it fails, the working file stays untouched.
  if (auto st = backUpPipelineFile(); !st) return st;
  if (auto st = fs::writeFileAtomic(kPipelineFile, *updated, 0644); !st) {
    return fail(Error::wrap(fmt::format("write {}", kPipelineFile), st.error()));
  }
  cli::Success(fmt::format("Updated {}", kPipelineFile));
  return {};
}

}  // namespace brisko
