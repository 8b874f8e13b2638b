// brisko migrate --action owner/repo[/path]@ref: one published GitHub Action as a stage
// entry, printed or placed at the end of a pipeline file's stage list.
#include <string>
#include <vector>

#include <fmt/format.h>

#include "base/flags.h"
#include "base/strings.h"
#include "cli/cli.h"
#include "cmd/migrate.h"
#include "importers/marketplace.h"

namespace brisko {

// Flags are parsed again with this command's own FlagSet; cmdMigrate has already checked them
// against migrateFlagSpecs.
Status cmdMigrateMarketplace(const ContextPtr& ctx, const Args& args) {
  FlagSet flags("migrate --action");
  std::string* action = flags.String("action", "", "Action ref, e.g. actions/setup-node@v4");
  std::string* output = flags.String("output", "", "Append stage to this brisko.yml (default: stdout)");
  // --input may repeat; every value is kept in order for parseInputFlags.
  std::vector<std::string>* inputs = flags.StringList("input", "Input in key=value form; repeat for multiple");
  // A parse error is returned unwrapped.
  if (auto st = flags.Parse(args); !st) return st;
  if (action->empty()) return fail("--action is required (e.g. actions/setup-node@v4)");

  cli::Header("Brisko Migrate: Marketplace Action");
  // The ref comes from the command line and is escaped before it reaches the terminal.
  cli::Info("Resolving " + escapeControls(*action));
  auto ref = importers::parseMarketplaceRef(*action);
  if (!ref) return fail(ref.error());
  auto fetched = importers::fetchMarketplaceYaml(ctx, *ref, importers::defaultMarketplaceFetchOptions());
  if (!fetched) return fail(Error::wrap("fetch action.yml", fetched.error()));

  importers::actionMeta meta = importers::parseMarketplaceYaml(fetched->text);
  cli::Success(fmt::format("Fetched {} — {} inputs", fetched->url, meta.Inputs.size()));
  std::vector<std::string> missing;
  // The action's declared inputs are merged with the --input values; mergeInputDefaults adds any
  // messages to missing, and each is printed as a warning.
  auto values = importers::mergeInputDefaults(meta.Inputs, importers::parseInputFlags(*inputs), missing);
  for (const std::string& w : missing) cli::Warn(escapeControls(w));
  std::string entry = importers::renderMarketplaceStage(*ref, meta.Name, values);
  // The parser's own warnings print after the stage is rendered and before it is shown or saved.
  for (const std::string& w : meta.Warnings) cli::Warn(w);

  // Without --output, the entry is printed after a blank line and nothing is written.
  if (output->empty()) {
    cli::Print("\n" + entry);
    return {};
  }
  // The append's error is returned as is, and no success line is printed.
  if (auto st = importers::appendStageToFile(*output, entry); !st) return st;
  cli::Success("Appended stage to " + escapeControls(*output));
  return {};
}

}  // namespace brisko
