// The variables a clone's checks do not inherit as they are: each leads back to the
// developer's repository or tree, which a check of a clone must never find. A row whose
// name ends in "*" stands for every variable whose name begins so. Rows are matched in
// order, so the names that always go come before the families they belong to.
#include <array>
#include <span>

#include "pipeline/run_env.h"

namespace brisko::pipeline {

namespace {

using enum Inherit;

constexpr auto kCloneVariables = std::to_array<CloneVariable>({
    // How git finds a repository, or parts of one, other than the one of the current
    // folder (`git rev-parse --local-env-vars`), and the command-line settings of an outer
    // git command: a git hook has some of them set for the developer's repository.
    {"GIT_ALTERNATE_OBJECT_DIRECTORIES", Never, "git"},
    {"GIT_CONFIG", Never, "git"},
    {"GIT_CONFIG_PARAMETERS", Never, "git"},
    {"GIT_CONFIG_COUNT", Never, "git"},
    {"GIT_OBJECT_DIRECTORY", Never, "git"},
    {"GIT_DIR", Never, "git"},
    {"GIT_WORK_TREE", Never, "git"},
    {"GIT_IMPLICIT_WORK_TREE", Never, "git"},
    {"GIT_GRAFT_FILE", Never, "git"},
    {"GIT_INDEX_FILE", Never, "git"},
    {"GIT_NO_REPLACE_OBJECTS", Never, "git"},
    {"GIT_REPLACE_REF_BASE", Never, "git"},
    {"GIT_PREFIX", Never, "git"},
    {"GIT_SHALLOW_FILE", Never, "git"},
    {"GIT_COMMON_DIR", Never, "git"},
    {"GIT_INTERNAL_SUPER_PREFIX", Never, "git"},
    // The folder the developer was in before, where `cd -` would take a check.
    {"OLDPWD", Never, "shell"},
    // What a package manager hands the script it runs, naming the folder it was started
    // in or the package there: in a clone they could only name the developer's tree (or
    // a folder around it), whatever their value.
    {"INIT_CWD", Never, "npm, yarn, pnpm"},
    {"PROJECT_CWD", Never, "yarn"},
    {"PNPM_SCRIPT_SRC_DIR", Never, "pnpm"},
    {"npm_package_json", Never, "npm"},
    {"npm_config_local_prefix", Never, "npm"},
    // Where programs and modules are found: the tree's folders there lead to the clone's
    // same folders, which the job's own install fills (`<tree>/node_modules/.bin`).
    {"PATH", MappedToClone, "shell"},
    {"NODE_PATH", MappedToClone, "node"},
    {"NODE_OPTIONS", MappedToClone, "node"},
    // Package managers and the environments they make (their settings, what they hand a
    // script, what an activation exports): one that names the developer's tree would have
    // a check's install, cache or build output land there.
    {"npm_*", UnlessInTree, "npm"},
    {"NPM_*", UnlessInTree, "npm"},
    {"YARN_*", UnlessInTree, "yarn"},
    {"yarn_*", UnlessInTree, "yarn"},
    {"BERRY_*", UnlessInTree, "yarn"},
    {"PNPM_*", UnlessInTree, "pnpm"},
    {"pnpm_*", UnlessInTree, "pnpm"},
    {"BUN_*", UnlessInTree, "bun"},
    {"COREPACK_*", UnlessInTree, "corepack"},
    {"VIRTUAL_ENV*", UnlessInTree, "python venv"},
    {"CONDA_*", UnlessInTree, "conda"},
    {"PIPENV_*", UnlessInTree, "pipenv"},
    {"POETRY_*", UnlessInTree, "poetry"},
    {"PIP_*", UnlessInTree, "pip"},
    {"UV_*", UnlessInTree, "uv"},
    {"BUNDLE_*", UnlessInTree, "bundler"},
    {"BUNDLER_*", UnlessInTree, "bundler"},
    {"GEM_*", UnlessInTree, "rubygems"},
    {"CARGO_*", UnlessInTree, "cargo"},
    {"COMPOSER_*", UnlessInTree, "composer"},
});

}  // namespace

std::span<const CloneVariable> cloneVariables() { return kCloneVariables; }

}  // namespace brisko::pipeline
