#include "migrate/shell_script.h"

#include <algorithm>
#include <map>
#include <set>
#include <stdexcept>
#include <utility>

#include <fmt/format.h>

#include "base/paths.h"
#include "base/process.h"
#include "base/strings.h"
#include "migrate/checkout_lines.h"
#include "migrate/machine_wide.h"
#include "migrate/node_text.h"
#include "migrate/outside_systems.h"
#include "migrate/shell_scan.h"
#include "migrate/shell_script_lines.h"

namespace brisko::migrate {

namespace {

using script_lines::Held;

// Fits a here-document delimiter that no line of the script equals.
std::string hereDocDelimiter(std::string_view script) {
  std::vector<std::string_view> lines = splitLines(script);
  std::string delimiter = "BRISKO_SCRIPT";
  for (int n = 1; std::find(lines.begin(), lines.end(), delimiter) != lines.end(); ++n) {
    delimiter = "BRISKO_SCRIPT_" + std::to_string(n);
  }
  return delimiter;
}

// `command 3<<'DELIM'`, then the script as a here-document: the interpreter reads it from
// /dev/fd/3, so it needs no argument of its size and standard input stays the step's.
std::string fromDescriptor3(std::string_view command, std::string_view script) {
  const std::string delimiter = hereDocDelimiter(script);
  std::string out = fmt::format("{} 3<<'{}'\n", command, delimiter);
  out += script;
  if (!script.ends_with('\n')) out += '\n';
  out += delimiter;
  out += '\n';
  return out;
}


// The run's private folder, as `brisko run` names it to every check.
constexpr std::string_view kRunScratchName = "BRISKO_RUN_TMP";

// The name a moved file keeps: its own, or "output" where the path names no file.
std::string movedFileName(std::string_view path) {
  std::string name = fs::baseName(path);
  if (isOneOf(name, {"", ".", "..", "/", "~"})) return "output";
  return name;
}


// Every table a script's commands are taken out for: the no-op tables, then the outside
// systems', asked only where a step may keep its other commands.
std::span<const NoOpTable> writerTables() {
  static const NoOpTable kTables[] = {
      {NoOpKind::MachineWide, machineWideJudge, kMachineWideMarker, machineWideWarning},
      {NoOpKind::Checkout, checkoutJudge, kCheckoutMarker, checkoutWarning},
      // Its warnings name each command's step and why (guardOutsideSystems).
      {NoOpKind::Outside, outsideSystemJudge, kOutsideMarker, nullptr},
  };
  return kTables;
}

// What a script is written against besides its text and variables.
struct WriterFiles {
  // The files outside the repository that writes before the script moved into the run's
  // private folder (outsidePathKey), in its stage; the script's own moves are added to it.
  std::vector<std::string>& moved;
  // The files that other stages' writes moved.
  const std::set<std::string, std::less<>>& elsewhere;
  // Every file outside the repository a kept command names; the script's are added to it.
  std::set<std::string, std::less<>>& named;
};

// Writes a script line by line, taking out what the no-op tables hold (and, with outside,
// the commands that reach an outside system).
class ScriptWriter {
 public:
  // Variables in commands are read as what the script sets them to, anywhere in it, or as
  // `known` gives them (the step's and job's variables).
  // With keepLastStatus (a shell that does not stop at a failing command, where the last
  // one decides), a command taken out at the script's very end keeps the status of what
  // ran before it: `test; npm publish` must not pass a failing test.
  ScriptWriter(std::string_view script, const Assignments& known, const WalkStart& start, const WriterFiles& files,
               bool outside, bool keepLastStatus = false)
      : script_(script),
        lines_(splitLines(script)),
        whole_(scanShell(script)),
        vars_(assignmentsOf(whole_, known)),
        start_(start),
        moved_(files.moved),
        elsewhere_(files.elsewhere),
        named_(files.named),
        tables_(outside ? writerTables() : noOpTables()),
        keepLastStatus_(keepLastStatus) {}

  // The script with its held commands taken out, and what was taken.
  ConvertedScript write() {
    std::size_t budget = script_lines::kOpenScanBudget;
    for (std::size_t i = 0; i < lines_.size();) i = unit(i, budget);
    // A reader taken out with the command whose file it reads is named beside it.
    for (const std::pair<std::string, std::string>& named : readerOf_) {
      auto it = std::find_if(out_.outside.begin(), out_.outside.end(),
                             [&](const NoOp& n) { return n.command == named.second; });
      if (it != out_.outside.end()) it->command += "; " + named.first;
    }
    out_.run = std::move(text_);
    out_.onlyNoOps = !out_.noOps.empty() && !commandLeft_;
    out_.nothingLeft = !workLeft();
    out_.shellRead = true;
    return std::move(out_);
  }


 private:
  void lineEnd(std::size_t k) {
    if (k + 1 < lines_.size()) text_ += '\n';
  }

  // The table of each command of the scan that one holds, and why (whys); the writes
  // outside the repository that the tables report go to writes.
  std::vector<std::optional<NoOpKind>> held(const ShellScan& scan, std::vector<std::string_view>& whys,
                                            std::vector<OutsideWrite>& writes, std::vector<SudoWords>& sudo,
                                            std::vector<std::string>& folders) {
    std::vector<std::optional<NoOpKind>> kinds(scan.commands.size());
    whys.assign(scan.commands.size(), {});
    std::optional<std::string> after;  // where the unit leaves the shell
    Functions functions;               // and what it sourced
    WrittenFiles written;              // and the files it wrote
    bool venv = false;                 // and the environment it activated
    std::optional<std::vector<std::string>> unread;
    for (const NoOpTable& table : tables_) {
      WalkResult walked = walkCommands(scan, table.judge(), vars_, start_);
      for (std::size_t k = 0; k < kinds.size(); ++k) {
        if (kinds[k] || !walked.verdicts[k]) continue;
        kinds[k] = table.kind;
        whys[k] = *walked.verdicts[k];
      }
      if (!after) {
        after = walked.folder;
        sudo = std::move(walked.sudo);
        functions = std::move(walked.functions);
        written = std::move(walked.written);
        venv = walked.venv;
        folders = std::move(walked.folders);
      }
      // A written script none of the tables that follow files could judge is unread; one
      // a table held by its name is judged.
      if (table.judge().followsFiles) {
        if (!unread) {
          unread = std::move(walked.unreadScripts);
        } else {
          std::erase_if(*unread, [&](const std::string& u) {
            return std::find(walked.unreadScripts.begin(), walked.unreadScripts.end(), u) == walked.unreadScripts.end();
          });
        }
      }
      writes.insert(writes.end(), walked.writes.begin(), walked.writes.end());
      for (std::string& u : walked.unchecked) {
        if (std::find(out_.unchecked.begin(), out_.unchecked.end(), u) == out_.unchecked.end()) {
          out_.unchecked.push_back(std::move(u));
        }
      }
    }
    for (std::string& u : unread.value_or(std::vector<std::string>{})) {
      if (std::find(out_.unreadScripts.begin(), out_.unreadScripts.end(), u) == out_.unreadScripts.end()) {
        out_.unreadScripts.push_back(std::move(u));
      }
    }
    // The next line's shell is where this one left it.
    if (after) start_.folder = std::move(*after);
    start_.functions = std::move(functions);
    start_.written = std::move(written);
    start_.venv = venv;
    return kinds;
  }

  // The command that begins at a line, with the bodies of its here-documents after it.
  struct Unit {
    std::size_t first = 0;
    std::size_t last = 0;  // the command's last line
    std::size_t end = 0;   // the last line of the bodies after it
    std::string part;      // the command's lines
    std::string text;      // and the bodies' after them
    ShellScan scan;        // of text
    std::vector<std::size_t> operatorEnds;  // the lines that end after "&&", "||" or "|"
  };

  Unit readUnit(std::size_t i, std::size_t& budget) const {
    script_lines::LogicalLine logical = script_lines::logicalLine(lines_, i, budget);
    Unit u{.first = i, .last = logical.last, .end = logical.last, .scan = std::move(logical.scan),
           .operatorEnds = std::move(logical.operatorEnds)};
    for (std::size_t k = i; k <= u.last; ++k) {
      if (k > i) u.part += '\n';
      u.part += lines_[k];
    }
    u.text = u.part;
    if (u.scan.hereDocs.empty()) return u;
    // The bodies of its here-documents come next, as the shell ends them: data, read with
    // it so that a body fed to a shell is read as the script it is.
    std::size_t k = u.last + 1;
    for (const HereDoc& doc : u.scan.hereDocs) {
      HereDocBody body(doc);
      while (k < lines_.size() && !body.ends(lines_[k])) ++k;
      if (k < lines_.size()) ++k;
    }
    u.end = std::max(u.last, k - 1);
    for (std::size_t b = u.last + 1; b <= u.end; ++b) {
      u.text += '\n';
      u.text += lines_[b];
    }
    u.scan = scanShell(u.text);
    return u;
  }

  // Writes the command that begins at line i with the bodies of its here-documents;
  // returns the line after them.
  std::size_t unit(std::size_t i, std::size_t& budget) {
    const Unit u = readUnit(i, budget);
    const std::string& part = u.part;
    const ShellScan& scan = u.scan;
    std::vector<OutsideWrite> writes;
    std::vector<SudoWords> sudo;
    std::vector<std::string> folders;
    std::vector<std::string_view> whys;
    std::vector<std::optional<NoOpKind>> kinds = held(scan, whys, writes, sudo, folders);
    if (scan.open && std::any_of(kinds.begin(), kinds.end(), [](const auto& k) { return k.has_value(); })) {
      // Text the reader cannot follow to its end: what a held command opened (a
      // here-document's body, a substitution) could not be told from what runs after it.
      for (std::size_t k = 0; k < kinds.size(); ++k) {
        const ShellCommand& c = scan.commands[k];
        if (!kinds[k] || c.offset >= part.size()) continue;
        out_.uncut.push_back({oneLine(std::string_view(part).substr(c.offset, c.length)), *kinds[k], std::string(whys[k])});
      }
      commandLeft_ = true;
      workLeft_ = true;
      keep(i, u.end);
      return u.end + 1;
    }
    script_lines::holdLoopLists(scan, kinds, whys);
    const std::vector<std::size_t> readers = takeReaders(part, scan, kinds, whys, folders);
    std::vector<Held> spans = script_lines::heldSpans(scan, kinds, whys);
    std::erase_if(spans, [&](const Held& s) { return s.begin >= part.size(); });
    script_lines::keepFoundStatus(scan, kinds, readers, spans);
    script_lines::keepGroupFailure(scan, u.text, spans);
    script_lines::endLoopWaits(scan, spans);
    auto spanAt = [&](std::size_t at) {
      return std::find_if(spans.begin(), spans.end(), [&](const Held& s) { return s.begin <= at && at < s.end; });
    };
    // A write is moved, and sudo taken out, when its command runs: not held by any table,
    // nor inside a held run.
    std::erase_if(writes, [&](const OutsideWrite& w) {
      const std::size_t at = w.word.offset;
      return kinds[w.command] || at >= part.size() || spanAt(at) != spans.end();
    });
    std::erase_if(sudo, [&](const SudoWords& w) {
      return kinds[w.command] || w.end > part.size() || spanAt(w.begin) != spans.end();
    });
    const std::vector<Reread> rereads =
        movedReads(part, scan, kinds, [&](std::size_t at) { return spanAt(at) != spans.end(); }, writes, folders);
    for (std::size_t k = 0; k < kinds.size(); ++k) {
      const ShellCommand& c = scan.commands[k];
      if (kinds[k] != NoOpKind::Outside || c.length == 0 || c.offset >= part.size()) continue;
      if (std::find(readers.begin(), readers.end(), k) != readers.end()) continue;  // named with its writer
      const auto span = spanAt(c.offset);
      out_.outside.push_back({namedCommand(part, scan, k), NoOpKind::Outside, std::string(whys[k]),
                              span != spans.end() && span->fallback, span != spans.end() && span->wait});
    }
    for (const OutsideWrite& w : writes) moved_.push_back(outsidePathKey("", w.path));
    if (worksLeft(part, scan, kinds, spans)) commandLeft_ = true;
    noteWork(static_cast<std::size_t>(lines_[i].data() - script_.data()), part, scan, kinds, spans, writes, sudo);
    if (spans.empty() && writes.empty() && sudo.empty() && rereads.empty()) {
      keep(i, u.end);
    } else if (!spans.empty() && script_lines::onlySpans(part, spans)) {
      commentWhole(u, spans);
    } else {
      replaceInPlace(u, spans, writes, sudo, rereads);
    }
    return u.end + 1;
  }

  // Where a file a command names lies, one way for one file: outside the repository as
  // outsidePathKey gives it, else joined to the folder the command runs in and cleaned.
  static std::string fileKey(const std::vector<std::string>& folders, std::size_t k, std::string_view word) {
    const std::string folder = k < folders.size() ? folders[k] : "";
    if (std::string outside = outsidePathKey(folder, word); !outside.empty()) return outside;
    return "./" + fs::joinPath(folder, word);
  }

  // The files a command writes: its output redirections' targets, and tee's files.
  static std::vector<const ShellWord*> filesWritten(const ShellCommand& c) {
    std::vector<const ShellWord*> out;
    for (const ShellWord& w : c.writes) out.push_back(&w);
    const std::size_t p = programIndex(c.words);
    if (p < c.words.size() && programName(c.words[p].text) == "tee") {
      for (std::size_t i = p + 1; i < c.words.size(); ++i) {
        if (!c.words[i].text.starts_with('-')) out.push_back(&c.words[i]);
      }
    }
    std::erase_if(out, [](const ShellWord* w) { return w->text.starts_with("/dev/"); });
    return out;
  }

  // A file that only a command taken out wrote, and that command, as written.
  struct TakenFile {
    NoOpKind kind;
    std::string_view why;
    std::string writer;
  };

  // Takes out with the commands taken out (kinds, in text order) every kept command that
  // reads a file only they wrote, in this unit or before it: it reads nothing the step made
  // here. Returns the commands so taken.
  std::vector<std::size_t> takeReaders(std::string_view part, const ShellScan& scan,
                                       std::vector<std::optional<NoOpKind>>& kinds, std::vector<std::string_view>& whys,
                                       const std::vector<std::string>& folders) {
    const std::vector<Held> spans = script_lines::heldSpans(scan, kinds, whys);
    std::vector<std::size_t> order;
    for (std::size_t k = 0; k < scan.commands.size(); ++k) {
      if (scan.commands[k].length != 0 && scan.commands[k].offset < part.size()) order.push_back(k);
    }
    std::sort(order.begin(), order.end(),
              [&](std::size_t a, std::size_t b) { return scan.commands[a].offset < scan.commands[b].offset; });
    auto text = [&](const ShellCommand& c) { return oneLine(part.substr(c.offset, c.length)); };
    std::vector<std::size_t> readers;
    for (const std::size_t k : order) {
      const ShellCommand& c = scan.commands[k];
      const auto span = std::find_if(spans.begin(), spans.end(),
                                     [&](const Held& s) { return s.begin <= c.offset && c.offset < s.end; });
      if (span != spans.end()) {
        // Taken out: what it writes is the taken command's (its span's first held one).
        std::size_t holder = k;
        for (const std::size_t j : order) {
          const std::size_t at = scan.commands[j].offset;
          if (kinds[j] && span->begin <= at && at < span->end) {
            holder = j;
            break;
          }
        }
        for (const ShellWord* w : filesWritten(c)) {
          takenFiles_[fileKey(folders, k, w->text)] = {span->kind, span->why, text(scan.commands[holder])};
        }
        continue;
      }
      std::vector<const ShellWord*> named;
      for (const ShellWord& w : c.reads) named.push_back(&w);
      const std::size_t p = programIndex(c.words);
      for (std::size_t i = p + 1; i < c.words.size(); ++i) named.push_back(&c.words[i]);
      const std::vector<const ShellWord*> written = filesWritten(c);
      for (const ShellWord* w : named) {
        if (std::find(written.begin(), written.end(), w) != written.end()) continue;
        auto it = takenFiles_.find(fileKey(folders, k, w->text));
        if (it == takenFiles_.end()) continue;
        kinds[k] = it->second.kind;
        whys[k] = it->second.why;
        readers.push_back(k);
        readerOf_.emplace_back(text(c), it->second.writer);
        break;
      }
      if (kinds[k]) continue;
      // A kept command that writes such a file makes it the step's own again.
      for (const ShellWord* w : written) takenFiles_.erase(fileKey(folders, k, w->text));
    }
    return readers;
  }

  // Whether the lines keep a command that does some work: one no table holds, with more
  // than variable assignments (`x=apt-get; $x install y` has nothing left once the install
  // is taken out). Text the reader cannot follow counts as such a command.
  static bool worksLeft(std::string_view part, const ShellScan& scan, const std::vector<std::optional<NoOpKind>>& kinds,
                        const std::vector<Held>& spans) {
    if (scan.open) return true;
    for (std::size_t k = 0; k < scan.commands.size(); ++k) {
      const ShellCommand& c = scan.commands[k];
      if (kinds[k] || c.length == 0 || c.offset >= part.size()) continue;
      if (std::any_of(spans.begin(), spans.end(), [&](const Held& h) { return h.begin <= c.offset && c.offset < h.end; })) {
        continue;
      }
      if (std::any_of(c.words.begin(), c.words.end(), [](const ShellWord& w) { return !isAssignment(w.text); })) {
        return true;
      }
      // An assignment's value may run a command itself ($(...)): that command is in the scan.
    }
    return false;
  }

  // A word of a kept command (an operand or an input redirection's file) that names a file
  // a write before it moved into the run's private folder: the command reads it there.
  struct Reread {
    std::size_t command;  // index into the scan's commands
    ShellWord word;
    std::string key;  // outsidePathKey of the file
    bool elsewhere = false;  // another stage's write moved it, none before it in this one
  };

  // The reads of moved files; every file outside the repository that a kept command names
  // goes to named_.
  template <class InSpan>
  std::vector<Reread> movedReads(std::string_view part, const ShellScan& scan,
                                 const std::vector<std::optional<NoOpKind>>& kinds, const InSpan& inSpan,
                                 const std::vector<OutsideWrite>& writes, const std::vector<std::string>& folders) {
    std::vector<Reread> out;
    for (std::size_t k = 0; k < scan.commands.size() && k < folders.size(); ++k) {
      const ShellCommand& c = scan.commands[k];
      if (kinds[k] || c.length == 0 || c.offset >= part.size() || inSpan(c.offset)) continue;
      std::vector<ShellWord> named = c.reads;
      for (const ShellWord& w : c.words) {
        if (!isAssignment(w.text)) named.push_back(w);
      }
      for (const ShellWord& w : named) {
        // A file this very command writes is moved as a write.
        if (std::any_of(writes.begin(), writes.end(), [&](const OutsideWrite& o) { return o.word.offset == w.offset; })) {
          continue;
        }
        const std::string key = outsidePathKey(folders[k], w.text);
        if (key.empty()) continue;
        named_.insert(key);
        const bool before = std::find(moved_.begin(), moved_.end(), key) != moved_.end();
        const bool earlierHere = std::any_of(writes.begin(), writes.end(), [&](const OutsideWrite& o) {
          return o.word.offset < w.offset && outsidePathKey("", o.path) == key;
        });
        if (before || earlierHere) {
          out.push_back({k, w, key});
        } else if (elsewhere_.contains(key)) {
          out.push_back({k, w, key, true});
        }
      }
    }
    return out;
  }

  // Notes whether the unit's commands that are kept do some work (workOf): in the
  // script's own shell, in the body of a function it defines (which works where it is
  // called), or by calling such a function, each as it runs (sudo taken out). at is where
  // the unit begins in the script.
  void noteWork(std::size_t at, std::string_view part, const ShellScan& scan,
                const std::vector<std::optional<NoOpKind>>& kinds, const std::vector<Held>& spans,
                const std::vector<OutsideWrite>& writes, const std::vector<SudoWords>& sudo) {
    if (scan.open) workLeft_ = true;
    for (std::size_t k = 0; k < scan.commands.size(); ++k) {
      const ShellCommand& c = scan.commands[k];
      if (kinds[k] || c.length == 0 || c.offset >= part.size()) continue;
      if (std::any_of(spans.begin(), spans.end(), [&](const Held& h) { return h.begin <= c.offset && c.offset < h.end; })) {
        continue;
      }
      const ShellFunction* body = functionAt(at + c.offset);
      std::string key = body != nullptr ? body->name : "";
      const std::size_t p = programIndex(c.words);
      if (p < c.words.size() && definesFunction(c.words[p].text)) {
        calls_[key].insert(c.words[p].text);
        continue;
      }
      std::map<std::size_t, std::string> moved;  // its moved files, by the word's offset
      for (const OutsideWrite& w : writes) {
        if (w.command == k) moved.emplace(w.word.offset, outsidePathKey("", w.path));
      }
      const auto sudoWords = std::find_if(sudo.begin(), sudo.end(), [&](const SudoWords& w) { return w.command == k; });
      const std::size_t runs = sudoWords == sudo.end() ? 0 : sudoWords->end;
      script_lines::CommandWork work = script_lines::workOf(scan, k, part, moved, runs);
      if (work.works) works_.insert(key);
      for (std::string& m : work.moved) writesMoved_[key].insert(std::move(m));
    }
  }

  const ShellFunction* functionAt(std::size_t at) const {
    const ShellFunction* inner = nullptr;
    for (const ShellFunction& f : whole_.functions) {
      if (f.begin <= at && at < f.end) inner = &f;
    }
    return inner;
  }

  bool definesFunction(std::string_view name) const {
    return std::any_of(whole_.functions.begin(), whole_.functions.end(),
                       [&](const ShellFunction& f) { return f.name == name; });
  }

  // Whether the script's own shell does some work, itself or in a function it calls. A
  // print into a moved file works where a command of the conversion names that file.
  bool workLeft() const {
    if (workLeft_) return true;
    auto works = [&](const std::string& unit) {
      if (works_.contains(unit)) return true;
      auto it = writesMoved_.find(unit);
      if (it == writesMoved_.end()) return false;
      const std::set<std::string>& written = it->second;
      return std::any_of(written.begin(), written.end(), [&](const std::string& m) { return named_.contains(m); });
    };
    std::set<std::string> seen;
    std::vector<std::string> next = {""};
    while (!next.empty()) {
      std::string unit = std::move(next.back());
      next.pop_back();
      if (!seen.insert(unit).second) continue;
      if (works(unit)) return true;
      if (auto it = calls_.find(unit); it != calls_.end()) next.insert(next.end(), it->second.begin(), it->second.end());
    }
    return false;
  }

  // Whether nothing but blank lines and comments follows line k.
  bool lastCommandLine(std::size_t k) const {
    for (std::size_t j = k + 1; j < lines_.size(); ++j) {
      const std::string_view t = trimSpace(lines_[j]);
      if (!t.empty() && !t.starts_with('#')) return false;
    }
    return true;
  }

  // The no-op written in place of a command: `:`, or, for the script's last command where
  // its status decides, one that keeps the status of what ran before it.
  std::string_view noOpAtEnd(std::string_view noOp, bool atEnd) const {
    return keepLastStatus_ && atEnd && noOp == ":" ? script_lines::kKeepStatus : noOp;
  }

  void keep(std::size_t first, std::size_t last) {
    for (std::size_t k = first; k <= last; ++k) {
      text_ += lines_[k];
      lineEnd(k);
    }
  }

  // Every command of the lines is held: each line is commented, after the first run's
  // stand-in, so that the shell around it stays valid; the lines of its here-documents'
  // bodies are plain comments, never commands that would set the status.
  void commentWhole(const Unit& u, const std::vector<Held>& spans) {
    const Held& first = spans.front();
    const std::string_view marker = markerOf(first.kind);
    const bool keepsStatus =
        std::all_of(spans.begin(), spans.end(), [](const Held& s) { return s.text == script_lines::kKeepStatus; });
    // Each line a stand-in of its own: at the script's end each keeps the status it is given.
    const std::string_view noOp = noOpAtEnd(keepsStatus ? script_lines::kKeepStatus : ":", lastCommandLine(u.end));
    const std::vector<bool> body = script_lines::bodyLines(u.text, u.scan, u.end - u.first + 1);
    std::string shown;
    for (std::size_t k = u.first; k <= u.end; ++k) {
      text_ += script_lines::commentedLine(lines_[k], marker, body[k - u.first] ? "" : noOp);
      if (k <= u.last) {
        std::string_view piece = trimSpace(lines_[k]);
        if (k < u.last && continuesLine(lines_[k])) piece = trimSpace(piece.substr(0, piece.size() - 1));
        if (!shown.empty() && !piece.empty()) shown += ' ';
        shown += piece;
      }
      lineEnd(k);
    }
    out_.noOps.push_back({std::move(shown), first.kind, std::string(first.why), first.fallback, first.wait});
  }

  // A change to a unit's text: [begin, end) becomes text.
  struct Edit {
    std::size_t begin;
    std::size_t end;
    std::string text;
  };

  // Each held run becomes its stand-in in place (with the here-documents it keeps open as
  // data), and each moved write's file its word in the run's private folder; the lines keep
  // their number. Each table's marker and the commands it took out end the line where the
  // first run ends, where that line ends after "&&", "||" or "|" (operatorEnds), else the
  // command's last.
  void replaceInPlace(const Unit& u, const std::vector<Held>& spans, const std::vector<OutsideWrite>& writes,
                      const std::vector<SudoWords>& sudo, const std::vector<Reread>& rereads) {
    const std::string_view part = u.part;
    std::vector<Edit> edits;
    std::vector<NoOp> taken;
    const script_lines::Bodies bodies = script_lines::heldBodies(u.text, u.part.size(), u.scan, spans);
    // A span that ends the script's last command, with nothing after it there: its
    // stand-in decides how the script ends.
    const bool lastLine = lastCommandLine(u.end);
    for (std::size_t j = 0; j < spans.size(); ++j) {
      const Held& s = spans[j];
      const std::string_view after = trimSpace(part.substr(std::min(s.end, part.size())));
      const bool atEnd = lastLine && (after.empty() || after.starts_with('#'));
      std::string text = std::string(noOpAtEnd(s.text, atEnd)) + bodies.reopen[j];
      // A subshell stand-in right after a "(" is not read as "((", bash's arithmetic.
      if (text.starts_with('(') && s.begin > 0 && part[s.begin - 1] == '(') text.insert(0, " ");
      // The lines the run went over stay lines, continued.
      const std::string_view spanned = part.substr(s.begin, s.end - s.begin);
      for (std::size_t n = std::count(spanned.begin(), spanned.end(), '\n'); n > 0; --n) text += " \\\n";
      edits.push_back({s.begin, s.end, std::move(text)});
      if (s.keptAt != std::string_view::npos) {
        edits.push_back({s.keptAt, s.keptAt, std::string(script_lines::kFailedStatus)});
      }
      taken.push_back({oneLine(spanned), s.kind, std::string(s.why), s.fallback, s.wait});
    }
    for (const script_lines::Terminator& t : bodies.terminators) edits.push_back({t.at, t.at + t.length, t.line});
    movedEdits(part, u.scan, writes, sudo, rereads, edits);
    std::size_t markerAt = part.size();
    if (!spans.empty()) {
      const std::string_view before = part.substr(0, spans.front().end);
      const std::size_t line = u.first + static_cast<std::size_t>(std::count(before.begin(), before.end(), '\n'));
      if (std::find(u.operatorEnds.begin(), u.operatorEnds.end(), line) != u.operatorEnds.end()) {
        markerAt = part.find('\n', spans.front().end);
      }
    }
    edits.push_back({markerAt, markerAt, markers(taken)});
    std::stable_sort(edits.begin(), edits.end(), [](const Edit& a, const Edit& b) { return a.begin < b.begin; });
    std::size_t from = 0;
    for (const Edit& e : edits) {
      text_.append(u.text, from, e.begin - from);
      text_ += e.text;
      from = e.end;
    }
    text_.append(u.text, from);
    lineEnd(u.end);
    for (NoOp& t : taken) out_.noOps.push_back(std::move(t));
  }

  // The edits of the commands a unit keeps: each moved write's file, sudo taken out, and
  // each read of a moved file; each is named in what the script was changed in.
  void movedEdits(std::string_view part, const ShellScan& scan, const std::vector<OutsideWrite>& writes,
                  const std::vector<SudoWords>& sudo, const std::vector<Reread>& rereads, std::vector<Edit>& edits) {
    auto commandOf = [&](std::size_t k) {
      const ShellCommand& c = scan.commands[k];
      return oneLine(part.substr(c.offset, c.length));
    };
    for (const OutsideWrite& w : writes) {
      edits.push_back({w.word.offset, w.word.offset + w.word.length, movedWriteWord(w.path)});
      // A relative path is named where a `cd` took it.
      std::string named(part.substr(w.word.offset, w.word.length));
      if (w.word.text.find_first_of("/~$") != 0) named = w.path;
      out_.moved.push_back(
          {commandOf(w.command), std::move(named), fmt::format("${}/{}", kRunScratchName, movedFileName(w.path))});
    }
    for (const SudoWords& w : sudo) {
      edits.push_back({w.begin, w.end, std::string(w.replacement)});
      out_.withoutSudo.push_back(commandOf(w.command));
    }
    for (const Reread& r : rereads) {
      edits.push_back({r.word.offset, r.word.offset + r.word.length, movedWriteWord(r.key)});
      (r.elsewhere ? out_.otherStageReads : out_.rereads)
          .push_back({commandOf(r.command), r.key, fmt::format("${}/{}", kRunScratchName, movedFileName(r.key))});
    }
  }

  // Each table's marker and the commands it took out, in the tables' order.
  std::string markers(const std::vector<NoOp>& taken) const {
    std::string out;
    for (const NoOpTable& table : tables_) {
      std::vector<std::string> commands;
      for (const NoOp& t : taken) {
        if (t.kind == table.kind) commands.push_back(t.command);
      }
      if (commands.empty()) continue;
      out += ' ';
      out += table.marker;
      out += join(commands, "; ");
    }
    return out;
  }

  static std::string_view markerOf(NoOpKind kind) {
    for (const NoOpTable& table : writerTables()) {
      if (table.kind == kind) return table.marker;
    }
    throw std::logic_error("no no-op table row for a kind");
  }

  std::string_view script_;
  std::vector<std::string_view> lines_;
  ShellScan whole_;  // the script read whole: where its functions' bodies stand
  Assignments vars_;
  WalkStart start_;  // where the next line's shell begins
  std::vector<std::string>& moved_;
  const std::set<std::string, std::less<>>& elsewhere_;
  std::set<std::string, std::less<>>& named_;
  std::span<const NoOpTable> tables_;
  bool keepLastStatus_ = false;
  std::string text_;
  bool commandLeft_ = false;
  // What works: "" for the script's own shell, else a function's name; and the functions
  // each of them calls.
  std::set<std::string> works_;
  std::map<std::string, std::set<std::string>> calls_;
  // The moved files that each one writes with a print, which works where they are read.
  std::map<std::string, std::set<std::string>> writesMoved_;
  bool workLeft_ = false;  // text the reader cannot follow
  // The files only commands taken out wrote (fileKey), and the readers taken out with them,
  // each with its writer, as written.
  std::map<std::string, TakenFile> takenFiles_;
  std::vector<std::pair<std::string, std::string>> readerOf_;
  ConvertedScript out_;
};

}  // namespace

std::span<const NoOpTable> noOpTables() { return writerTables().first(2); }

std::vector<std::string> ConvertedScript::taken(NoOpKind kind) const {
  std::vector<std::string> out;
  for (const NoOp& n : noOps) {
    if (n.kind == kind) out.push_back(n.command);
  }
  return out;
}

namespace {

// Whether a line runs commands one after another (an unquoted ";" or a lone "&"): what a
// shell with -e stops part way, where a shell without it lets the last command decide.
bool sequencesCommands(std::string_view line) {
  char quote = 0;
  for (std::size_t i = 0; i < line.size(); ++i) {
    const char c = line[i];
    if (quote != 0) {
      if (c == quote) quote = 0;
      if (c == '\\' && quote == '"') ++i;
      continue;
    }
    if (c == '\\') {
      ++i;
    } else if (c == '\'' || c == '"') {
      quote = c;
    } else if (c == '#' && (i == 0 || line[i - 1] == ' ' || line[i - 1] == '\t')) {
      return false;
    } else if (c == ';') {
      return true;
    } else if (c == '&') {
      const bool joined = (i + 1 < line.size() && (line[i + 1] == '&' || line[i + 1] == '>')) ||
                          (i > 0 && (line[i - 1] == '&' || line[i - 1] == '>' || line[i - 1] == '<'));
      if (!joined) return true;
    }
  }
  return false;
}

// convertScript, against what writes before the script moved and what the conversion reads
// (files), to which its own are added.
ConvertedScript convertScriptAfter(std::string_view script, const std::optional<ShellRule>& rule,
                                   const Assignments& known, const WalkStart& start, const WriterFiles& files) {
  if (!rule) return ConvertedScript{.run = std::string(script)};
  if (rule->shell == ScriptShell::Python || rule->shell == ScriptShell::Pwsh) {
    // Not shell: nothing in it is read as a command line.
    return ConvertedScript{.run = underShell(script, *rule)};
  }
  const std::size_t movedBefore = files.moved.size();
  const bool keepLastStatus = !exitsOnError(*rule);
  ConvertedScript out = ScriptWriter(script, known, start, files, true, keepLastStatus).write();
  if (!out.uncut.empty()) {
    // A command that could not be taken out alone: written as it stands, for the step to be
    // guarded whole.
    std::vector<NoOp> outside = std::move(out.outside);
    for (NoOp& n : out.uncut) outside.push_back(std::move(n));
    files.moved.resize(movedBefore);
    out = ScriptWriter(script, known, start, files, false, keepLastStatus).write();
    out.outside = std::move(outside);
    out.outsideOnly = true;
  } else if (!out.outside.empty() && out.nothingLeft) {
    // Nothing but them works: written as it stands, for the step to be guarded whole.
    std::vector<NoOp> outside = std::move(out.outside);
    files.moved.resize(movedBefore);
    out = ScriptWriter(script, known, start, files, false, keepLastStatus).write();
    out.outside = std::move(outside);
    out.outsideOnly = true;
  }
  // Only no-ops and comments are left: written as they stand.
  if (out.onlyNoOps) return out;
  std::string_view body = out.run;
  while (body.ends_with('\n')) body.remove_suffix(1);
  // A command taken out for reaching an outside system leaves the commands before it to
  // stop the script as its source stops them: `test; :` under sh would pass a failing test.
  const bool outsideTaken = !out.outside.empty() && !out.outsideOnly && !rule->flags.empty();
  // A line of several commands from a source that lets the last one decide names its shell,
  // so that the lines a step's folder or variables add before it cannot stop it part way.
  const bool lastDecides = keepLastStatus && sequencesCommands(body);
  if (body.find('\n') != std::string_view::npos || needsOwnShell(body, *rule) || outsideTaken || lastDecides) {
    out.run = underShell(out.run, *rule);
  }
  return out;
}

}  // namespace

ConvertedScript convertScript(std::string_view script, const std::optional<ShellRule>& rule, const Assignments& known,
                              const RepositoryFiles* files) {
  std::vector<std::string> moved;
  const std::set<std::string, std::less<>> elsewhere;
  std::set<std::string, std::less<>> named;
  return convertScriptAfter(script, rule, known, WalkStart{.files = files}, {moved, elsewhere, named});
}

ScriptContext::ScriptContext(const RepositoryFiles* files, OutsideFiles first)
    : files_(files), movedBefore_(std::move(first.moved)) {
  seen_.named = std::move(first.named);
}

std::vector<std::string>& ScriptContext::movedIn(std::string_view stage) {
  auto it = seen_.moved.find(stage);
  if (it == seen_.moved.end()) it = seen_.moved.emplace(std::string(stage), std::vector<std::string>{}).first;
  return it->second;
}

std::set<std::string, std::less<>> ScriptContext::movedElsewhere(std::string_view stage) const {
  std::set<std::string, std::less<>> out;
  for (const auto& [name, files] : movedBefore_) {
    if (name != stage) out.insert(files.begin(), files.end());
  }
  return out;
}

bool ScriptContext::movedAny() const {
  return std::any_of(seen_.moved.begin(), seen_.moved.end(), [](const auto& stage) { return !stage.second.empty(); });
}

std::string underShell(std::string_view script, const ShellRule& rule) {
  const std::string flags = rule.flags.empty() ? "" : rule.flags + " ";
  switch (rule.shell) {
    case ScriptShell::Sh:
      return rule.flags.empty() ? std::string(script) : fmt::format("set {}\n{}", rule.flags, script);
    case ScriptShell::Bash:
      if (script.size() > proc::kMaxArgumentLength) {
        // Sourced rather than run as a file: a here-document is a pipe under dash, and bash
        // reads a script file that is a pipe one byte per read, where `.` reads it whole.
        return fromDescriptor3(fmt::format("bash {}-c '. /dev/fd/3'", flags), script);
      }
      return fmt::format("bash {}-c {}", flags, shellQuote(script));
    case ScriptShell::Python:
      return fromDescriptor3(fmt::format("python3 {}/dev/fd/3", flags), script);
    case ScriptShell::Pwsh: {
      // As the source runs a script file: errors stop it, and a failing last program fails it.
      std::string wrapped = "$ErrorActionPreference = 'stop'\n" + std::string(script);
      if (!wrapped.ends_with('\n')) wrapped += '\n';
      wrapped += "if ((Test-Path -LiteralPath variable:\\LASTEXITCODE)) { exit $LASTEXITCODE }\n";
      if (wrapped.size() > proc::kMaxArgumentLength) {
        return fromDescriptor3(
            fmt::format("pwsh {}-command '. ([scriptblock]::Create([IO.File]::ReadAllText(\"/dev/fd/3\")))'", flags),
            wrapped);
      }
      return fmt::format("pwsh {}-command {}", flags, shellQuote(wrapped));
    }
  }
  return std::string(script);
}

std::string movedWriteWord(std::string_view path) {
  // The fallbacks keep a check run without brisko from writing at the root.
  return fmt::format("\"${{{0}:-${{TMPDIR:-/tmp}}}}\"/{1}", kRunScratchName, shellQuote(movedFileName(path)));
}


ConvertedScript convertScript(std::string_view script, const std::optional<ShellRule>& rule, std::string_view place,
                              const FindingSink& warnings, const Assignments& known, ScriptContext* context) {
  std::vector<std::string> own;
  std::set<std::string, std::less<>> named;
  const WalkStart start = context != nullptr ? WalkStart{.files = context->files(), .cache = context->cache()}
                                             : WalkStart{};
  const std::set<std::string, std::less<>> elsewhere =
      context != nullptr ? context->movedElsewhere(place) : std::set<std::string, std::less<>>{};
  ConvertedScript c = convertScriptAfter(
      script, rule, known, start,
      {context != nullptr ? context->movedIn(place) : own, elsewhere, context != nullptr ? context->named() : named});
  const std::string stage = fmt::format("Stage '{}'", place);
  std::vector<std::string> fallbacks;
  std::vector<std::string> waits;
  for (const NoOpTable& table : noOpTables()) {
    std::vector<std::string> commands = c.taken(table.kind);
    if (!commands.empty()) warnings.add(stage, table.warning(place, commands));
    for (const NoOp& n : c.noOps) {
      if (n.fallback && n.kind == table.kind) fallbacks.push_back(n.command);
      if (n.wait && n.kind == table.kind) waits.push_back(n.command);
    }
  }
  if (!fallbacks.empty()) warnings.add(stage, fallbackWarning(place, fallbacks));
  if (!waits.empty()) warnings.add(stage, loopWaitWarning(place, waits));
  if (!c.moved.empty()) warnings.add(stage, movedWriteWarning(place, c.moved));
  if (!c.rereads.empty()) warnings.add(stage, movedReadWarning(place, c.rereads));
  if (!c.otherStageReads.empty()) warnings.add(stage, otherStageReadWarning(place, c.otherStageReads));
  if (!c.withoutSudo.empty()) warnings.add(stage, withoutSudoWarning(place, c.withoutSudo));
  if (!c.unchecked.empty()) warnings.add(stage, uncheckedWarning(place, c.unchecked));
  if (!c.unreadScripts.empty()) warnings.add(stage, unreadScriptWarning(place, c.unreadScripts));
  return c;
}

}  // namespace brisko::migrate
