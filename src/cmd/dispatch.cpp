/*
 * Finds a command by its word and runs its handler, or reports "not available yet" for a row
 * without one; runSubcommand matches only the first argument against its table and passes the rest
 * on, else hands all arguments to otherWord.
 */
#include "cmd/commands.h"

namespace brisko {

Status notAvailable(std::string_view word) { return fail(std::string(word) + ": not available yet"); }

const Command* findCommand(std::string_view word) {
  // An empty word never matches, even a table row whose word is empty.
  if (word.empty()) return nullptr;
  for (const Command& c : commandTable()) {
    if (c.word == word) return &c;
  }
  return nullptr;
}

Status runCommand(const ContextPtr& ctx, const Command& command, const Args& args) {
  if (!command.handler) return notAvailable(command.word);
  return command.handler(ctx, args);
}

Status runSubcommand(const ContextPtr& ctx, const Args& args, std::span<const Subcommand> table,
                     const std::function<Status(const Args& args)>& otherWord) {
  if (!args.empty()) {
    for (const Subcommand& s : table) {
      if (s.word == args[0]) return s.handler(ctx, Args(args.begin() + 1, args.end()));
    }
  }
  return otherWord(args);
}

}  // namespace brisko
