// Masking of secret values in everything the program prints, logs or sends: values
// resolved from secret references are registered once and replaced by "***".
#pragma once

#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace brisko::mask {

// Values shorter than this are not masked: they would hide ordinary text everywhere.
inline constexpr size_t kMinLength = 4;

// Values masked for where they stand rather than because a secret reference resolved to
// them (a variable with a secret-looking name, a deploy target's env: entry) are masked
// only from this length on. Shorter values there are flags, numbers and words ("1",
// "true", "false", "8080", "prod", "debug") whose masking would blank ordinary output,
// and a secret of five characters or fewer protects nothing by being hidden.
inline constexpr size_t kMinLikelyLength = 6;

// Registers a secret value for the rest of the process (thread-safe). Each line of a
// multi-line value, trimmed, is registered as well (when long enough on its own).
void add(std::string_view value);
// Registers a value that is only likely to be secret (see kMinLikelyLength).
void addLikely(std::string_view value);

// Whether a variable's name looks like a secret's: lower-cased, it contains "key",
// "secret", "token", "password", "credential", "api_key", "private", "auth" or "bearer".
// Broad on purpose (AUTHOR and MONKEY count): a false alarm costs a masked word.
bool isLikelySecret(std::string_view name);

// Registers (addLikely) the value of every variable whose name isLikelySecret.
void addLikelySecrets(const std::map<std::string, std::string>& vars);

// The KEY=VALUE entries of a dotenv file, in file order: blank lines, "#" comments and
// lines without "=" are skipped; "export " before the key is dropped; a value in single
// quotes is taken as written, one in double quotes with \n, \t, \r, \" and \\ read as
// escapes (either may span lines); an unquoted value is trimmed and ends before " #".
std::vector<std::pair<std::string, std::string>> parseDotEnv(std::string_view text);

// Registers what text leaving the machine (an AI prompt, an agent's answer) must not
// carry: the values of this process's secret-looking environment variables and every
// value of the dotenv files (".env" and ".env.*") at the top of the git working tree
// that holds folder (folder itself outside one), each as addLikely. Unreadable files are
// passed over.
void addOutgoingSecrets(const std::string& folder);
// Forgets every registered value (tests).
void reset();
// The text with every registered value replaced by "***"; values that overlap in the
// text are replaced together, so no part of either shows.
std::string apply(std::string_view text);
bool empty();

// Masks a stream that arrives in pieces, the way apply() masks the whole: a value split
// across pieces is still masked. Holds back the last (longest value - 1) bytes until the
// next piece or flush(), so whatever the sink keeps of the stream (a tail cut anywhere)
// was masked before it was cut.
class StreamMasker {
 public:
  explicit StreamMasker(std::function<void(std::string_view)> sink);
  void write(std::string_view piece);
  void flush();

 private:
  std::function<void(std::string_view)> sink_;
  std::string pending_;
};

}  // namespace brisko::mask
