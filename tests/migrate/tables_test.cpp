// The converters' tables check themselves: every row is reachable, no row shadows another,
// and a flag that needs another field has it.
#include <gtest/gtest.h>

#include <algorithm>
#include <initializer_list>
#include <map>
#include <set>
#include <stdexcept>
#include <string_view>

#include "base/strings.h"
#include "migrate/checkout_lines.h"
#include "migrate/ci_source.h"
#include "migrate/machine_wide.h"
#include "migrate/outside_systems.h"
#include "migrate/shell_rules.h"
#include "migrate/shell_script.h"
#include "migrate/shell_wrappers.h"

namespace brisko::migrate {
namespace {

TEST(CISourceRows, EachRowIsReachableAndComplete) {
  std::set<std::string_view> keys, names, paths;
  int fallbacks = 0;
  for (const CISource& row : ciSources()) {
    SCOPED_TRACE(row.key);
    EXPECT_TRUE(keys.insert(row.key).second) << "two rows for one key";
    EXPECT_TRUE(names.insert(row.name).second) << "two rows with one name";
    EXPECT_NE(row.convert, nullptr);
    EXPECT_NE(row.migrateSummary, nullptr);
    // A file init offers needs the line init prints, and belongs to this row alone.
    if (!row.initPaths.empty()) {
      EXPECT_NE(row.initSummary, nullptr);
    }
    for (std::string_view path : row.initPaths) {
      EXPECT_TRUE(paths.insert(path).second) << path << " offered by two rows";
      EXPECT_EQ(ciKeyForPath(path), row.key) << path;
    }
    if (row.fallback) {
      ++fallbacks;
      // The fallback takes what no row claims; path rules of its own would never be read.
      EXPECT_TRUE(row.pathWords.empty());
      EXPECT_TRUE(row.pathSuffixes.empty());
    } else {
      EXPECT_FALSE(row.pathWords.empty() && row.pathSuffixes.empty()) << "no path picks this row";
    }
    // The row's shell has a rule, and the converter reads that rule.
    EXPECT_NO_THROW(sourceShell(row.key));
  }
  EXPECT_EQ(fallbacks, 1);
}

TEST(CISourceRows, AKeyWithoutARowIsAnError) {
  EXPECT_EQ(ciSource("travis"), nullptr);
  EXPECT_THROW(sourceShell("travis"), std::logic_error);
}

TEST(ShellRuleRows, OneRowPerSource) {
  std::map<std::size_t, int> rows;
  for (const ShellRuleRow& row : shellRuleRows()) {
    const auto source = static_cast<std::size_t>(row.source);
    EXPECT_LT(source, kScriptSources);
    ++rows[source];
    // pipefail is bash's: sh (dash) refuses the whole script over it.
    if (row.flags.find("pipefail") != std::string_view::npos) {
      EXPECT_EQ(row.shell, ScriptShell::Bash) << source;
    }
  }
  for (std::size_t s = 0; s < kScriptSources; ++s) EXPECT_EQ(rows[s], 1) << "script source " << s;
}

TEST(ShellRuleRows, ASourceWithoutARowIsAnErrorNotADefault) {
  EXPECT_THROW(shellRule(static_cast<ScriptSource>(kScriptSources)), std::logic_error);
}

// A command that a row's operation pattern names: "*" and the parts around "*" filled in.
std::string sampleOperation(std::string_view pattern) {
  std::vector<std::string> words;
  for (std::string word : fields(pattern)) {
    if (word == "*") {
      word = "x";
    } else if (word.size() > 2 && word.starts_with('*') && word.ends_with('*')) {
      word = "x" + word.substr(1, word.size() - 2) + "1";
    } else if (word.ends_with('*')) {
      word.back() = 'x';
    }
    words.push_back(word);
  }
  return join(words, " ");
}

// The command each kind of machine-wide row is written for, with its first operation;
// the rows that judge files write `path`.
std::string machineWideSample(const MachineWideRow& row, std::string_view path = "/opt/x") {
  const std::string program(row.program);
  const std::string operation = row.operations.empty() ? "" : sampleOperation(row.operations.front());
  const std::string file(path);
  switch (row.match) {
    case MachineWideMatch::Always:
      // The walker looks through sudo and doas to the command they run: their rows hold a
      // root shell.
      return program + (program == "sudo" || program == "doas" ? " -s" : " true");
    case MachineWideMatch::Unless:
      return program + " x";
    case MachineWideMatch::Operation:
      return program + " " + operation;
    case MachineWideMatch::PacmanOperation:
      return program + " -S x";
    case MachineWideMatch::GitConfigScope:
      return program + " config --global a.b c";
    case MachineWideMatch::ConfigSet:
      return program + " config set a b";
    case MachineWideMatch::GlobalOperation:
      return program + " " + operation + " -g x";
    case MachineWideMatch::BundleConfig:
      return program + " config set a b";
    case MachineWideMatch::OperationWithFlag:
      return program + " " + operation + " " + std::string(row.flags.front()) + " x";
    case MachineWideMatch::IntoEnvironment:
    case MachineWideMatch::PythonEnvironment:
      return program + " " + operation + " x";
    case MachineWideMatch::Installer: {
      // Run by its name, which is the row's with its version in place of "*".
      std::string name = program;
      if (std::size_t star = name.find('*'); star != std::string::npos) name.replace(star, 1, "3-latest-Linux-x86_64");
      return "./" + name + " -b";
    }
    case MachineWideMatch::SetsValue:
      return program + " " + std::string(row.flags.front()) + " a.b=1";
    case MachineWideMatch::AnyOperand:
      return program + " x";
    case MachineWideMatch::TargetOutside:
    case MachineWideMatch::FileOutside:
      return program + " x " + file;
    case MachineWideMatch::OperandOutside:
      // tee's own write is moved into the run's folder (shell_script_test); behind a
      // wrapper the row holds it.
      return (program == "tee" ? "nice " : "") + program + " " + file;
    case MachineWideMatch::OptionOutside: {
      const std::string flag(row.flags.front());
      return program + " " + (flag.ends_with('=') ? flag + file : flag + " " + file);
    }
    case MachineWideMatch::InPlaceOutside:
      return program + " -i s/a/b/ " + file;
    case MachineWideMatch::TarOutside:
      return program + " -xf x.tgz -C " + file;
    case MachineWideMatch::WithFlag:
      return program + " " + std::string(row.flags.front()) + " x";
    case MachineWideMatch::Install:
      return "sudo " + (program == "cmake" ? "cmake --install build" : program + " " + operation);
    case MachineWideMatch::CloneOutside:
      return program + " clone https://example.invalid/r.git " + file;
    case MachineWideMatch::SharedTemporary:
      return program + " /tmp/*";
    case MachineWideMatch::DropsDatabase:
      if (program == "dropdb") return "dropdb app";
      if (program == "mysqladmin") return "mysqladmin -u root drop app";
      if (program == "redis-cli") return "redis-cli FLUSHALL";
      if (program == "mongosh" || program == "mongo") return program + " --eval 'db.dropDatabase()'";
      return program + (program == "sqlite3" ? " -cmd" : program == "psql" ? " -c" : " -e") + " 'DROP DATABASE app'";
    case MachineWideMatch::RemovesEvery:
      return program + " " + operation + " $(" + program + " ps -aq)";
    case MachineWideMatch::DatabaseInContainer:
      return program + " exec db redis-cli FLUSHALL";
  }
  return program;
}

bool isOneOfKinds(MachineWideMatch match, std::initializer_list<MachineWideMatch> kinds) {
  return std::find(kinds.begin(), kinds.end(), match) != kinds.end();
}

// Each machine-wide row holds what it names, and a converted step keeps that command as
// the no-op its marker names; the row's program doing something else still runs, and a
// row that judges files runs the same command writing into the temporary folder.
TEST(MachineWideRows, EachRowHoldsWhatItNames) {
  using enum MachineWideMatch;
  std::set<std::string_view> programs;
  std::set<std::string_view> holdsAll;  // programs with a row that holds every use but reading ones
  for (const MachineWideRow& row : machineWideRows()) {
    const std::string sample = machineWideSample(row);
    SCOPED_TRACE(sample);
    programs.insert(row.program);
    if (isOneOfKinds(row.match, {Always, Unless, Installer})) holdsAll.insert(row.program);
    const bool needsOperations = isOneOfKinds(
        row.match,
        {Operation, GlobalOperation, OperationWithFlag, IntoEnvironment, PythonEnvironment, Install, RemovesEvery});
    EXPECT_EQ(row.operations.empty(), !needsOperations);
    if (isOneOfKinds(row.match, {OperationWithFlag, Unless, SetsValue, OptionOutside, WithFlag, IntoEnvironment,
                                 PythonEnvironment, RemovesEvery})) {
      EXPECT_FALSE(row.flags.empty());
    } else if (!isOneOfKinds(row.match, {AnyOperand, TargetOutside, Installer})) {
      EXPECT_TRUE(row.flags.empty());
    }
    if (!isOneOfKinds(row.match, {AnyOperand, TargetOutside, OperandOutside, FileOutside, IntoEnvironment,
                                  PythonEnvironment, Operation, OperationWithFlag, RemovesEvery})) {
      EXPECT_TRUE(row.valued.empty());
    }
    EXPECT_TRUE(isMachineWide(sample));
    EXPECT_EQ(convertScript(sample, shellRule(ScriptSource::GitHubSh)).run, std::string(kMachineWideLine) + sample);
    if (isOneOfKinds(row.match, {TargetOutside, OperandOutside, FileOutside, OptionOutside, InPlaceOutside,
                                 TarOutside, CloneOutside})) {
      EXPECT_FALSE(isMachineWide(machineWideSample(row, "/tmp/x")));
      EXPECT_FALSE(isMachineWide(machineWideSample(row, "build/x")));
    }
    // An install into a folder of the repository's own stays.
    if (row.match == Install) {
      EXPECT_FALSE(isMachineWide(sample + " DESTDIR=out --prefix=out"));
    }
    if (isOneOfKinds(row.match, {IntoEnvironment, PythonEnvironment, Installer})) {
      for (std::string_view location : row.flags) {
        const std::string inside = location.ends_with('=') ? std::string(location) + "out " + sample
                                                           : sample + " " + std::string(location) + " out";
        EXPECT_FALSE(isMachineWide(inside)) << inside;
        EXPECT_FALSE(isMachineWide("cd sub && " + inside)) << inside;
        if (!location.ends_with('=')) {
          EXPECT_TRUE(isMachineWide(sample + " " + std::string(location) + " ~/out"));
        }
      }
    }
    // So does one by an environment's own program, or in a virtual environment the shell
    // activated (a Python one, for pip).
    if (isOneOfKinds(row.match, {IntoEnvironment, PythonEnvironment})) {
      EXPECT_FALSE(isMachineWide(".venv/bin/" + sample));
      EXPECT_EQ(isMachineWide(". .venv/bin/activate && " + sample), row.match == IntoEnvironment);
    }
  }
  for (std::string_view program : programs) {
    if (holdsAll.contains(program)) continue;
    EXPECT_FALSE(isMachineWide(std::string(program) + " --version")) << program;
  }
}

// The words a wrapper's command runs, as lookThrough gives them: nothing for none.
CommandWords wrappedWords(const WrappedCommand& inner, const CommandWords& words) {
  using Kind = WrappedCommand::Kind;
  switch (inner.kind) {
    case Kind::InPlace:
    case Kind::Fed:
      return CommandWords(words.begin() + static_cast<std::ptrdiff_t>(std::min(inner.at, words.size())), words.end());
    case Kind::Words:
      return inner.words;
    case Kind::Script:
      return fields(inner.script);
    case Kind::Nothing:
    case Kind::Itself:
      break;
  }
  return {};
}

// The words of a wrapper's row with `options` before what it runs ("probe x"), as each
// kind of row reads them.
CommandWords wrapperSample(const WrapperRow& row, const CommandWords& options) {
  CommandWords w = {std::string(row.program)};
  for (const std::string& part : fields(row.command)) w.push_back(part);
  w.insert(w.end(), options.begin(), options.end());
  switch (row.inner) {
    case InnerStart::AfterOperand:
      w.push_back("5");
      break;
    case InnerStart::AfterAssignments:
      w.push_back("A=1");
      break;
    case InnerStart::ScriptOption:
      w.insert(w.end(), {"-c", "probe x"});
      return w;
    case InnerStart::Module:
      w.push_back("-m");
      break;
    case InnerStart::Alias:
      w.insert(w.end(), {"-c", "alias.p=probe", "p", "x"});
      return w;
    case InnerStart::Package:
      w.insert(w.end(), {row.names == PackageNames::Npm ? "@scope/probe@1" : "probe==1", "x"});
      return w;
    default:
      break;
  }
  w.insert(w.end(), {"probe", "x"});
  return w;
}

// The roles an option may have in a row of each kind, besides taking a value, and the
// one a row of the kind needs.
struct KindRoles {
  InnerStart inner;
  std::vector<OptionRole> allowed;
  std::optional<OptionRole> needed;
};

// Each wrapper row is one program (and sub-command) of its own, its options are spelled as
// options with roles its kind reads, and it looks through to the command after each of
// its options and the value each takes.
TEST(WrapperRows, EachRowLooksThroughToWhatItRuns) {
  using enum OptionRole;
  using Kind = WrappedCommand::Kind;
  const KindRoles kinds[] = {
      {InnerStart::AfterOptions, {Value, Asks}, std::nullopt},
      {InnerStart::AfterOperand, {Value}, std::nullopt},
      {InnerStart::AfterAssignments, {Value, Split}, Split},
      {InnerStart::FedWords, {Value, Replace, ReplaceBraces, InputFile}, Replace},
      {InnerStart::ScriptOption, {Value, Script}, Script},
      {InnerStart::Module, {Module, Code}, Module},
      {InnerStart::Package, {Value, Script, Shell, Package}, Package},
      {InnerStart::Tool, {}, std::nullopt},
      {InnerStart::Alias, {Value, Setting}, Setting},
  };
  std::set<std::pair<std::string_view, std::string_view>> keys;
  std::set<std::string_view> bare;  // programs with a row without a sub-command
  std::map<std::string_view, int> rowsOf;
  for (const WrapperRow& row : wrapperRows()) {
    SCOPED_TRACE(std::string(row.program) + " " + std::string(row.command));
    EXPECT_TRUE(keys.insert({row.program, row.command}).second) << "two rows for one program and sub-command";
    ++rowsOf[row.program];
    if (row.command.empty()) bare.insert(row.program);
    EXPECT_EQ(programName(row.program), row.program);
    const auto kind =
        std::find_if(std::begin(kinds), std::end(kinds), [&](const KindRoles& k) { return k.inner == row.inner; });
    ASSERT_NE(kind, std::end(kinds));
    std::set<std::string_view> names;
    bool needed = !kind->needed;
    for (const WrapperOption& option : row.options) {
      SCOPED_TRACE(option.name);
      EXPECT_TRUE(names.insert(option.name).second) << "listed twice";
      // An option as the tools spell them: "-x" or "--name", no value with it.
      EXPECT_TRUE(option.name.starts_with("--") ? option.name.size() > 2
                                                 : option.name.size() == 2 && option.name[0] == '-');
      EXPECT_EQ(option.name.find_first_of("= "), std::string_view::npos);
      EXPECT_NE(std::find(kind->allowed.begin(), kind->allowed.end(), option.role), kind->allowed.end())
          << "a role its kind does not read";
      needed = needed || option.role == kind->needed;
    }
    EXPECT_TRUE(needed) << "no option the kind needs";
    EXPECT_EQ(row.names != PackageNames::None, row.inner == InnerStart::Package);
    EXPECT_EQ(!row.tool.empty(), row.inner == InnerStart::Tool);
    if (!row.command.empty()) {
      EXPECT_TRUE(row.inner == InnerStart::Package || row.inner == InnerStart::Tool);
    }
    // A root runner runs its command after its options, or a script, as getopt reads them.
    if (row.root) {
      EXPECT_TRUE(row.inner == InnerStart::AfterOptions || row.inner == InnerStart::ScriptOption);
      EXPECT_TRUE(row.grouped);
    }

    // Behind each of its options that takes a value, and behind none, it runs "probe x".
    std::vector<CommandWords> optionSets = {{}};
    for (const WrapperOption& option : row.options) {
      if (option.role == Value) optionSets.push_back({std::string(option.name), "v"});
    }
    for (const CommandWords& options : optionSets) {
      const CommandWords words = wrapperSample(row, options);
      SCOPED_TRACE(join(words, " "));
      EXPECT_EQ(wrapperRow(row.program, words, 1), &row);
      std::optional<WrappedCommand> inner = lookThrough(row.program, words, 1);
      ASSERT_TRUE(inner.has_value());
      EXPECT_EQ(inner->row, &row);
      CommandWords want = {"probe", "x"};
      if (row.inner == InnerStart::Tool) want.insert(want.begin(), std::string(row.tool));
      if (row.inner == InnerStart::Alias) {
        // git's own words, with the alias's in place of its name.
        want = words;
        std::replace(want.begin(), want.end(), std::string("p"), std::string("probe"));
      }
      EXPECT_EQ(wrappedWords(*inner, words), want);
      if (row.inner == InnerStart::AfterAssignments) {
        EXPECT_EQ(inner->given, std::vector<std::string>{"A=1"});
      }
    }
    // The options with a role of their own do what it names.
    const std::string program(row.program);
    for (const WrapperOption& option : row.options) {
      if (option.role == Value) continue;
      const std::string name(option.name);
      CommandWords words = {program};
      for (const std::string& part : fields(row.command)) words.push_back(part);
      std::optional<WrappedCommand> inner;
      auto run = [&](std::initializer_list<std::string> rest) {
        words.insert(words.end(), rest);
        inner = lookThrough(row.program, words, 1);
      };
      SCOPED_TRACE(name);
      switch (option.role) {
        case Asks:
          run({name, "probe"});
          ASSERT_TRUE(inner);
          EXPECT_EQ(inner->kind, Kind::Nothing);
          break;
        case Code:
          run({name, "code", "-m", "probe"});
          ASSERT_TRUE(inner);
          EXPECT_EQ(inner->kind, Kind::Itself);
          break;
        case Split:
          run({name, "probe x", "y"});
          ASSERT_TRUE(inner);
          EXPECT_EQ(wrappedWords(*inner, words), (CommandWords{"probe", "x", "y"}));
          break;
        case Replace:
        case ReplaceBraces:
          run(option.role == Replace ? std::initializer_list<std::string>{name, "%", "probe", "%"}
                                     : std::initializer_list<std::string>{name, "probe", "{}"});
          ASSERT_TRUE(inner);
          EXPECT_EQ(inner->kind, Kind::Fed);
          EXPECT_EQ(inner->replace, option.role == Replace ? "%" : "{}");
          break;
        case InputFile:
          run({name, "list.txt", "probe"});
          ASSERT_TRUE(inner);
          EXPECT_EQ(inner->kind, Kind::Fed);
          EXPECT_EQ(inner->file, "list.txt");
          EXPECT_EQ(wrappedWords(*inner, words), (CommandWords{"probe"}));
          break;
        case Script:
        case Shell:
          run(option.role == Script ? std::initializer_list<std::string>{name, "probe x"}
                                    : std::initializer_list<std::string>{name, "probe", "x"});
          ASSERT_TRUE(inner);
          EXPECT_EQ(inner->kind, Kind::Script);
          EXPECT_EQ(inner->script, "probe x");
          break;
        case Package:
          run({name, "probe-cli@2", "probe", "x"});
          ASSERT_TRUE(inner);
          EXPECT_EQ(wrappedWords(*inner, words), (CommandWords{"probe", "x"}));
          break;
        case Module:
        case Setting:
        case Value:
          break;  // the samples above
      }
    }
  }
  // A row without a sub-command takes every use of its program: no other row could be reached.
  for (std::string_view program : bare) EXPECT_EQ(rowsOf[program], 1) << program;
}

// A remote target a request row's sample sends to, and one on this machine.
constexpr std::string_view kRemoteURL = "https://example.invalid/hook";
constexpr std::string_view kLoopbackURL = "http://localhost:8080/hook";

// The command each kind of outside-system row is written for, with its first operation.
std::string outsideSample(const OutsideSystemRow& row, std::string_view url = kRemoteURL) {
  const std::string program(row.program);
  const std::string operation = row.operations.empty() ? "" : " " + sampleOperation(row.operations.front());
  switch (row.match) {
    case OutsideMatch::Operation:
      return program + operation;
    case OutsideMatch::WithFlag: {
      // A flag that takes a value (ansible-playbook -i) is given one.
      const std::string_view flag = row.flags.front();
      const bool valued = std::find(row.valued.begin(), row.valued.end(), flag) != row.valued.end();
      return program + operation + " " + std::string(flag) + (valued ? " x" : "");
    }
    case OutsideMatch::CopyToRemote:
      return program + operation + " dist s3://bucket/x";
    case OutsideMatch::Bare:
    case OutsideMatch::Always:  // its operations are what it leaves
      return program;
    case OutsideMatch::HasOperand:
      return program + " host";
    case OutsideMatch::WriteRequest:
      return program + operation + " " + std::string(row.flags.front()) + " x " + std::string(url);
    case OutsideMatch::RunsTarget:
      return program + operation + " deploy:prod";
    case OutsideMatch::NamedScript:
      return program + " deploy:prod";
    case OutsideMatch::AnyOperand:
      return program + " clean" + operation;
    case OutsideMatch::PushesTo:
      return program + operation + " x " + std::string(row.flags.front()) + "registry.example.invalid/x";
    case OutsideMatch::AnyRemote:
      return program + operation + " remote:x";
    case OutsideMatch::OptionGiven:
      return program + " " + std::string(row.flags.front()) + " x.conf";
    case OutsideMatch::RemoteHost:
      return program + " " + std::string(row.flags.front()) + " ssh://host.example.invalid ps";
  }
  return program;
}

// Each outside-system row guards what it names, in its own words: no earlier row takes
// its command first. What it leaves (a dry run, its unless options, its program's version,
// the commands an Always or NamedScript row names, a request to this machine) stays live.
TEST(OutsideSystemRows, EachRowGuardsWhatItNames) {
  for (const OutsideSystemRow& row : outsideSystemRows()) {
    const std::string sample = outsideSample(row);
    SCOPED_TRACE(sample);
    using enum OutsideMatch;
    const auto kindOf = [&](std::initializer_list<OutsideMatch> kinds) {
      return std::find(kinds.begin(), kinds.end(), row.match) != kinds.end();
    };
    if (kindOf({Operation, WithFlag, AnyOperand, PushesTo, AnyRemote})) {
      EXPECT_FALSE(row.operations.empty());
    }
    if (kindOf({Bare, HasOperand, OptionGiven, RemoteHost})) {
      EXPECT_TRUE(row.operations.empty());
    }
    EXPECT_EQ(row.flags.empty(), !kindOf({WithFlag, WriteRequest, PushesTo, OptionGiven, RemoteHost}));
    EXPECT_EQ(row.hostVariables.empty(), row.match != RemoteHost);
    EXPECT_EQ(row.methods.empty(), row.match != OutsideMatch::WriteRequest);
    EXPECT_FALSE(row.why.empty());
    EXPECT_EQ(outsideSystemRow(fields(sample)), &row);
    std::vector<OutsideCommand> found = outsideSystemCommands(sample);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].command, sample);
    EXPECT_EQ(found[0].why, row.why);
    // A dry run only prints what it would do.
    EXPECT_TRUE(outsideSystemCommands(sample + " --dry-run").empty());
    EXPECT_TRUE(outsideSystemCommands(std::string(row.program) + " --version").empty());
    for (std::string_view option : row.unless) {
      EXPECT_TRUE(outsideSystemCommands(sample + " " + std::string(option)).empty()) << option;
    }
    if (row.match == OutsideMatch::Always || row.match == OutsideMatch::NamedScript) {
      for (std::string_view left : row.operations) {
        EXPECT_NE(outsideSystemRow(fields(std::string(row.program) + " " + std::string(left))), &row) << left;
      }
    }
    if (row.match == OutsideMatch::WriteRequest) {
      EXPECT_TRUE(outsideSystemCommands(outsideSample(row, kLoopbackURL)).empty());
    }
  }
}

// A package run under another program's name is judged by that program's rows.
TEST(OutsideSystemRows, EachPackageIsJudgedAsItsProgram) {
  for (const PackageProgram& package : outsidePackagePrograms()) {
    SCOPED_TRACE(package.package);
    int rows = 0;
    for (const OutsideSystemRow& row : outsideSystemRows()) {
      if (row.program != package.program) continue;
      ++rows;
      CommandWords words = fields(outsideSample(row));
      words[0] = package.package;
      EXPECT_EQ(outsideSystemRow(words), &row) << outsideSample(row);
    }
    EXPECT_GT(rows, 0);
  }
}

// The command each kind of repository set-up row is written for, with its first word.
std::string checkoutSample(const CheckoutRow& row) {
  const std::string head = row.command.empty() ? std::string(row.program)
                                               : std::string(row.program) + " " + std::string(row.command);
  const std::string word = row.words.empty() ? "" : std::string(row.words.front());
  switch (row.match) {
    case CheckoutMatch::Always:
    case CheckoutMatch::UnlessBare:
    case CheckoutMatch::UnlessFlag:
    case CheckoutMatch::UnlessOperation:
      return head + " x";
    case CheckoutMatch::WithFlag:
      return head + " " + word + " x";
    case CheckoutMatch::Operation:
      return head + " " + sampleOperation(word);
    case CheckoutMatch::Operands: {
      std::string out = head;
      for (std::size_t k = 0; k < row.operands; ++k) out += " x";
      return out;
    }
    case CheckoutMatch::Config:
      return head + " a.b c";
    case CheckoutMatch::Clone:
      return head + " $CI_REPOSITORY_URL";
    case CheckoutMatch::ForEach:
      return head + " " + word + " git fetch";
    case CheckoutMatch::AnyOperand:
      return head + " .git/x";
    case CheckoutMatch::Destination:
      return head + " x .git/x";
    case CheckoutMatch::InPlace:
      return head + " " + word + " .git/x";
  }
  return head;
}

// Each repository set-up row holds what it names, and a converted step keeps that command
// as the no-op its marker names; the row's reading forms, the same sub-command in another
// repository, and the tool on a file outside .git still run.
TEST(CheckoutRows, EachRowHoldsWhatItNames) {
  for (const CheckoutRow& row : checkoutRows()) {
    const std::string sample = checkoutSample(row);
    SCOPED_TRACE(sample);
    EXPECT_EQ(row.program == "git", !row.command.empty());
    const bool needsWords = row.match != CheckoutMatch::Always && row.match != CheckoutMatch::Config &&
                            row.match != CheckoutMatch::Clone && row.match != CheckoutMatch::AnyOperand &&
                            row.match != CheckoutMatch::Destination && row.match != CheckoutMatch::Operands;
    if (needsWords) {
      EXPECT_FALSE(row.words.empty());
    }
    EXPECT_TRUE(isCheckoutLine(sample));
    EXPECT_EQ(convertScript(sample, shellRule(ScriptSource::GitHubSh)).run, std::string(kCheckoutLine) + sample);
    if (row.command.empty()) {
      EXPECT_FALSE(isCheckoutLine(std::string(row.program) + " x y")) << row.program;
      continue;
    }
    if (row.match != CheckoutMatch::Clone) {
      EXPECT_FALSE(isCheckoutLine("git -C /tmp/other" + sample.substr(3)));
    }
    switch (row.match) {
      case CheckoutMatch::UnlessBare:
        EXPECT_FALSE(isCheckoutLine("git " + std::string(row.command)));
        for (std::string_view w : row.words) EXPECT_FALSE(isCheckoutLine(sample.substr(0, sample.size() - 1) + std::string(w))) << w;
        break;
      case CheckoutMatch::UnlessFlag:
      case CheckoutMatch::Operands:
        for (std::string_view w : row.words) EXPECT_FALSE(isCheckoutLine(sample + " " + std::string(w))) << w;
        break;
      case CheckoutMatch::UnlessOperation:
        for (std::string_view w : row.words) EXPECT_FALSE(isCheckoutLine("git " + std::string(row.command) + " " + std::string(w))) << w;
        break;
      default:
        break;
    }
  }
}

// One table per kind, each with a marker of its own that reads as a brisko comment, and
// the line each writes begins with the no-op.
TEST(NoOpTables, OneTablePerKindEachWithItsOwnMarker) {
  std::set<NoOpKind> kinds;
  std::set<std::string_view> markers;
  for (const NoOpTable& table : noOpTables()) {
    EXPECT_TRUE(kinds.insert(table.kind).second);
    EXPECT_TRUE(markers.insert(table.marker).second) << table.marker;
    EXPECT_TRUE(table.marker.starts_with("# brisko: ") && table.marker.ends_with(": ")) << table.marker;
    EXPECT_NE(table.judge, nullptr);
    EXPECT_NE(table.warning, nullptr);
    EXPECT_FALSE(table.warning("build", {"x"}).empty());
  }
  EXPECT_TRUE(kinds.contains(NoOpKind::MachineWide));
  EXPECT_TRUE(kinds.contains(NoOpKind::Checkout));
  // A command two tables hold is the first one's: git config --global is the machine's.
  EXPECT_EQ(noOpTables().front().kind, NoOpKind::MachineWide);
}

}  // namespace
}  // namespace brisko::migrate
