#include "migrate/shell_walk.h"

#include <algorithm>
#include <unordered_map>

#include "base/paths.h"
#include "base/strings.h"
#include "migrate/repository_files.h"
#include "migrate/repository_runs.h"
#include "migrate/shell_walk_state.h"

namespace brisko::migrate {

namespace walking {

namespace {

bool isDownloader(std::string_view program) { return isOneOf(programName(program), {"curl", "wget", "fetch"}); }

// The download whose output a word is: $(curl ...), `wget ...` or <(curl ...), which a
// shell given it as its script runs; its words.
std::optional<CommandWords> downloadedScript(std::string_view word) {
  for (std::string_view opener : {"$(", "<(", "`"}) {
    if (!word.starts_with(opener)) continue;
    std::string_view inner = word.substr(opener.size());
    if (inner.ends_with(opener == "`" ? "`" : ")")) inner.remove_suffix(1);
    CommandWords download = fields(inner);
    if (download.empty() || !isDownloader(download[0])) return std::nullopt;
    return download;
  }
  return std::nullopt;
}

// What a command writes to a pipe, when it is a script, words or a download.
void feedInput(const ShellCommand& feeder, Input& input) {
  const CommandWords w = wordTexts(feeder.words);
  const std::size_t p = programIndex(w);
  if (p >= w.size()) return;
  const std::string program = programName(w[p]);
  if (program == "echo" || program == "printf") {
    const std::size_t i = program == "echo" ? pastEchoOptions(w, p + 1) : p + 1;
    std::vector<std::string> rest(w.begin() + static_cast<std::ptrdiff_t>(i), w.end());
    input.scripts = {join(rest, " ")};
    // printf's words: its arguments after the format, or the format alone.
    if (program == "printf" && rest.size() > 1) rest.erase(rest.begin());
    std::string text = join(rest, " ");
    for (std::string_view escape : {"\\n", "\\t"}) {
      for (std::size_t at = text.find(escape); at != std::string::npos; at = text.find(escape, at)) {
        text.replace(at, 2, " ");
      }
    }
    input.words = fields(text);
  } else if (isDownloader(program)) {
    input.download = CommandWords(w.begin() + static_cast<std::ptrdiff_t>(p), w.end());
  } else if (program == "cat") {
    const CommandWords cat(w.begin() + static_cast<std::ptrdiff_t>(p), w.end());
    const std::vector<std::string_view> files = commandOperands(cat);
    if (files.empty()) input.scripts = feeder.input;
    if (files.size() == 1) input.file = std::string(files[0]);
  } else {
    input.unseen = join(w, " ");
  }
}

// A download run in a process substitution of the command (bash <(curl ...), sh <
// <(wget -O- ...), source <(curl ...)): the command reads its output as a file.
std::optional<CommandWords> substitutedDownload(const ShellScan& scan, std::size_t k) {
  const ShellCommand& c = scan.commands[k];
  for (const ShellCommand& inner : scan.commands) {
    if (inner.context == c.context || inner.offset < c.offset || inner.offset + inner.length > c.offset + c.length ||
        inner.words.empty()) {
      continue;
    }
    const CommandWords w = wordTexts(inner.words);
    const std::size_t p = programIndex(w);
    if (p < w.size() && isDownloader(w[p])) return CommandWords(w.begin() + static_cast<std::ptrdiff_t>(p), w.end());
  }
  return std::nullopt;
}

constexpr std::string_view kWritesOutside = "writes outside the repository";

}  // namespace

Walker::Walker(const CommandJudge& judge, const Assignments& vars, const WalkStart& start)
    : functions(start.functions), written(start.written), startVenv_(start.venv), judge_(judge), vars_{&vars},
      files_(start.files), cache_(start.cache != nullptr ? start.cache : &ownCache_) {}

std::vector<Verdict> Walker::verdicts(const ShellScan& scan, int depth, std::string& folder, bool bodies) {
  std::vector<Verdict> out(scan.commands.size());
  std::vector<std::vector<OutsideWrite>> moved(scan.commands.size());
  std::unordered_map<std::size_t, std::size_t> lastOf;  // pipeline: its latest command so far
  std::vector<std::optional<Folders>> shells(scan.contextParents.size());
  shells[0] = Folders{.now = folder, .venv = depth == 0 && startVenv_};
  // A virtual environment active around the scan (its shell's parent activated it) stays
  // active in it.
  const bool venvAround = venv_;
  if (depth == 0) runsIn.assign(scan.commands.size(), "");
  for (std::size_t k = 0; k < scan.commands.size(); ++k) {
    const ShellCommand& c = scan.commands[k];
    if (!bodies && c.function >= 0) continue;
    Folders& shell = shellOf(scan, shells, c.context);
    const std::string here = shell.now;
    if (depth == 0) runsIn[k] = here;
    const Input input = inputOf(scan, k, lastOf);
    noteWritten(c, input, here);
    std::vector<ShellWord> words = c.words;
    if ((out[k] = writesHeld(c, k, depth, here, words, moved[k]))) continue;
    venv_ = venvAround || shell.venv;
    const CommandWords plainWords = wordTexts(words);
    out[k] = depth == 0 ? ownCommand(k, words, plainWords, input, here) : commandAt(plainWords, 0, input, depth, here, {});
    if (c.function < 0) {
      move(shell, plainWords);
      activate(shell, plainWords, here);
    }
  }
  if (judge_.wholePipeline) holdPipelines(scan, out);
  for (std::size_t k = 0; k < out.size(); ++k) {
    if (!out[k]) writes.insert(writes.end(), moved[k].begin(), moved[k].end());
  }
  std::sort(writes.begin(), writes.end(),
            [](const OutsideWrite& a, const OutsideWrite& b) { return a.word.offset < b.word.offset; });
  folder = shells[0]->now;
  if (depth == 0) leftVenv = shells[0]->venv;
  venv_ = venvAround;
  return out;
}

// What the scan's command k reads on its standard input: its here-documents and
// here-strings, the file it reads, a download a process substitution runs, and what the
// command before it in its pipeline writes.
Input Walker::inputOf(const ShellScan& scan, std::size_t k, std::unordered_map<std::size_t, std::size_t>& lastOf) {
  const ShellCommand& c = scan.commands[k];
  Input input{.scripts = c.input};
  if (c.input.empty() && !c.reads.empty()) input.file = c.reads.back().text;
  input.download = substitutedDownload(scan, k);
  if (auto it = lastOf.find(c.pipeline); it != lastOf.end()) feedInput(scan.commands[it->second], input);
  lastOf[c.pipeline] = k;
  return input;
}

// The writes of the scan's command k that hold it: a target of its output redirections
// the judge holds, or, in a script another command runs (depth > 0), where it cannot be
// moved, a file written outside the repository. Those of the script's own commands go to
// moved, for the writer to move into the run's private folder; tee's files among them
// leave the words judged.
Verdict Walker::writesHeld(const ShellCommand& c, std::size_t k, int depth, const std::string& here,
                           std::vector<ShellWord>& words, std::vector<OutsideWrite>& moved) {
  if (judge_.write) {
    for (const ShellWord& file : c.writes) {
      for (const std::string& text : valuesOf(file.text).texts) {
        if (Verdict v = judge_.write(inFolder(here, text))) return v;
      }
    }
  }
  if (!judge_.writesOutside) return std::nullopt;
  std::vector<ShellWord> files = c.writes;
  // tee's files, when tee is the command itself (with sudo or not).
  const CommandWords plain = wordTexts(words);
  const std::size_t p = programPastRoot(plain);
  if (p < words.size() && programName(words[p].text) == "tee") {
    const std::vector<std::size_t> operands = teeFiles(plain, p);
    std::vector<ShellWord> kept;
    for (std::size_t j = 0; j < words.size(); ++j) {
      const bool file = std::find(operands.begin(), operands.end(), j) != operands.end();
      (file && outsidePath(words[j].text, here) ? files : kept).push_back(words[j]);
    }
    words = std::move(kept);
  }
  for (const ShellWord& file : files) {
    std::optional<std::string> path = outsidePath(file.text, here);
    if (!path) continue;
    if (depth > 0) return kWritesOutside;
    moved.push_back({k, file, std::move(*path)});
  }
  return std::nullopt;
}

// A command of the script's own text (its words, as written and as text), judged past
// its wrappers: a script it runs is walked within it, so its sudo stays the command's;
// the words of that sudo are noted, for the writer to take out where the command is not
// held.
Verdict Walker::ownCommand(std::size_t k, const std::vector<ShellWord>& words, const CommandWords& plain,
                           const Input& input, const std::string& here) {
  sudoAt_.reset();
  underSudo_ = false;
  unreadUnderSudo_ = false;
  ownWords_ = &plain;
  Verdict v = commandAt(plain, 0, input, 0, here, {});
  ownWords_ = nullptr;
  // sudo before a script the walk could not read would run unchecked without it: the
  // command is judged with its sudo.
  if (!v && sudoAt_ && unreadUnderSudo_) {
    const CommandPlace place{.folder = here, .vars = vars_, .files = files_, .sudo = true, .venv = venv_};
    v = judge_.command(CommandWords(plain.begin() + static_cast<std::ptrdiff_t>(sudoAt_->first), plain.end()), place);
    if (v) sudoAt_.reset();
  }
  if (sudoAt_ && sudoAt_->second < words.size()) {
    sudo.push_back({k, words[sudoAt_->first].offset, words[sudoAt_->second].offset, sudoAt_->replacement});
  }
  return v;
}

// A pipeline with one held member is held whole.
void Walker::holdPipelines(const ShellScan& scan, std::vector<Verdict>& out) {
  std::unordered_map<std::size_t, std::string_view> held;  // pipeline: why
  for (std::size_t k = 0; k < out.size(); ++k) {
    if (out[k]) held.try_emplace(scan.commands[k].pipeline, *out[k]);
  }
  for (std::size_t k = 0; k < out.size(); ++k) {
    if (auto it = held.find(scan.commands[k].pipeline); it != held.end() && !out[k]) out[k] = it->second;
  }
}

// The shell a context stands for, made where it is first used from its parent's.
Folders& Walker::shellOf(const ShellScan& scan, std::vector<std::optional<Folders>>& shells, std::size_t context) {
  if (!shells[context]) {
    std::size_t parent = scan.contextParents[context];
    shells[context] = parent == context ? Folders{} : shellOf(scan, shells, parent);
  }
  return *shells[context];
}

// `. <env>/bin/activate` (or source) of a virtual environment inside the repository
// makes its Python the shell's; `deactivate` gives the shell's own back.
void Walker::activate(Folders& shell, const CommandWords& w, const std::string& here) const {
  const std::size_t p = programIndex(w);
  if (p >= w.size()) return;
  if (w[p] == "deactivate") {
    shell.venv = false;
    return;
  }
  if ((w[p] != "." && programName(w[p]) != "source") || p + 1 >= w.size()) return;
  for (const std::string& path : valuesOf(w[p + 1]).texts) {
    if (fs::baseName(path) == "activate" && inOwnEnvironment(here, path)) shell.venv = true;
  }
}

// cd, pushd and popd move the shell.
void Walker::move(Folders& shell, const CommandWords& w) const {
  const std::size_t p = programIndex(w);
  if (p >= w.size()) return;
  const std::string program = programName(w[p]);
  std::size_t i = p + 1;
  while (i < w.size() && w[i].size() > 1 && w[i][0] == '-' && w[i] != "--" &&
         w[i].find_first_not_of("LPe@", 1) == std::string::npos) {
    ++i;
  }
  if (i < w.size() && w[i] == "--") ++i;
  if (program == "cd") {
    if (i < w.size() && w[i] == "-") {
      std::swap(shell.now, shell.before);
      return;
    }
    shell.before = shell.now;
    shell.now = folderOf(shell.now, i < w.size() ? w[i] : "~");
  } else if (program == "pushd") {
    if (i >= w.size() || w[i].starts_with('+') || w[i].starts_with('-')) return;
    shell.stack.push_back(shell.now);
    shell.now = folderOf(shell.now, w[i]);
  } else if (program == "popd") {
    if (shell.stack.empty()) return;
    shell.now = std::move(shell.stack.back());
    shell.stack.pop_back();
  }
}

// The folder `cd target` goes to from now.
std::string Walker::folderOf(const std::string& now, const std::string& target) const {
  if (std::optional<std::string> top = fromCheckoutFolder(target)) return inFolder("", *top);
  if (std::string home = homeAsTilde(target); home != target) return inFolder(now, home);
  WordValues v = valuesOf(target);
  if (v.unknown || v.texts.size() != 1) return target.starts_with('$') ? target : std::string("$?");
  std::string to = homeAsTilde(*v.texts.begin());
  if (std::optional<std::string> top = fromCheckoutFolder(to)) return inFolder("", *top);
  return inFolder(now, to);
}

// The first value of the word that names a file outside the repository, from the folder,
// if any.
std::optional<std::string> Walker::outsidePath(const std::string& word, const std::string& folder) const {
  for (const std::string& text : valuesOf(word).texts) {
    std::string path = inFolder(folder, text);
    if (judge_.writesOutside(path)) return path;
  }
  return std::nullopt;
}

Verdict Walker::script(std::string_view text, int depth, const std::string& folder) {
  if (tooDeep(depth)) return std::nullopt;
  ShellScan scan = scanShell(text);
  // Its own variables are laid over the outer ones while it is walked.
  Assignments own;
  collectAssignments(scan, own);
  const std::size_t layers = vars_.size();
  vars_.push_back(&own);
  std::string where = folder;
  Verdict held;
  for (const Verdict& v : verdicts(scan, depth, where)) {
    if (v) {
      held = v;
      break;
    }
  }
  vars_.resize(layers);  // with any a script it sourced laid over them
  return held;
}

// The command whose words begin at i, with the variables given to it so far: past the
// reserved words, assignments and wrappers before its program.
Verdict Walker::commandAt(const CommandWords& w, std::size_t i, const Input& input, int depth,
                          const std::string& folder, std::vector<std::string> given) {
  if (tooDeep(depth)) return std::nullopt;
  while (i < w.size()) {
    const std::string& word = w[i];
    if (isPrefixWord(word) || isAssignment(word)) {
      if (isAssignment(word)) given.push_back(word);
      ++i;
      continue;
    }
    if (isVariableProgram(word)) return throughVariable(w, i, input, depth, folder);
    const std::string name = programName(word);
    if (name == "find") return findCommands(w, i + 1, depth, folder, given);
    std::optional<WrappedCommand> inner = lookThrough(name, w, i + 1);
    if (!inner) return judged(w, i, input, depth, folder, given);
    bool done = true;
    Verdict v = wrapped(w, i, std::move(*inner), input, depth, folder, given, done);
    if (done) return v;
  }
  return std::nullopt;
}

// What the wrapper at w[i] runs, by its row. Where the command follows in the same words
// (sudo make, timeout 60 make), i moves to it and done is unset.
Verdict Walker::wrapped(const CommandWords& w, std::size_t& i, WrappedCommand inner, const Input& input, int depth,
                        const std::string& folder, std::vector<std::string>& given, bool& done) {
  using Kind = WrappedCommand::Kind;
  const WrapperRow& row = *inner.row;
  const std::size_t at = i;
  given.insert(given.end(), inner.given.begin(), inner.given.end());
  if (row.root) underSudo_ = true;
  // An alias never hides git's own command of its name, which runs instead: that is
  // judged too.
  if (row.inner == InnerStart::Alias) {
    if (Verdict v = judged(w, at, input, depth, folder, given)) return v;
  }
  switch (inner.kind) {
    case Kind::InPlace:
      if (row.root && &w != ownWords_) {
        // Inside another command's script, or run by another command (xargs sudo ...), its
        // words cannot be taken out: it runs with sudo.
        if (Verdict v = commandAt(w, inner.at, input, depth, folder, given)) return v;
        return judged(w, at, input, depth, folder, given);
      }
      if (row.root) sudoAt_ = SudoAt{sudoAt_ ? sudoAt_->first : at, inner.at, ""};
      i = inner.at;
      done = false;
      return std::nullopt;
    case Kind::Words: {
      // python -m runs in the environment of the interpreter (.venv/bin/python -m pip
      // installs into .venv).
      const bool around = venv_;
      if (row.inner == InnerStart::Module) venv_ = venv_ || inOwnEnvironment(folder, w[at]);
      Verdict v = commandAt(inner.words, 0, input, depth + 1, folder, std::move(given));
      venv_ = around;
      return v;
    }
    case Kind::Script: {
      if (row.inner == InnerStart::Alias) {
        // git runs a shell alias at the top of the working tree.
        const bool below = !folder.empty() && folder.find_first_of("~/$") != 0 && !folder.starts_with("..");
        return script(inner.script, depth + 1, below ? std::string() : folder);
      }
      if (Verdict v = script(inner.script, depth + 1, folder); v || !row.root) return v;
      // su -c: in the script's own commands the script runs as `sh -c` without su.
      if (&w != ownWords_) return judged(w, at, input, depth, folder, given);
      sudoAt_ = SudoAt{sudoAt_ ? sudoAt_->first : at, inner.at, "sh -c "};
      return std::nullopt;
    }
    case Kind::Fed:
      return xargs(w, inner, input, depth, folder, given);
    case Kind::Nothing:
      return std::nullopt;
    case Kind::Itself:
      break;
  }
  return judged(w, at, input, depth, folder, given);
}

Verdict Walker::judged(const CommandWords& w, std::size_t p, const Input& input, int depth, const std::string& folder,
                       const std::vector<std::string>& given) {
  CommandWords cmd(w.begin() + static_cast<std::ptrdiff_t>(p), w.end());
  const std::string program = programName(cmd[0]);
  if (const std::optional<ShellInvocation> shell = shellInvocation(cmd)) {
    if (shell->runs == ShellInvocation::Runs::String) {
      const std::string& inner = cmd[shell->at];
      if (std::optional<CommandWords> download = downloadedScript(inner)) {
        if (judge_.downloadIntoShell) return judge_.downloadIntoShell(*download);
      }
      for (const std::string& text : valuesOf(inner).texts) {
        if (Verdict v = script(text, depth + 1, folder)) return v;
      }
      return std::nullopt;
    }
    if (shell->runs == ShellInvocation::Runs::Input) {
      if (input.download && judge_.downloadIntoShell) return judge_.downloadIntoShell(*input.download);
      for (const std::string& s : input.scripts) {
        if (Verdict v = script(s, depth + 1, folder)) return v;
      }
      // A file fed to it is read as the script it would run by its name.
      if (input.file) {
        if (Verdict v = judged({cmd[0], *input.file}, 0, {}, depth, folder, given)) return v;
      }
      // A script made from data through a pipe (base64 -d | sh) cannot be read.
      if (input.unseen && input.scripts.empty() && !input.file) {
        noteUnread(*input.unseen + " | " + join(cmd, " "));
        unreadUnderSudo_ = unreadUnderSudo_ || underSudo_;
      }
    } else if (std::optional<CommandWords> download = downloadedScript(cmd[shell->at])) {
      if (judge_.downloadIntoShell) return judge_.downloadIntoShell(*download);
    } else if (shell->unsure && judge_.followsFiles) {
      if (Verdict v = unsureScript(cmd, shell->at, depth, folder, given)) return v;
    }
  } else if (program == "source" || program == ".") {
    std::optional<CommandWords> download = cmd.size() > 1 ? downloadedScript(cmd[1]) : input.download;
    if (download && judge_.downloadIntoShell) return judge_.downloadIntoShell(*download);
  }
  const CommandPlace place{.folder = folder,
                           .given = given,
                           .vars = vars_,
                           .files = files_,
                           .sudo = underSudo_,
                           .venv = venv_,
                           .input = input.scripts,
                           .inputFile = input.file ? std::string_view(*input.file) : std::string_view()};
  for (const CommandWords& e : expansions(cmd, vars_)) {
    if (program == "eval") {
      if (Verdict v = script(join(std::span<const std::string>(e).subspan(1), " "), depth + 1, folder)) return v;
    } else if (std::optional<Verdict> followed = follow(e, depth, place)) {
      if (*followed) return *followed;
    } else if (Verdict v = judge_.command(e, place)) {
      return v;
    }
  }
  return std::nullopt;
}

// xargs [options] <command>: the command with the words its input gives (each in place of
// the -I string, else after its words), or alone when its input is not known.
Verdict Walker::xargs(const CommandWords& w, const WrappedCommand& fed, const Input& input, int depth,
                      const std::string& folder, const std::vector<std::string>& given) {
  CommandWords run(w.begin() + static_cast<std::ptrdiff_t>(fed.at), w.end());
  if (run.empty()) run = {"echo"};
  std::vector<std::string> items = input.words;
  if (fed.file) {
    // -a: the words of a file the job wrote or the repository holds; -I takes its lines.
    items.clear();
    const std::string path = inFolder(folder, *fed.file);
    std::optional<std::string> text;
    if (auto it = written.find(path); it != written.end()) {
      text = it->second;
    } else if (files_ != nullptr && path.find_first_of("~/$`") != 0 && !repositoryPath(path).empty()) {
      text = files_->read(repositoryPath(path));
    }
    if (text && fed.replace) {
      for (std::string_view line : splitLines(*text)) {
        if (!trimSpace(line).empty()) items.emplace_back(trimSpace(line));
      }
    } else if (text) {
      items = fields(*text);
    }
  }
  if (items.empty()) {
    // Input the walker cannot see, put in the place of a program or of a shell's script,
    // is a script made from data: xargs -I{} sh -c '{}'.
    if (fed.replace && !fed.replace->empty()) {
      const std::optional<ShellInvocation> shell = shellInvocation(run);
      const std::string& runs = shell && shell->runs == ShellInvocation::Runs::String ? run[shell->at] : run[0];
      if (runs.find(*fed.replace) != std::string::npos) noteUnread(join(w, " "));
    }
    // The words a command the walker cannot see writes stand where it would put them, as
    // a substitution of that command: docker ps -q | xargs docker stop is docker stop
    // $(docker ps -q).
    if (!fed.replace && !fed.file && input.unseen) run.push_back("$(" + *input.unseen + ")");
    return commandAt(run, 0, {}, depth, folder, given);
  }
  std::vector<CommandWords> runs;
  if (fed.replace) {
    const std::string& replace = *fed.replace;
    for (const std::string& word : items) {
      CommandWords one = run;
      for (std::string& part : one) {
        for (std::size_t at = part.find(replace); at != std::string::npos && !replace.empty();
             at = part.find(replace, at + word.size())) {
          part.replace(at, replace.size(), word);
        }
      }
      runs.push_back(std::move(one));
    }
  } else {
    runs.push_back(run);
    runs.back().insert(runs.back().end(), items.begin(), items.end());
  }
  for (const CommandWords& one : runs) {
    if (Verdict v = commandAt(one, 0, {}, depth + 1, folder, given)) return v;
  }
  return std::nullopt;
}

// find <folders> <expression>: `-delete` removes what it finds below its folders, and
// `-exec <command> ;` (or +) runs the command with {} standing for them.
Verdict Walker::findCommands(const CommandWords& w, std::size_t from, int depth, const std::string& folder,
                             const std::vector<std::string>& given) {
  std::size_t j = from;
  while (j < w.size() && isOneOf(w[j], {"-H", "-L", "-P"})) ++j;
  if (j < w.size() && w[j] == "-D") j += 2;
  if (j < w.size() && w[j].starts_with("-O")) ++j;
  std::vector<std::string> folders;
  for (; j < w.size() && !w[j].starts_with('-') && !isOneOf(w[j], {"(", "!", ")", ","}); ++j) folders.push_back(w[j]);
  if (folders.empty()) folders.push_back(".");
  for (; j < w.size(); ++j) {
    if (w[j] == "-delete") {
      for (const std::string& f : folders) {
        if (Verdict v = commandAt({"rm", "-rf", f}, 0, {}, depth + 1, folder, given)) return v;
      }
      continue;
    }
    if (!isOneOf(w[j], {"-exec", "-execdir", "-ok", "-okdir"})) continue;
    std::size_t end = j + 1;
    while (end < w.size() && w[end] != ";" && w[end] != "+") ++end;
    const CommandWords sub(w.begin() + static_cast<std::ptrdiff_t>(j) + 1, w.begin() + static_cast<std::ptrdiff_t>(end));
    for (const std::string& f : folders) {
      CommandWords run = sub;
      for (std::string& word : run) {
        for (std::size_t at = word.find("{}"); at != std::string::npos; at = word.find("{}", at + f.size())) {
          word.replace(at, 2, f);
        }
      }
      if (Verdict v = commandAt(run, 0, {}, depth + 1, folder, given)) return v;
    }
    j = end;
  }
  return std::nullopt;
}

// A program named by a variable: each value it may have, run with the words after it;
// one it may have that nobody sets is reported as unchecked.
Verdict Walker::throughVariable(const CommandWords& w, std::size_t p, const Input& input, int depth,
                                const std::string& folder) {
  WordValues v = valuesOf(w[p]);
  std::vector<std::string> known;
  for (const std::string& text : v.texts) {
    if (text.find_first_of("$`") == std::string::npos) known.push_back(text);
  }
  if (v.unknown) {
    unreadUnderSudo_ = unreadUnderSudo_ || underSudo_;
    std::string text = join(std::span<const std::string>(w), " ");
    if (std::find(unchecked.begin(), unchecked.end(), text) == unchecked.end()) unchecked.push_back(std::move(text));
  }
  for (const std::string& value : known) {
    CommandWords replaced = fields(value);
    replaced.insert(replaced.end(), w.begin() + static_cast<std::ptrdiff_t>(p) + 1, w.end());
    if (Verdict verdict = commandAt(replaced, 0, input, depth + 1, folder, {})) return verdict;
  }
  return std::nullopt;
}

}  // namespace walking

WalkResult walkCommands(const ShellScan& scan, const CommandJudge& judge, const Assignments& vars,
                        const WalkStart& start) {
  walking::Walker walker(judge, vars, start);
  WalkResult out;
  out.folder = start.folder;
  out.verdicts = walker.verdicts(scan, 0, out.folder);
  out.unchecked = std::move(walker.unchecked);
  out.writes = std::move(walker.writes);
  out.sudo = std::move(walker.sudo);
  out.functions = std::move(walker.functions);
  out.written = std::move(walker.written);
  out.venv = walker.leftVenv;
  out.unreadScripts = std::move(walker.unreadScripts);
  out.folders = std::move(walker.runsIn);
  return out;
}

namespace {

// Where the scan's command k begins as a warning names it (namedCommand).
std::size_t namedFrom(const ShellScan& scan, std::size_t k) {
  const ShellCommand& c = scan.commands[k];
  std::size_t from = c.offset;
  const CommandWords words = wordTexts(c.words);
  const std::size_t p = programPastRoot(words);
  if (p >= words.size()) return from;
  const std::optional<ShellInvocation> shell =
      shellInvocation(CommandWords(words.begin() + static_cast<std::ptrdiff_t>(p), words.end()));
  if (!shell || shell->runs != ShellInvocation::Runs::Input) return from;
  for (const ShellCommand& other : scan.commands) {
    if (other.pipeline == c.pipeline && other.context == c.context && other.length > 0) {
      from = std::min(from, other.offset);
    }
  }
  return from;
}

}  // namespace

std::string namedCommand(std::string_view text, const ShellScan& scan, std::size_t k) {
  const ShellCommand& c = scan.commands[k];
  const std::size_t from = namedFrom(scan, k);
  return oneLine(text.substr(from, c.offset + c.length - from));
}

std::vector<JudgedCommand> judgedCommands(std::string_view script, const CommandJudge& judge,
                                          const Assignments& known, const WalkStart& start) {
  ShellScan scan = scanShell(script);
  const Assignments vars = assignmentsOf(scan, known);
  std::string folder = start.folder;
  std::vector<Verdict> verdicts = walking::Walker(judge, vars, start).verdicts(scan, 0, folder);
  std::vector<JudgedCommand> out;
  std::size_t coveredTo = 0;  // a command inside one already named is not named again
  std::size_t lastFrom = std::string_view::npos;  // where the last one named begins
  std::vector<std::size_t> order(scan.commands.size());
  for (std::size_t k = 0; k < order.size(); ++k) order[k] = k;
  std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    const ShellCommand& x = scan.commands[a];
    const ShellCommand& y = scan.commands[b];
    return x.offset != y.offset ? x.offset < y.offset : x.length > y.length;
  });
  for (std::size_t k : order) {
    const ShellCommand& c = scan.commands[k];
    if (!verdicts[k] || (c.offset < coveredTo && !out.empty())) continue;
    const std::size_t from = namedFrom(scan, k);
    JudgedCommand named{oneLine(script.substr(from, c.offset + c.length - from)), *verdicts[k]};
    // A fed shell named with a feeder that was named already takes its place.
    if (!out.empty() && from == lastFrom) {
      out.back() = std::move(named);
    } else {
      out.push_back(std::move(named));
    }
    lastFrom = from;
    coveredTo = c.offset + c.length;
  }
  return out;
}

}  // namespace brisko::migrate
