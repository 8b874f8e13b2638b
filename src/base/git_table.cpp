#include "base/git_table.h"

#include <array>

namespace brisko::git {

namespace {

using Kind = ProgramKey::Kind;
using Part = ProgramKey::Part;

// What a fetch, a worktree's checkout and the queries about worktrees can reach. Diff and
// merge drivers are not here: no guarded command diffs or merges. remote.<name>.uploadpack
// is a list whose first value wins, so the guarded fetch names git-upload-pack itself.
constexpr std::array kProgramKeys{
    ProgramKey{"core", "sshcommand", Part::None, Kind::Value, "ssh"},
    ProgramKey{"core", "pager", Part::None, Kind::Value, "cat"},
    ProgramKey{"core", "editor", Part::None, Kind::Value, ":"},
    ProgramKey{"core", "askpass", Part::None, Kind::Value, ""},
    // Run with the path of an alternate object store; "true" advertises none of its tips.
    ProgramKey{"core", "alternaterefscommand", Part::None, Kind::Value, "true"},
    ProgramKey{"core", "gitproxy", Part::None, Kind::ProxyEnv, ""},
    // An empty command is no filter; a required one without a command would fail the checkout.
    ProgramKey{"filter", "smudge", Part::Required, Kind::Value, ""},
    ProgramKey{"filter", "clean", Part::Required, Kind::Value, ""},
    ProgramKey{"filter", "process", Part::Required, Kind::Value, ""},
    ProgramKey{"filter", "required", Part::Required, Kind::Value, "false"},
    ProgramKey{"credential", "helper", Part::Either, Kind::HelperList, ""},
    // Names the remote helper git-remote-<vcs> that a fetch starts.
    ProgramKey{"remote", "vcs", Part::Required, Kind::Value, ""},
};

}  // namespace

std::span<const ProgramKey> programKeys() { return kProgramKeys; }

}  // namespace brisko::git
