/*
 * Builds the fixed table that wrapperRows hands out. Each row names a program, plus a sub-command
 * where one is given, that runs another command. A row also names the InnerStart rule for finding
 * where the inner command begins, and the option array that lists which options consume a value.
 * Several rows share one array where programs read the same options. Every array and the table
 * itself are constexpr, so the whole table is fixed at compile time. git's array is derived from
 * kGitValuedOptions by a lambda that runs in a constant expression.
 */
#include "migrate/shell_wrappers.h"

#include <array>
#include <cstddef>
#include <iterator>

#include "migrate/shell_words.h"

namespace brisko::migrate {

namespace {

// Options with a role of their own, besides taking a value.
constexpr auto kSplit = OptionRole::Split;
constexpr auto kScript = OptionRole::Script;
constexpr auto kPackage = OptionRole::Package;

// -S and --split-string carry kSplit because env splits their one value into the words of the
// command it runs. The other entries only consume the next word.
constexpr WrapperOption kEnvOptions[] = {{"-u"}, {"--unset"}, {"-C"}, {"--chdir"}, {"-S", kSplit},
                                         {"--split-string", kSplit}};
// Only sudo's options that take a value are listed. A flag that takes none does not belong here,
// because listing it would make the following word be skipped as its value.
constexpr WrapperOption kSudoOptions[] = {
    {"-u"},          {"-g"},     {"-U"},       {"-C"},     {"-h"},     {"-p"},                {"-r"},
    {"-t"},          {"-T"},     {"-D"},       {"--user"}, {"--group"}, {"--other-user"},     {"--close-from"},
    {"--host"},      {"--prompt"}, {"--role"}, {"--type"}, {"--command-timeout"}, {"--chdir"}};
constexpr WrapperOption kDoasOptions[] = {{"-a"}, {"-C"}, {"-u"}};
// -c and --command carry kScript because the su row starts its inner command with ScriptOption, so
// the command is read from that option's value rather than from the words after the options.
constexpr WrapperOption kSuOptions[] = {{"-c", kScript}, {"--command", kScript}, {"-s"}, {"--shell"}, {"-g"},
                                        {"--group"},     {"-G"},                 {"--supp-group"}, {"-w"},
                                        {"--whitelist-environment"}};
constexpr WrapperOption kTimeoutOptions[] = {{"-s"}, {"--signal"}, {"-k"}, {"--kill-after"}};
constexpr WrapperOption kNiceOptions[] = {{"-n"}, {"--adjustment"}};
constexpr WrapperOption kStdbufOptions[] = {{"-i"}, {"-o"}, {"-e"}, {"--input"}, {"--output"}, {"--error"}};
// command -v and -V only ask how a name would be resolved and run nothing, which the Asks role
// records.
constexpr WrapperOption kCommandOptions[] = {{"-v", OptionRole::Asks}, {"-V", OptionRole::Asks}};
constexpr WrapperOption kTimeOptions[] = {{"-o"}, {"-f"}, {"--output"}, {"--format"}};
constexpr WrapperOption kExecOptions[] = {{"-a"}};
// -I takes the replacement string as its value (Replace), while -i and --replace use the braces as
// the replacement (ReplaceBraces). -a and --arg-file name the file xargs reads its input words
// from. The row starts its inner command with FedWords.
constexpr WrapperOption kXargsOptions[] = {
    {"-I", OptionRole::Replace}, {"-i", OptionRole::ReplaceBraces}, {"--replace", OptionRole::ReplaceBraces},
    {"-n"},          {"-L"},          {"-P"},          {"-d"},          {"-E"},      {"-s"},
    {"-a", OptionRole::InputFile}, {"--max-args"},  {"--max-lines"}, {"--max-procs"}, {"--delimiter"},
    {"--eof"},       {"--max-chars"}, {"--arg-file", OptionRole::InputFile}};
// Module marks -m, whose value names a module to run, and Code marks -c, whose value is the
// program text itself.
constexpr WrapperOption kPythonOptions[] = {{"-m", OptionRole::Module}, {"-c", OptionRole::Code}};
// The fetching runners' options before the package.
constexpr WrapperOption kNpxOptions[] = {
    {"-w"},           {"--workspace"}, {"--prefix"},         {"--registry"}, {"--cache"},     {"--userconfig"},
    {"--node-options"}, {"-p", kPackage}, {"--package", kPackage}, {"-c", kScript}, {"--call", kScript}};
// -c and --shell-mode carry the Shell role, unlike npx's -c, which carries kScript.
constexpr WrapperOption kPnpmDlxOptions[] = {{"--registry"}, {"--reporter"}, {"--dir"}, {"-C"},
                                             {"--package", kPackage}, {"-c", OptionRole::Shell},
                                             {"--shell-mode", OptionRole::Shell}};
// One array shared by the yarn dlx, bunx and bun x rows, whose only role-bearing option names the
// package.
constexpr WrapperOption kPackageOption[] = {{"-p", kPackage}, {"--package", kPackage}};
constexpr WrapperOption kPipxOptions[] = {{"--python"}, {"--pip-args"}, {"--index-url"}, {"-i"}, {"--backend"},
                                          {"--spec", kPackage}};
// Among uvx's many valued options only --from names the package; -p and -c here are ordinary
// valued options, not package or script ones. The uv tool run row shares this array.
constexpr WrapperOption kUvxOptions[] = {
    {"--with"},        {"-w"},          {"--with-editable"}, {"--with-requirements"}, {"--python"},
    {"-p"},            {"--index"},     {"--index-url"},     {"-i"},                  {"--default-index"},
    {"--extra-index-url"}, {"--constraints"}, {"-c"},        {"--overrides"},         {"--directory"},
    {"--project"},     {"--config-file"}, {"--cache-dir"},   {"--env-file"},          {"--find-links"},
    {"-f"},            {"--from", kPackage}};
// git's options before its sub-command that take a value; -c may define an alias.
constexpr auto kGitOptions = [] {
  // The size comes from kGitValuedOptions, so the two lists cannot fall out of step when an option
  // is added there.
  std::array<WrapperOption, std::size(kGitValuedOptions)> out{};
  for (std::size_t k = 0; k < out.size(); ++k) {
    // Only "-c" is marked Setting; every other entry keeps the plain Value role. For example, "-C"
    // becomes {"-C", Value}.
    out[k] = {kGitValuedOptions[k], kGitValuedOptions[k] == "-c" ? OptionRole::Setting : OptionRole::Value};
  }
  return out;
}();

}  // namespace

// Rows for one program can repeat, one per sub-command word, as microk8s does with kubectl, helm3
// and helm. A sub-command can also hold two words ("tool run"). An empty second field means the
// program itself is the wrapper. Trailing fields a row omits keep their defaults.
std::span<const WrapperRow> wrapperRows() {
  using enum InnerStart;
  // Being static constexpr, the array lives for the whole program, so the span returned below
  // never dangles.
  static constexpr WrapperRow kRows[] = {
      // Programs that run a command after their options, in the same shell's words.
      {"env", "", AfterAssignments, kEnvOptions, true},
      {"timeout", "", AfterOperand, kTimeoutOptions, true},
      {"nice", "", AfterOptions, kNiceOptions, true},
      {"stdbuf", "", AfterOptions, kStdbufOptions, true},
      {"setsid", "", AfterOptions, {}, true},
      {"nohup", "", AfterOptions, {}, true},
      {"command", "", AfterOptions, kCommandOptions, true},
      {"time", "", AfterOptions, kTimeOptions, true},
      {"exec", "", AfterOptions, kExecOptions, true},
      {"xargs", "", FedWords, kXargsOptions, true},
      // Root runners.
      {"sudo", "", AfterOptions, kSudoOptions, true, true},
      {"doas", "", AfterOptions, kDoasOptions, true, true},
      {"su", "", ScriptOption, kSuOptions, true, true},
      // An interpreter that runs a module's command line (in its own environment:
      // .venv/bin/python -m pip installs into .venv).
      {"python", "", Module, kPythonOptions},
      // Runners that fetch a tool and run it.
      {"npx", "", Package, kNpxOptions, false, false, {}, PackageNames::Npm},
      {"npm", "exec", Package, kNpxOptions, false, false, {}, PackageNames::Npm},
      {"npm", "x", Package, kNpxOptions, false, false, {}, PackageNames::Npm},
      {"pnpm", "dlx", Package, kPnpmDlxOptions, false, false, {}, PackageNames::Npm},
      {"yarn", "dlx", Package, kPackageOption, false, false, {}, PackageNames::Npm},
      {"bunx", "", Package, kPackageOption, false, false, {}, PackageNames::Npm},
      {"bun", "x", Package, kPackageOption, false, false, {}, PackageNames::Npm},
      {"pipx", "run", Package, kPipxOptions, false, false, {}, PackageNames::Python},
      {"uvx", "", Package, kUvxOptions, false, false, {}, PackageNames::Python},
      {"uv", "tool run", Package, kUvxOptions, false, false, {}, PackageNames::Python},
      // Tools that run kubectl or helm as one of their own commands.
      {"k3s", "kubectl", Tool, {}, false, false, "kubectl"},
      {"microk8s", "kubectl", Tool, {}, false, false, "kubectl"},
      {"microk8s", "helm3", Tool, {}, false, false, "helm"},
      {"microk8s", "helm", Tool, {}, false, false, "helm"},
      {"minikube", "kubectl", Tool, {}, false, false, "kubectl"},
      {"microk8s.kubectl", "", Tool, {}, false, false, "kubectl"},
      {"microk8s.helm3", "", Tool, {}, false, false, "helm"},
      {"microk8s.helm", "", Tool, {}, false, false, "helm"},
      // An alias the command line defines.
      {"git", "", Alias, kGitOptions},
  };
  return kRows;
}

}  // namespace brisko::migrate
