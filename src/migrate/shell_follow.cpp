// The walker's following of what commands run from the repository's files (repository_
// runs.h): make targets, package scripts, just recipes, tasks, shell scripts, the
// functions sourced scripts define and the scripts the walk saw written, each walked as a
// script of its own, to a depth of kMaxFollowed and within the conversion's budget; and
// what the job writes and copies into files, for a later command that runs one.
#include <algorithm>
#include <functional>

#include <fmt/format.h>

#include "base/strings.h"
#include "migrate/repository_files.h"
#include "migrate/repository_runs.h"
#include "migrate/shell_walk_state.h"

namespace brisko::migrate::walking {

namespace {

std::size_t runKey(const RepositoryRun& run) {
  std::string text = run.folder;
  for (const std::string& script : run.scripts) (text += '\0') += script;
  return std::hash<std::string>{}(text);
}

std::size_t linesOf(const RepositoryRun& run) {
  std::size_t n = 0;
  for (const std::string& text : run.scripts) n += 1 + static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
  return n;
}

// What a command writes into the files it writes to, as far as its words tell: echo's and
// printf's words (their \n a line break), or the input cat and tee are fed.
std::optional<std::string> writtenText(const CommandWords& w, std::size_t p, const Input& input) {
  const std::string program = programName(w[p]);
  if (program == "cat" || program == "tee") {
    if (input.scripts.empty()) return std::nullopt;
    std::string text = join(input.scripts, "\n");
    if (!text.ends_with('\n')) text += '\n';
    return text;
  }
  if (program != "echo" && program != "printf") return std::nullopt;
  const std::size_t i = program == "echo" ? pastEchoOptions(w, p + 1) : p + 1;
  std::string text = join(std::span<const std::string>(w).subspan(i), " ");
  for (std::size_t at = text.find("\\n"); at != std::string::npos; at = text.find("\\n", at)) text.replace(at, 2, "\n");
  return text + "\n";
}

}  // namespace

// What a command runs from the repository's files (repository_runs.h), walked: the
// verdict for it, judged as well by its own words with runsRead set (a script also as a
// program of its own name). Where the files cannot be read, or what they run names a
// program the walker cannot tell, the command is judged by its name (a script by its
// own). Nothing for a command that runs no such file.
std::optional<Verdict> Walker::follow(const CommandWords& e, int depth, const CommandPlace& at) {
  const std::string program = programName(e[0]);
  std::optional<ScriptCall> call = scriptCall(e);
  // A file the job made, run by its path whatever its name (./deploy after cp x deploy).
  if (!call && e[0].find('/') != std::string::npos && written.contains(inFolder(at.folder, e[0]))) {
    call = ScriptCall{.path = e[0], .asProgram = e};
  }
  if (call) {
    if (auto it = written.find(inFolder(at.folder, call->path)); it != written.end()) {
      return followWritten(e, *call, it->second, depth, at);
    }
  }
  if (call && underSudo_ && judge_.followsFiles && (files_ == nullptr || !scriptRun(*call, at.folder, *files_))) {
    unreadUnderSudo_ = true;
  }
  const bool candidate = fileRunner(program) != nullptr || functions.contains(program) || call.has_value();
  if (!candidate) return std::nullopt;
  // What follows depends on the command, where it runs, how deep the walk is, what the
  // variables and sourced functions are, and which table asks.
  std::string key = fmt::format("{}\n{}\n{}\n{}\n{}\n{}", static_cast<const void*>(&judge_), at.folder, followed_,
                                at.sudo, join(e, "\x1f"), join(at.given, "\x1f"));
  for (const Assignments* layer : vars_) {
    for (const auto& [name, values] : *layer) {
      key += fmt::format("\n{}={}", name, join(std::vector<std::string>(values.begin(), values.end()), "\x1f"));
    }
  }
  for (const auto& [name, body] : functions) key += fmt::format("\n{}()={}", name, body);
  if (const std::optional<Verdict>* kept = cache_->find(key)) return *kept;
  const bool outerCycle = cycled_;
  cycled_ = false;
  std::optional<Verdict> out = followAnew(e, depth, at);
  // A walk cut short by a file already being walked holds only within that walk.
  if (!cycled_) cache_->keep(std::move(key), out);
  cycled_ = cycled_ || outerCycle;
  return out;
}

std::optional<Verdict> Walker::followAnew(const CommandWords& e, int depth, const CommandPlace& at) {
  const std::string program = programName(e[0]);
  const std::string folder(at.folder);
  std::optional<RepositoryRun> run;
  CommandWords asProgram = e;
  const bool readable = judge_.followsFiles && files_ != nullptr && followed_ < kMaxFollowed;
  if (const FileRunner* runner = fileRunner(program)) {
    if (readable) run = runner->run(e, folder, *files_);
  } else if (std::optional<ScriptCall> call = scriptCall(e)) {
    asProgram = call->asProgram;
    if (readable) run = scriptRun(*call, folder, *files_);
  } else if (auto fn = functions.find(program); fn != functions.end()) {
    if (followed_ < kMaxFollowed) run = RepositoryRun{.scripts = {fn->second}, .folder = folder};
  } else {
    return std::nullopt;
  }
  return judgeRun(e, asProgram, run, depth, at);
}

// A script the walk saw the job write, run: judged by what was written, or where the
// walk could not see that, by its name; one that holds nothing by its name is reported
// as unread.
std::optional<Verdict> Walker::followWritten(const CommandWords& e, const ScriptCall& call,
                                             const std::optional<std::string>& text, int depth,
                                             const CommandPlace& at) {
  if (!text) {
    if (Verdict v = judge_.command(call.asProgram, at)) return v;
    noteUnread(join(e, " "));
    unreadUnderSudo_ = unreadUnderSudo_ || underSudo_;
    return std::optional<Verdict>(std::nullopt);
  }
  std::optional<RepositoryRun> run;
  if (judge_.followsFiles && followed_ < kMaxFollowed) {
    run = RepositoryRun{.scripts = {*text}, .folder = std::string(at.folder), .sourced = call.sourced};
  }
  return judgeRun(e, call.asProgram, run, depth, at);
}

// What a command runs, walked where it was read, then the command by its own words
// (asProgram: a script as a program of its name), with runsRead set where the run was
// read. A run already being walked around it (a script that runs itself, or one that
// ran it) is judged there and not again. Nothing when the run was not read and the
// command is to be judged as it stands.
std::optional<Verdict> Walker::judgeRun(const CommandWords& e, const CommandWords& asProgram,
                                        const std::optional<RepositoryRun>& run, int depth, const CommandPlace& at) {
  CommandPlace place = at;
  if (run && std::find(following_.begin(), following_.end(), runKey(*run)) != following_.end()) {
    cycled_ = true;
    place.runsRead = true;
  } else if (run && cache_->spend(linesOf(*run))) {
    bool unread = false;
    if (Verdict held = walkRun(*run, depth, unread)) return held;
    place.runsRead = !unread;
  } else if (asProgram == e) {
    return std::nullopt;
  }
  return judge_.command(asProgram, place);
}

// The first verdict of the scripts a command runs from a file; unread when one names a
// program by a variable nobody sets (not reported from a file: the command is judged by
// its name instead).
Verdict Walker::walkRun(const RepositoryRun& run, int depth, bool& unread) {
  ++followed_;
  following_.push_back(runKey(run));
  // A file's scripts nest within it as the step's script does.
  const int outerBase = nestingBase_;
  nestingBase_ = depth + 1;
  const std::size_t before = unchecked.size();
  Verdict held;
  for (const std::string& text : run.scripts) {
    if ((held = followScript(text, depth + 1, run.folder, run.sourced))) break;
  }
  nestingBase_ = outerBase;
  following_.pop_back();
  --followed_;
  unread = unchecked.size() > before;
  unchecked.resize(before);
  return held;
}

// A script followed from a file: its functions' bodies are judged where they are
// called; a sourced one leaves its functions and variables to the shell that read it.
Verdict Walker::followScript(std::string_view text, int depth, const std::string& folder, bool sourced) {
  if (tooDeep(depth)) return std::nullopt;
  ShellScan scan = scanShell(text);
  const Functions outerFunctions = functions;
  // A sourced script's variables stay with the shell that read it.
  Assignments& own = sourced ? sourcedVars_.emplace_back() : scratchVars_.emplace_back();
  collectAssignments(scan, own);
  const std::size_t layers = vars_.size();
  vars_.push_back(&own);
  for (const ShellFunction& f : scan.functions) {
    functions[f.name] = std::string(text.substr(f.begin, f.end - f.begin));
  }
  std::string where = folder;
  Verdict held;
  for (const Verdict& v : verdicts(scan, depth, where, false)) {
    if (v) {
      held = v;
      break;
    }
  }
  if (!sourced) {
    // A script run by its own shell keeps its variables, and those it sourced, to itself.
    vars_.resize(layers);
    scratchVars_.pop_back();
    functions = outerFunctions;
  }
  return held;
}

// A shell whose script cannot be told from an option's value (ksh -R opts.txt ci/build.sh,
// ShellInvocation::unsure): each word from `from` on that names a file the walk can read
// is judged as the script, and the first verdict that holds stands; where none can be
// read, the command is named as a script the walk could not read.
Verdict Walker::unsureScript(const CommandWords& cmd, std::size_t from, int depth, const std::string& folder,
                             const std::vector<std::string>& given) {
  bool read = false;
  for (std::size_t j = from; j < cmd.size(); ++j) {
    if (cmd[j].starts_with('-') || cmd[j].starts_with('+')) continue;
    CommandWords one = {cmd[0]};
    one.insert(one.end(), cmd.begin() + static_cast<std::ptrdiff_t>(j), cmd.end());
    const std::optional<ScriptCall> call = scriptCall(one);
    if (!call || !readable(*call, folder)) continue;
    read = true;
    if (Verdict v = judged(one, 0, {}, depth, folder, given)) return v;
  }
  if (!read) {
    noteUnread(join(cmd, " "));
    unreadUnderSudo_ = unreadUnderSudo_ || underSudo_;
  }
  return std::nullopt;
}

// Whether the walk can read the script: one the job wrote where the walk saw what, or one
// of the repository's.
bool Walker::readable(const ScriptCall& call, const std::string& folder) const {
  if (auto it = written.find(inFolder(folder, call.path)); it != written.end()) return it->second.has_value();
  return files_ != nullptr && scriptRun(call, folder, *files_).has_value();
}

// The files a command writes through its output redirections and as tee's files: what
// it writes where its words tell (writtenText), added to what they held; any other
// write leaves them unseen. A later command that runs one as a script reads that.
void Walker::noteWritten(const ShellCommand& c, const Input& input, const std::string& here) {
  std::vector<std::string> files;
  for (const ShellWord& w : c.writes) files.push_back(w.text);
  const CommandWords w = wordTexts(c.words);
  const std::size_t p = programIndex(c.words);
  std::optional<std::string> text;
  if (p < w.size()) {
    text = writtenText(w, p, input);
    if (programName(w[p]) == "tee") {
      for (std::size_t j : teeFiles(w, p)) files.push_back(w[j]);
    }
  }
  for (const std::string& file : files) {
    for (const std::string& value : valuesOf(file).texts) {
      if (value.starts_with("/dev/") || value.starts_with("&")) continue;
      auto [it, fresh] = written.try_emplace(inFolder(here, value), text);
      if (fresh) continue;
      if (it->second && text) {
        *it->second += *text;
      } else {
        it->second.reset();
      }
    }
  }
  if (p < w.size()) noteCopied(w, p, here);
}

// The files cp, mv, install and ln make hold what their sources hold: a file the job
// wrote, or one of the repository's; what a source the walker cannot read holds is
// unseen (a folder copied whole is left to the names of what it holds). Without the
// repository's files, the files made are judged by their names, as before they were read.
void Walker::noteCopied(const CommandWords& w, std::size_t p, const std::string& here) {
  if (files_ == nullptr) return;
  // What copies hold in all: past it, a copy is unseen, so that a hostile step cannot make
  // the walk carry the repository's files from line to line.
  constexpr std::size_t kMaxCopied = RepositoryFiles::kMaxFileSize;
  const CommandWords copy(w.begin() + static_cast<std::ptrdiff_t>(p), w.end());
  for (const CopiedFile& c : copiedFiles(copy)) {
    const WordValues from = valuesOf(c.from);
    for (const std::string& to : valuesOf(c.to).texts) {
      const std::string made = inFolder(here, to);
      std::optional<std::string> text;
      if (!from.unknown && from.texts.size() == 1) {
        const std::string& source = *from.texts.begin();
        // A symbolic link's source is found from the link's folder.
        const std::string path =
            c.symbolic && !source.starts_with('/') ? inFolder(inFolder(made, ".."), source) : inFolder(here, source);
        if (auto it = written.find(path); it != written.end()) {
          text = it->second;
        } else if (path.find_first_of("~/$`") != 0 && !repositoryPath(path).empty()) {
          text = files_->read(repositoryPath(path));
        }
      }
      if (!text && c.recursive) continue;
      std::size_t held = text ? text->size() : 0;
      for (const auto& [name, kept] : written) held += kept && name != made ? kept->size() : 0;
      if (held > kMaxCopied) text.reset();
      written[made] = std::move(text);
    }
  }
}

// A script the walk cannot read is named for the tables that would have read it.
void Walker::noteUnread(std::string shown) {
  if (judge_.followsFiles && std::find(unreadScripts.begin(), unreadScripts.end(), shown) == unreadScripts.end()) {
    unreadScripts.push_back(std::move(shown));
  }
}

}  // namespace brisko::migrate::walking
