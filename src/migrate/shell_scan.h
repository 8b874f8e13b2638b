// A reader of shell text as a POSIX shell or bash would split it: quotes, escapes,
// substitutions, comments and redirections, without running anything. Converted scripts
// are judged by what the shell will see, never by text inside quotes: which commands run
// (for the machine-wide table), whether a pipe's status could hide a failure, whether
// only bash reads the text, and where here-documents begin.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

namespace brisko::migrate {

struct ShellWord {
  std::string text;     // as the command receives it: quotes and escapes removed
  bool quoted = false;  // some part of it was quoted or escaped (so it is no keyword)
  // Where it stands in the text, as written (quotes and all).
  std::size_t offset = 0;
  std::size_t length = 0;
};

// A here-document whose body follows the line that opened it.
struct HereDoc {
  std::string delimiter;   // the terminating line, quotes removed
  bool stripTabs = false;  // "<<-": leading tabs of the body and the delimiter line are ignored
  // Some part of the delimiter was quoted or escaped: the body is read as it stands, and the
  // first line equal to the delimiter ends it.
  bool quoted = false;
  std::size_t at = 0;      // where its operator ("<<", "<<-") stands in the text
  // Where its body begins in the text, for a body that begins within it; npos: after the text.
  std::size_t body = std::string_view::npos;
  // Where its terminating line begins in the text; npos while the text ends first.
  std::size_t end = std::string_view::npos;
};

// One simple command.
struct ShellCommand {
  std::vector<ShellWord> words;  // redirection operators and their targets left out
  // Where it stands in the text: from its first word or redirection after the reserved
  // words before it (if, then, !, { ...) to the end of its last word or redirection
  // target. Putting another command there leaves the shell around it as it was. A
  // command of reserved words only ("}", "then") has length 0.
  std::size_t offset = 0;
  std::size_t length = 0;
  std::size_t pipeline = 0;          // commands joined by "|" share the number
  std::vector<ShellWord> writes;     // targets of its output redirections
  std::vector<ShellWord> reads;      // targets of its input redirections ("<" only)
  // What its standard input holds as text: the bodies of its here-documents that lie within
  // the text, and the words of its here-strings (<<<).
  std::vector<std::string> input;
  bool hereDoc = false;  // it opens a here-document
  std::vector<HereDoc> hereDocs;  // the here-documents it opens, in order
  // The subshell or substitution it runs in: 0 for the text's own shell, else an index
  // into ShellScan::contextParents.
  std::size_t context = 0;
  // The function whose body it stands in (an index into ShellScan::functions), or -1.
  int function = -1;
  // It begins a list's element after "||" (reserved words such as "{" or "!" aside): a
  // fallback, run where what stands before it failed.
  bool afterOr = false;
  // Words a case branch matches ("a|b)" each, and the "case WORD in" before a first
  // pattern on its line), ended by a ")" that closes no subshell: the shell runs nothing.
  bool casePattern = false;
};

// A function the text defines: name() { ... } or function name { ... }.
struct ShellFunction {
  std::string name;
  // Its body, from "{" to "}", where it stands in the text; end stays at the text's end
  // while the body is not closed.
  std::size_t begin = 0;
  std::size_t end = 0;
  std::vector<std::size_t> commands;  // indexes into ShellScan::commands
};

struct ShellScan {
  // Every simple command, including those inside $( ), ` ` and ( ), in the order they end
  // (a substitution's commands before the command that holds it).
  std::vector<ShellCommand> commands;
  bool pipe = false;      // an unquoted "|" that joins two commands ("||" and ">|" are none)
  bool bashOnly = false;  // holds something dash does not read as bash does
  // Here-documents whose bodies come after the text, in order; a body that lies within the
  // text (after the line that opened it) is read as data and not listed.
  std::vector<HereDoc> hereDocs;
  // The text ends inside a quote, a substitution or an escape, or holds a here-document
  // whose end the shells tell apart (HereDocBody::ambiguous).
  bool open = false;
  // The text ends after "&&", "||" or "|" (blanks and a comment aside): the command that
  // completes it is on a line after it.
  bool awaits = false;
  // For each subshell or substitution, the one it is opened in ([0], the text's own shell,
  // is its own parent): a `cd` in one leaves the others where they were.
  std::vector<std::size_t> contextParents = {0};
  std::vector<ShellFunction> functions;  // in the order their bodies open
};

// Reads text: one or more lines of shell.
ShellScan scanShell(std::string_view text);

// Whether line, as the shell reads it, ends the here-document's body.
bool closesHereDoc(std::string_view line, const HereDoc& doc);

// Whether a line ends in an odd number of backslashes: the shell reads the next one with it.
bool continuesLine(std::string_view line);

// A here-document's body read line by line as the shell reads it: where the delimiter is
// not quoted, a line that ends in a backslash is joined with the next before the delimiter
// test (`echo one \` then the delimiter does not end the body); a quoted delimiter ends it
// at the first line equal to it.
class HereDocBody {
 public:
  explicit HereDocBody(const HereDoc& doc) : doc_(doc) {}
  // Whether line, the body's next, is its terminating line.
  bool ends(std::string_view line);
  // The body ended on lines joined together (`EO\` then `F`): bash ends it there, dash
  // reads on, since a line after a backslash-ended one never ends a body in dash.
  bool ambiguous() const { return ambiguous_; }

 private:
  const HereDoc& doc_;
  std::string joined_;     // the lines read so far that the next one continues
  bool joining_ = false;   // the last line read went on in the next
  bool ambiguous_ = false;
};

// Whether word is one of words.
bool isOneOf(std::string_view word, std::initializer_list<std::string_view> words);

}  // namespace brisko::migrate
