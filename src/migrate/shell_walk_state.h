// The walker's state and its parts, for the two files that define it: shell_walk.cpp (the
// shell's commands, its folders, wrappers and special forms) and shell_follow.cpp (the
// following of what commands run from the repository's files, and of what the job writes
// into files). Other code uses the walker through shell_walk.h.
#pragma once

#include <cstddef>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "migrate/shell_expand.h"
#include "migrate/shell_scan.h"
#include "migrate/shell_walk.h"
#include "migrate/shell_words.h"
#include "migrate/shell_wrappers.h"

namespace brisko::migrate {

struct RepositoryRun;
struct ScriptCall;

namespace walking {

inline constexpr int kMaxShellNesting = 8;  // sh -c inside eval inside sh -c ..., within one file
// Scripts within scripts within files, all told: the stack a walk may take stays small.
inline constexpr int kMaxWalkDepth = 2 * kMaxFollowed;

// What a command's standard input holds: scripts to a shell that reads it, and the words
// xargs reads from it.
struct Input {
  std::vector<std::string> scripts;
  std::vector<std::string> words;   // what a literal echo or printf writes, split at blanks
  std::optional<CommandWords> download;  // a download (curl, wget): its words
  std::optional<std::string> file;       // a file it reads (< file, or cat file through a pipe)
  // What another command writes into it that the walker cannot see (base64 -d, sed ...),
  // as that command is written.
  std::optional<std::string> unseen;
};

// Where the shell is: its folder, the one before (cd -) and pushd's stack.
struct Folders {
  std::string now;
  std::string before;
  std::vector<std::string> stack;
  bool venv = false;  // it activated a virtual environment inside the repository
};

// Walks the commands of a scan as a shell would run them, over values, and asks the judge
// of each. It keeps what the shell keeps: the folder of each shell, the variables of the
// scripts around the command, the functions sourced scripts defined, the files written,
// the virtual environment, whether the command runs with sudo; and what following the
// repository's files needs: how deep, which runs are being walked, the conversion's cache.
class Walker {
 public:
  Walker(const CommandJudge& judge, const Assignments& vars, const WalkStart& start);

  // One verdict for each command of the scan; at depth 0 (the script's own text) the writes
  // outside the repository of the commands not held go to writes, and sudo's words to
  // sudo. folder is where the scan's shell starts, and where it ends. Without bodies, the
  // commands of the functions the scan defines are left for their calls.
  std::vector<Verdict> verdicts(const ShellScan& scan, int depth, std::string& folder, bool bodies = true);

  // Commands whose program is a variable with a value the script does not set.
  std::vector<std::string> unchecked;
  // The writes outside the repository of the script's own commands that are not held.
  std::vector<OutsideWrite> writes;
  std::vector<SudoWords> sudo;
  Functions functions;    // what sourced scripts defined
  WrittenFiles written;   // what the commands walked so far wrote into files
  bool leftVenv = false;  // the script's own shell ends in a virtual environment it activated
  // Scripts the commands wrote where the walk could not see what, then ran, as written.
  std::vector<std::string> unreadScripts;
  std::vector<std::string> runsIn;  // the folder each command of the script's own text runs in

 private:
  // ---- the shell (shell_walk.cpp) ----
  static Folders& shellOf(const ShellScan& scan, std::vector<std::optional<Folders>>& shells, std::size_t context);
  // Whether a script nests too deep within the file being walked (or the step's own
  // script), or the walk as a whole.
  bool tooDeep(int depth) const { return depth - nestingBase_ > kMaxShellNesting || depth > kMaxWalkDepth; }
  WordValues valuesOf(std::string_view word) const { return migrate::valuesOf(word, vars_); }
  Input inputOf(const ShellScan& scan, std::size_t k, std::unordered_map<std::size_t, std::size_t>& lastOf);
  Verdict writesHeld(const ShellCommand& c, std::size_t k, int depth, const std::string& here,
                     std::vector<ShellWord>& words, std::vector<OutsideWrite>& moved);
  Verdict ownCommand(std::size_t k, const std::vector<ShellWord>& words, const CommandWords& plain, const Input& input,
                     const std::string& here);
  void holdPipelines(const ShellScan& scan, std::vector<Verdict>& out);
  void activate(Folders& shell, const CommandWords& w, const std::string& here) const;
  void move(Folders& shell, const CommandWords& w) const;
  std::string folderOf(const std::string& now, const std::string& target) const;
  std::optional<std::string> outsidePath(const std::string& word, const std::string& folder) const;
  Verdict script(std::string_view text, int depth, const std::string& folder);
  Verdict commandAt(const CommandWords& w, std::size_t i, const Input& input, int depth, const std::string& folder,
                    std::vector<std::string> given);
  Verdict wrapped(const CommandWords& w, std::size_t& i, WrappedCommand inner, const Input& input, int depth,
                  const std::string& folder, std::vector<std::string>& given, bool& done);
  Verdict judged(const CommandWords& w, std::size_t p, const Input& input, int depth, const std::string& folder,
                 const std::vector<std::string>& given);
  Verdict xargs(const CommandWords& w, const WrappedCommand& fed, const Input& input, int depth,
                const std::string& folder, const std::vector<std::string>& given);
  Verdict findCommands(const CommandWords& w, std::size_t from, int depth, const std::string& folder,
                       const std::vector<std::string>& given);
  Verdict throughVariable(const CommandWords& w, std::size_t p, const Input& input, int depth,
                          const std::string& folder);

  // ---- the repository's files and the job's (shell_follow.cpp) ----
  std::optional<Verdict> follow(const CommandWords& e, int depth, const CommandPlace& at);
  std::optional<Verdict> followAnew(const CommandWords& e, int depth, const CommandPlace& at);
  std::optional<Verdict> followWritten(const CommandWords& e, const ScriptCall& call,
                                       const std::optional<std::string>& text, int depth, const CommandPlace& at);
  std::optional<Verdict> judgeRun(const CommandWords& e, const CommandWords& asProgram,
                                  const std::optional<RepositoryRun>& run, int depth, const CommandPlace& at);
  Verdict walkRun(const RepositoryRun& run, int depth, bool& unread);
  Verdict followScript(std::string_view text, int depth, const std::string& folder, bool sourced);
  Verdict unsureScript(const CommandWords& cmd, std::size_t from, int depth, const std::string& folder,
                       const std::vector<std::string>& given);
  bool readable(const ScriptCall& call, const std::string& folder) const;
  void noteWritten(const ShellCommand& c, const Input& input, const std::string& here);
  void noteCopied(const CommandWords& w, std::size_t p, const std::string& here);
  void noteUnread(std::string shown);

  bool startVenv_ = false;  // the script's own shell begins in one
  const CommandJudge& judge_;
  // What variables are set: the script's and the step's first, then the scripts another
  // command runs laid over them (a variable takes the values of every layer).
  std::vector<const Assignments*> vars_;
  std::deque<Assignments> sourcedVars_;  // those of scripts read into the shell, which stay
  std::deque<Assignments> scratchVars_;  // those of followed scripts while they are walked
  const RepositoryFiles* files_;
  FollowCache ownCache_;  // where the walk is given none
  FollowCache* cache_;
  int followed_ = 0;                    // files followed into, around the command being walked
  std::vector<std::size_t> following_;  // the runs being walked around it (runKey)
  bool cycled_ = false;                 // a run was not walked again because it was being walked
  int nestingBase_ = 0;                 // the depth at which the file being walked begins
  bool underSudo_ = false;              // the command being walked runs with sudo
  bool unreadUnderSudo_ = false;        // and runs a script the walk could not read
  bool venv_ = false;                   // it runs in a virtual environment inside the repository
  // The words of the script's own command being walked, whose sudo can be taken out.
  const CommandWords* ownWords_ = nullptr;
  // The words of sudo and its options in the command being walked: from the first "sudo"
  // to the program it runs, as indexes into the command's words, and what they become.
  struct SudoAt {
    std::size_t first = 0;
    std::size_t second = 0;
    std::string_view replacement;
  };
  std::optional<SudoAt> sudoAt_;
};

}  // namespace walking
}  // namespace brisko::migrate
