// A reader of shell text as a POSIX shell or bash would split it: quotes, escapes,
// substitutions, comments and redirections, without running anything. Converted scripts
// are judged by what the shell will see, never by text inside quotes: which commands run
// (for the machine-wide table), whether a pipe's status could hide a failure, whether
// only bash reads the text, and where here-documents begin.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace brisko::migrate {

struct ShellWord {
  std::string text;     // as the command receives it: quotes and escapes removed
  bool quoted = false;  // some part of it was quoted or escaped (so it is no keyword)
};

// A here-document whose body follows the line that opened it.
struct HereDoc {
  std::string delimiter;   // the terminating line, quotes removed
  bool stripTabs = false;  // "<<-": leading tabs of the body and the delimiter line are ignored
};

struct ShellScan {
  // Every simple command, including those inside $( ), ` ` and ( ), each as its words
  // (redirection operators and their targets left out).
  std::vector<std::vector<ShellWord>> commands;
  bool pipe = false;      // an unquoted "|" that joins two commands ("||" and ">|" are none)
  bool bashOnly = false;  // holds something dash does not read as bash does
  // Here-documents whose bodies come after the text, in order; a body that lies within the
  // text (after the line that opened it) is read as data and not listed.
  std::vector<HereDoc> hereDocs;
  bool open = false;  // the text ends inside a quote, a substitution or an escape
};

// Reads text: one or more lines of shell.
ShellScan scanShell(std::string_view text);

// Whether line ends the here-document's body.
bool closesHereDoc(std::string_view line, const HereDoc& doc);

}  // namespace brisko::migrate
