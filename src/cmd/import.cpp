// brisko import: a pipeline definition of another CI system into the tool. `import actions`
// (also `import github-actions` and the word `import-from-actions`) joins the GitHub
// Actions workflows of a folder into one pipeline file; `import jenkins` imports a job's
// inline pipeline from a Jenkins server.
#include <cstdio>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "base/flags.h"
#include "base/fs.h"
#include "base/gotext.h"
#include "base/http.h"
#include "base/settings.h"
#include "base/strings.h"
#include "cli/cli.h"
#include "cli/prompt.h"
#include "cmd/commands.h"
#include "importers/import_source.h"
#include "importers/jenkins_job.h"
#include "migrate/actions_import.h"
#include "migrate/ci_source.h"
#include "migrate/pipeline_file.h"

namespace brisko {

namespace {

void printImportHelp() {
  printSubUsage("import", "brisko import <jenkins|actions> [flags]",
                "Import a pipeline definition from an external CI system into brisko.yml.", {},
                {"brisko import actions", "brisko import actions --input .github/workflows/ci.yml --output brisko.yml",
                 "brisko import jenkins --url https://jenkins.example.com --job build --user admin --token <api-token>"});
}

// The API token: --token, a line of standard input for "--token -", else BRISKO_JENKINS_TOKEN,
// so it need not stand in the shell history or the process list.
std::string jenkinsToken(const std::string& flag) {
  // With "--token -" one line is read through cli::readSecretLine and surrounding whitespace is
  // trimmed, so a trailing newline from a pipe does not become part of the token.
  if (flag == "-") return std::string(trimSpace(cli::readSecretLine()));
  // Any other non-empty flag value wins over the environment variable.
  if (!flag.empty()) return flag;
  // Empty when the variable is unset; cmdImportJenkins then stops with the "all required" error.
  return settings::env("BRISKO_JENKINS_TOKEN");
}

// Flags are parsed, the token is resolved, the job's config.xml is fetched, and its inline script
// is parsed and rendered as brisko YAML. The YAML goes to --output or stdout, and then the
// detected stack, stage count and parser warnings are printed.
Status cmdImportJenkins(const ContextPtr& ctx, const Args& args) {
  FlagSet flags("import jenkins");
  std::string* url = flags.String("url", "", "Jenkins base URL (e.g. https://jenkins.example.com)");
  std::string* job = flags.String("job", "", "Jenkins job name");
  std::string* user = flags.String("user", "", "Jenkins username");
  std::string* tokenFlag = flags.String("token", "", "Jenkins API token");
  std::string* output = flags.String("output", "", "write YAML to this file (default: stdout)");
  if (auto st = flags.Parse(args); !st) return st;
  // The token is resolved only after Parse succeeds, so "-" reads standard input only when the
  // flags are valid.
  const std::string token = jenkinsToken(*tokenFlag);
  // All four values must be non-empty; a token taken from BRISKO_JENKINS_TOKEN counts as given.
  if (url->empty() || job->empty() || user->empty() || token.empty()) {
    return fail("--url, --job, --user, --token are all required");
  }

  cli::Header("Brisko Import: Jenkins");
  // The URL passes through importers::displayURL and escapeControls, and the job name is quoted
  // before anything is printed.
  cli::Info(fmt::format("Fetching {} job {}", escapeControls(importers::displayURL(*url)), gotext::quote(*job)));
  // This is only a warning: the fetch still goes ahead with the given URL.
  if (importers::sendsCredentialsInClear(*url)) {
    cli::Warn("the API token goes over plain http to a host that is not this machine — use an https URL");
  }
  auto xml = importers::fetchJenkinsConfigXML(ctx, *url, *job, *user, token, importers::defaultJenkinsFetchOptions());
  if (!xml) return fail(Error::wrap("fetch config.xml", xml.error()));
  std::string script = importers::extractJenkinsfileScript(*xml);
  // A script that is empty or only whitespace counts as no inline pipeline.
  if (trimSpace(script).empty()) {
    return fail("no inline Jenkinsfile found — the job is SCM-backed; open the Jenkinsfile from the repo directly");
  }
  importers::jenkinsPipeline pipeline = importers::parseJenkinsfile(script);
  std::string record = importers::renderBriskoYAML(pipeline);

  // An empty --output (the default) prints the YAML; otherwise the file is written atomically with
  // mode 0644.
  if (output->empty()) {
    cli::Print(record);
  } else {
    if (auto st = fs::writeFileAtomic(*output, record, 0644); !st) {
      return fail(Error::wrap("write " + *output, st.error()));
    }
    cli::Success(fmt::format("Wrote {} bytes to {}", record.size(), escapeControls(*output)));
  }
  cli::Info("Detected stack: " + pipeline.Stack);
  cli::Info(fmt::format("Stages: {}", pipeline.Stages.size()));
  // Parser warnings come last, one cli::Warn line each.
  for (const std::string& w : pipeline.Warnings) cli::Warn(w);
  return {};
}

void printImportActionsHelp() {
  cli::Print(
      "brisko import actions [--input PATH] [--output FILE] [--force]\n"
      "\n"
      "Convert GitHub Actions workflows into brisko.yml.\n"
      "Default --input is .github/workflows/. Default --output is brisko.yml.\n"
      "Use --output - to write to stdout.\n");
}

// An empty list prints nothing. Otherwise a count header goes through cli::Warn, then each warning
// is written to stderr as an escaped, indented bullet, all in one fputs and flushed so the lines
// stay together.
void printActionsWarnings(const std::vector<std::string>& warnings) {
  if (warnings.empty()) return;
  cli::Warn(fmt::format("{} conversion warning(s):", warnings.size()));
  std::string lines;
  for (const std::string& w : warnings) lines += "  - " + escapeControls(w) + "\n";
  std::fputs(lines.c_str(), stderr);
  std::fflush(stderr);
}

// Order: warnings, then the secret suggestions, then the "Wrote" line.
void reportActionsImport(const std::string& output, std::size_t files, const std::vector<std::string>& warnings,
                         const std::vector<migrate::EnvVarRef>& secrets) {
  printActionsWarnings(warnings);
  if (!secrets.empty()) {
    std::fputs("\n", stderr);
    std::fflush(stderr);
    cli::Info("Secrets referenced in workflows — set each with:");
    // Lines are deduplicated by the (Name, UsedIn) pair. For example, {TOKEN, ci.yml}, {TOKEN,
    // ci.yml} and {TOKEN, release.yml} print two suggestions.
    std::set<std::pair<std::string, std::string>> printed;
    std::string lines;
    for (const migrate::EnvVarRef& s : secrets) {
      if (printed.insert({s.Name, s.UsedIn}).second) lines += "  " + escapeControls(s.Suggestion) + "\n";
    }
    std::fputs(lines.c_str(), stderr);
  }
  // Flushed so everything written to stderr is out before the success line.
  std::fflush(stderr);
  // With "--output -" the YAML already went to stdout, so no "Wrote" line follows it.
  if (output != "-") cli::Success(fmt::format("Wrote {} (from {} workflow file(s))", escapeControls(output), files));
}

}  // namespace

// Help is checked before FlagSet parses, so a help word never reaches the flag parser.
Status cmdImportActions(const ContextPtr&, const Args& args) {
  if (wantsHelp(args)) {
    printImportActionsHelp();
    return {};
  }
  FlagSet flags("import actions");
  std::string* input = flags.String("input", "", "workflow file or dir (default: .github/workflows/)");
  std::string* output = flags.String("output", "brisko.yml", "output file (use - for stdout)");
  bool* force = flags.Bool("force", false, "overwrite output if it exists");
  if (auto st = flags.Parse(args); !st) return st;

  // An empty --input is passed through unchanged; only the error message below names
  // .github/workflows/ for it.
  auto files = migrate::discoverActionsWorkflows(*input);
  if (!files) return fail(Error::wrap("discover workflows", files.error()));
  if (files->empty()) {
    return fail(fmt::format("no workflows found under {}", gotext::quote(input->empty() ? ".github/workflows/" : *input)));
  }
  cli::Header("Brisko Import: " + std::string(migrate::ciSource("github")->name));
  cli::Info(fmt::format("Found {} workflow file(s)", files->size()));
  // All discovered files are converted together into one text, with their warnings and referenced
  // secrets collected alongside.
  migrate::actionsImport imported = migrate::convertActionsFiles(*files, importers::currentRepositoryRoot());
  // Only dropped steps (or no jobs at all): the warnings say why, and nothing is written.
  if (migrate::runsNothing(imported.text)) {
    printActionsWarnings(imported.warnings);
    return fail(migrate::noRunnableStep("nothing imported", "nothing written"));
  }
  // "-" sends the text to stdout. Otherwise writeImportOutput receives --force, and its failing
  // status is returned as it is.
  if (*output == "-") {
    cli::Print(imported.text);
  } else if (auto st = migrate::writeImportOutput(*output, imported.text, *force); !st) {
    return st;
  }
  reportActionsImport(*output, files->size(), imported.warnings, imported.secrets);
  return {};
}

// With no arguments or a help word, the top-level help is printed and the command succeeds.
Status cmdImport(const ContextPtr& ctx, const Args& args) {
  if (args.empty() || wantsHelp(args)) {
    printImportHelp();
    return {};
  }
  // "actions" and "github-actions" share one handler.
  static constexpr Subcommand kTargets[] = {
      {"actions", cmdImportActions},
      {"github-actions", cmdImportActions},
      {"jenkins", cmdImportJenkins},
  };
  // The lambda runs when the first word matches no entry; rest[0] is that word, quoted in the
  // error.
  return runSubcommand(ctx, args, kTargets, [](const Args& rest) -> Status {
    return fail(fmt::format("unknown import target {} (try: jenkins, actions)", gotext::quote(rest[0])));
  });
}

}  // namespace brisko
