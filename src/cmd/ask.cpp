/*
 * Joins every argument with spaces into one question, asks the selected client and prints the
 * reply with its control characters removed.
 */
#include "base/strings.h"
#include "cli/cli.h"
#include "cmd/aicmd.h"
#include "cmd/commands.h"

namespace brisko {

Status cmdAsk(const ContextPtr& ctx, const Args& args) {
  if (wantsHelp(args)) {
    printSubUsage("ask", "brisko ask \"<question>\"", "Ask Claude natural-language questions about your CI/CD pipeline.",
                  {}, {"brisko ask \"why did my last build fail?\"", "brisko ask \"how do I add a cache step?\""});
    return {};
  }
  if (args.empty()) return fail("usage: brisko ask \"<question>\"");
  auto client = getAIClient(args);
  if (!client) return fail(client.error());

  // Every argument is joined, "--local" included, so that word also becomes part of the question.
  const std::string question = join(args, " ");
  auto reply = client->Ask(ctx, question);
  if (!reply) return fail(reply.error());
  cli::Print(stripControls(*reply) + "\n");  // shown, never obeyed by the terminal
  return {};
}

}  // namespace brisko
