// The data behind the guarded git commands of base/git.h: configuration keys whose value
// is a program git starts, as the commands that run on a repository code under test can
// write meet them.
#pragma once

#include <span>
#include <string_view>

namespace brisko::git {

struct ProgramKey {
  enum class Kind {
    Value,       // one value, the last one read wins: set over with a safe one
    HelperList,  // credential helpers, each one read adds one: the list is rebuilt
    ProxyEnv,    // core.gitProxy, the first match wins: GIT_PROXY_COMMAND takes its place
  };
  enum class Part { None, Required, Either };  // the key's subsection ("filter.<x>.smudge")

  std::string_view section;  // lower case, as `git config --list` prints it
  std::string_view name;     // lower case, the key's last part
  Part subsection;
  Kind kind;
  std::string_view safe;  // a Value row's value when no protected scope sets the key
};

std::span<const ProgramKey> programKeys();

}  // namespace brisko::git
