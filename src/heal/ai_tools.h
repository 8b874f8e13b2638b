// The programs an AI-proposed fix command may start: the project tools a failing check
// calls for (package managers, build and test tools, formatters, a few git sub-commands,
// file commands), each with the arguments that keep it a project tool. Shells,
// interpreters with inline code, and programs that start other programs or write
// configuration that runs code later (env, xargs, find -exec, git config) are absent, so
// they are refused without having to be named.
#pragma once

#include <span>
#include <string_view>

namespace brisko::heal {

// How a tool reads a long option it is given only in part.
enum class Abbreviation {
  None,  // whole names only
  // A unique prefix of a long option stands for it ("--prox" for "--proxy"): Python's
  // optparse and argparse (pip), GNU getopt_long (cp, chmod, rm).
  Long,
  // As Long, and also after a single dash ("-userc"), with "--no-<name>" setting a flag
  // off: nopt, the option reader of npm and pnpm; Apache Commons CLI's DefaultParser
  // (mvn) reads a prefix behind one dash or two alike ("-sett x").
  AnyDash,
};

// What a file that an option names holds, for the files it names in turn.
enum class NamedFiles {
  GoModule,   // an alternate go.mod (go -modfile): its replace and use folders
  GoOverlay,  // a build overlay (go -overlay): the files that stand in for the package's own
};

// What a file command deletes or overwrites (heal/file_work.h).
enum class Replaces {
  Nothing,
  Operands,                // every operand (rm)
  Destination,             // what it copies onto (cp)
  SourcesAndDestination,   // what it moves away and what it moves onto (mv)
};

struct FileOption {
  std::string_view option;
  NamedFiles holds;
};

struct AITool {
  std::string_view program;  // the base name the command starts
  // When not empty, the first argument must be one of these ("install", "mod", ...); with
  // everyWord, every argument that is not an option must be (maven's phases, gradle's
  // tasks).
  std::span<const std::string_view> subcommands;
  bool everyWord = false;
  // Set on purpose where the tool runs no sub-command or task: its words are files, tests
  // or options, whatever they are. A row has this, subcommands or launches, never none.
  bool anyArguments = false;
  // Options refused wherever they stand, with or without a value: "--global",
  // "--global=true"; a single-letter one ("-g") also inside a group of letters ("-gD");
  // one ending in "*" is every option that begins so ("-Dhttps.proxy*").
  std::span<const std::string_view> refusedOptions;
  // The tool reads its option names without case (MSBuild: "-P:x=y" is "-p:x=y"); its
  // refusedOptions are then written in lower case.
  bool optionsIgnoreCase = false;
  // How it reads a long option given in part: what it expands to a refused option is
  // refused too.
  Abbreviation abbreviates = Abbreviation::None;
  // When set, the single letters that take no value, which the tool reads grouped before
  // another behind one dash ("-Bsx" is "-B -s x", Commons CLI): a refused single-letter
  // option counts inside a word only after these. When empty, it counts anywhere in a word
  // of letters ("-gD", GNU getopt and nopt).
  std::string_view groupedFlags;
  // A launcher starts another tool of this table, whose own row then applies to the rest
  // of the command: "python -m pip ..." (launchFlag "-m") or "npx prettier ..." (no flag).
  // Nothing else may follow the launcher.
  std::span<const std::string_view> launches;
  std::string_view launchFlag;
  // rm and mv: the checked folder itself may not be named.
  bool removes = false;
  // Options with which the tool follows the symbolic links it meets below its operands
  // (cp -L): with one, no link below an operand may lead outside the folder.
  std::span<const std::string_view> followsLinks;
  // Options with which it changes or removes everything below its operands (chmod -R,
  // rm -r): with one, no operand may hold a .git, as the folder itself does.
  std::span<const std::string_view> recursive;
  // Its operands are package arguments, which may name a source instead of a registry
  // package: a path ("file:../pkg") must stay inside the folder, an address is refused.
  bool packageSpecs = false;
  // The sub-commands that fetch the packages their operands name, where "owner/repo" is
  // npm's shorthand for a GitHub repository (a folder is written "./x/y").
  std::span<const std::string_view> shorthandSubcommands;
  // Options whose value is a pip requirements file it reads ("-r", "--constraint"): the
  // file may name no package index, address or path outside the folder.
  std::span<const std::string_view> requirementFiles;
  // Options whose value is a file the tool reads for other files (go -modfile, -overlay):
  // no file it names may lie outside the folder.
  std::span<const FileOption> fileOptions;
  // What the command deletes or overwrites, which may hold no uncommitted work heal did
  // not write; with the options whose value is the next word when not attached ("cp -S
  // x"), and those that name the folder it copies or moves into ("cp -t x").
  Replaces replaces = Replaces::Nothing;
  std::span<const std::string_view> valueOptions;
  std::span<const std::string_view> targetOptions;
};

// The rows, one per program (ai_tool_table.cpp).
std::span<const AITool> aiTools();

// The row of a program's base name, or nullptr.
const AITool* findAITool(std::string_view program);

// How a package argument names a source, at its start or after "name@" (ai_tool_table.cpp):
// a path follows one of `paths` ("file:"), an address starts with one of `addresses`.
struct PackageSources {
  std::span<const std::string_view> paths;
  std::span<const std::string_view> addresses;
};
const PackageSources& packageSources();

// The folders the project's package managers and builds make again (node_modules, target,
// .venv, ...), as base/glob patterns of a folder's name: an ignored file below one is
// theirs, which a fix may remove or overwrite; any other ignored file is the developer's
// (ai_tool_table.cpp).
std::span<const std::string_view> regeneratedFolders();

// The tools' own configuration, which names the programs, proxies, certificates and
// package indexes their later runs use: a fix neither writes nor names it
// (ai_tool_table.cpp). `folders` are wholly configuration wherever they stand (".mvn");
// `files` are name patterns (base/glob) matched wherever they stand. Both in lower case,
// compared without case.
struct ToolConfiguration {
  std::span<const std::string_view> folders;
  std::span<const std::string_view> files;
};
const ToolConfiguration& toolConfiguration();

}  // namespace brisko::heal
