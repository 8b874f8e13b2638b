#include <sys/stat.h>

#include <algorithm>
#include <string>
#include <vector>

#include "base/paths.h"
#include "cli/cli.h"
#include "cmd/commands.h"
#include "cmd/login.h"
#include "observe/trace_files.h"

namespace brisko {

namespace {

constexpr const char* kPerfettoURL = "https://ui.perfetto.dev";

Status listTraces(const std::string& dir) {
  auto files = observe::ListTraceFiles(dir);
  if (!files) {
    cli::Warn("No traces found. Run: brisko run --trace");
    return ok();
  }
  cli::Header("Available Traces");
  std::string traceDir = fs::joinPath(dir, ".brisko/traces");
  for (const auto& name : *files) {
    std::string id = name.substr(0, name.size() - 5);  // without ".json"
    std::string size;
    struct stat st {};
    if (::stat(fs::joinPath(traceDir, name).c_str(), &st) == 0) {
      size = "(" + std::to_string(static_cast<long long>(st.st_size) / 1024) + "KB)";
    }
    cli::Print("  " + cli::Blue(id) + " " + cli::Dim(size) + "\n");
  }
  cli::Print("\n");
  cli::Info("Open in Perfetto: brisko trace --open");
  cli::Info("View trace: brisko trace <run-id>");
  return ok();
}

Status showTrace(const std::string& dir, const std::string& id) {
  std::string path = fs::joinPath(fs::joinPath(dir, ".brisko/traces"), id + ".json");
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return fail("trace not found: " + id);
  cli::Header("Trace: " + id);
  cli::Info("File: " + path);
  cli::Info("Open in browser: brisko trace --open");
  return ok();
}

Status openPerfetto() {
  cli::Info(std::string("Opening ") + kPerfettoURL + " ...");
  cli::Info("Drag a .brisko/traces/*.json file into Perfetto to visualize.");
  openBrowser(kPerfettoURL);
  return ok();
}

const std::vector<flagSpec>& traceFlagSpecs() {
  static const std::vector<flagSpec> specs = {
      {.name = "--list", .aliases = {"-l"}, .help = "list available traces"},
      {.name = "--open", .aliases = {"-o"}, .help = "open Perfetto UI in browser"},
  };
  return specs;
}

// True when an argument is exactly one of the flag's forms.
bool given(const Args& args, std::string_view name) {
  return std::any_of(args.begin(), args.end(), [&](const std::string& a) {
    const flagSpec* f = findFlag(traceFlagSpecs(), a);
    return f && f->name == name;
  });
}

}  // namespace

Status cmdTrace(const ContextPtr&, const Args& args) {
  if (wantsHelp(args)) {
    printSubUsage("trace", "brisko trace [run-id] [flags]", "Inspect Perfetto performance traces from previous runs.",
                  traceFlagSpecs(), {"brisko trace --list", "brisko trace <run-id>"});
    return ok();
  }
  std::string dir = fs::currentDir().value_or("");
  if (given(args, "--list")) return listTraces(dir);
  for (const auto& a : args) {
    if (a.empty() || a[0] != '-') {
      if (!a.empty()) return showTrace(dir, a);
      break;
    }
  }
  if (given(args, "--open")) return openPerfetto();
  return listTraces(dir);
}

}  // namespace brisko
