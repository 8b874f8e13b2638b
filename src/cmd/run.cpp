#include "cmd/run.h"

#include "cmd/commands.h"

namespace brisko {

const std::vector<flagSpec>& runFlagSpecs() {
  static const std::vector<flagSpec> specs = {
      {"--dry-run", {"-n"}, false},
      {"--parallel", {"-p"}, false},
      {"--stage", {"-s"}, true},
      {"--trace", {}, false},
      {"--security", {}, false},
      {"--with-deploy", {}, false},
      {"--verbose", {"-v"}, false},
      {"--continue-on-failure", {}, false},
      {"--all", {}, false},
      {"--stress", {}, true},
      {"--voice", {}, false},
  };
  return specs;
}

void printRunHelp() {
  printSubUsage("run", "brisko run [flags]", "Execute the brisko.yml pipeline (or auto-detect if missing).",
                {
                    {"--dry-run, -n", "print the plan (stages + commands) without executing anything"},
                    {"--parallel, -p", "run independent stages in parallel"},
                    {"--stage, -s <name>", "run only the named stage"},
                    {"--trace", "emit Perfetto performance trace"},
                    {"--security", "run security scan after pipeline"},
                    {"--with-deploy", "execute deploy block even when trigger: push|manual"},
                    {"--verbose, -v", "stream all command output live (see what npm ci / wrangler is doing)"},
                    {"--continue-on-failure", "keep running later stages after one fails"},
                    {"--all", "include every project in monorepo (skip affected-files filter)"},
                    {"--stress <n>", "run each check n times to detect flakes"},
                    {"--voice", "speak the result via say (macOS) or espeak (Linux) on finish"},
                },
                {"brisko run", "brisko run --dry-run", "brisko run --stage test"});
}

Status cmdRun(const ContextPtr&, const Args& args) {
  if (wantsHelp(args)) {
    printRunHelp();
    return {};
  }
  if (auto st = validateFlags("run", args, runFlagSpecs()); !st) return st;
  return notAvailable("run");
}

}  // namespace brisko
