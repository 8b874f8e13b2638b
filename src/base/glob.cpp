/*
 * Matches and expands Go-style glob patterns. match splits a pattern into chunks with scanChunk,
 * each being optional leading stars plus the text up to the next star outside a class. It matches
 * each chunk with matchChunk, and when a chunk follows a star it retries the chunk at later
 * offsets of the name. getEsc reads one class bound. glob splits the pattern at its last slash and
 * expands a folder part that holds meta characters by recursion, then lists each folder with
 * globDir. Every syntax error comes from badPattern, even when the name fails to match early.
 */
#include "base/glob.h"

#include <sys/stat.h>

#include <utility>

#include "base/gotext.h"
#include "base/paths.h"
#include "base/walk.h"

namespace brisko::fs {

namespace {

// One error for every malformed pattern: the message plus the code kErrBadPattern, so callers can
// test the code rather than the text.
Error badPattern() { return Error("syntax error in pattern", std::string(kErrBadPattern)); }

// scanChunk: leading stars, then the chunk up to the next star outside a class.
struct Chunk {
  bool star;
  std::string_view chunk;
  std::string_view rest;
};

Chunk scanChunk(std::string_view pattern) {
  bool star = false;
  while (!pattern.empty() && pattern[0] == '*') {
    pattern.remove_prefix(1);
    star = true;
  }
  bool inrange = false;
  size_t i = 0;
  for (; i < pattern.size(); ++i) {
    char c = pattern[i];
    // Skipping the escaped character keeps "\*" or "\[" from ending the chunk or opening a class.
    if (c == '\\') {
      if (i + 1 < pattern.size()) ++i;  // a trailing backslash is reported by matchChunk
    } else if (c == '[') {
      inrange = true;
    } else if (c == ']') {
      inrange = false;
    } else if (c == '*' && !inrange) {
      break;
    }
  }
  return {star, pattern.substr(0, i), pattern.substr(i)};
}

// getEsc: one possibly escaped character of a class.
Result<char32_t> getEsc(std::string_view& chunk) {
  // A bound cannot begin with an unescaped '-' or ']', so "[]]" and "[-a]" are syntax errors.
  if (chunk.empty() || chunk[0] == '-' || chunk[0] == ']') return fail(badPattern());
  if (chunk[0] == '\\') {
    chunk.remove_prefix(1);
    if (chunk.empty()) return fail(badPattern());
  }
  auto [r, n] = gotext::decodeRune(chunk);
  bool bad = r == 0xFFFD && n == 1;
  chunk.remove_prefix(n);
  // A class must still be closed by ']', so a bound that ends the chunk is malformed. An invalid
  // UTF-8 byte (error rune of size 1) is rejected too.
  if (chunk.empty()) bad = true;
  if (bad) return fail(badPattern());
  return r;
}

struct ChunkMatch {
  bool ok = false;
  std::string_view rest;
};

// matchChunk: whether chunk matches a prefix of s. After a mismatch the rest of the
// chunk is still parsed, so a malformed pattern is reported whatever the name.
Result<ChunkMatch> matchChunk(std::string_view chunk, std::string_view s) {
  bool failed = false;
  while (!chunk.empty()) {
    // Once the name runs out, the remaining elements are only parsed, not matched.
    if (!failed && s.empty()) failed = true;
    char c = chunk[0];
    if (c == '[') {
      char32_t r = 0;
      if (!failed) {
        auto [rr, n] = gotext::decodeRune(s);
        r = rr;
        s.remove_prefix(n);
      }
      chunk.remove_prefix(1);
      bool negated = false;
      if (!chunk.empty() && chunk[0] == '^') {
        negated = true;
        chunk.remove_prefix(1);
      }
      bool matched = false;
      int nrange = 0;
      for (;;) {
        // ']' closes the class only after at least one bound, so "[]" is never an empty class.
        if (!chunk.empty() && chunk[0] == ']' && nrange > 0) {
          chunk.remove_prefix(1);
          break;
        }
        auto lo = getEsc(chunk);
        if (!lo) return fail(lo.error());
        char32_t hi = *lo;
        // getEsc fails when it leaves the chunk empty, so chunk[0] exists here.
        if (chunk[0] == '-') {
          chunk.remove_prefix(1);
          auto h = getEsc(chunk);
          if (!h) return fail(h.error());
          hi = *h;
        }
        // The character matches when lo <= r <= hi. A reversed range such as "z-a" matches
        // nothing.
        if (*lo <= r && r <= hi) matched = true;
        ++nrange;
      }
      // A plain class fails when nothing matched, and a negated class fails when something did.
      if (matched == negated) failed = true;
    } else if (c == '?') {
      if (!failed) {
        // '?' stands for one whole UTF-8 character but never for a '/'.
        if (s[0] == '/') failed = true;
        s.remove_prefix(gotext::decodeRune(s).size);
      }
      chunk.remove_prefix(1);
    } else {
      if (c == '\\') {
        chunk.remove_prefix(1);
        if (chunk.empty()) return fail(badPattern());
      }
      if (!failed) {
        // Literals are compared byte by byte, so a multibyte literal is matched over several
        // passes.
        if (chunk[0] != s[0]) failed = true;
        s.remove_prefix(1);
      }
      chunk.remove_prefix(1);
    }
  }
  if (failed) return ChunkMatch{};
  return ChunkMatch{true, s};
}

// These are the characters that escapeGlob escapes. A pattern without any of them is a plain path.
bool hasMeta(std::string_view p) { return p.find_first_of("*?[\\") != std::string_view::npos; }

// Appends the paths of dir's entries whose names match. A missing, non-folder or unreadable dir
// adds nothing. Only a pattern error sets st.
void globDir(const std::string& dir, std::string_view pattern, std::vector<std::string>& out, Status& st) {
  struct stat sb{};
  if (::stat(dir.c_str(), &sb) != 0 || !S_ISDIR(sb.st_mode)) return;
  auto entries = readDir(dir);
  if (!entries) return;
  for (const DirEntry& e : *entries) {
    auto m = match(pattern, e.name);
    if (!m) {
      st = fail(m.error());
      return;
    }
    if (*m) out.push_back(joinPath(dir, e.name));
  }
}

Result<std::vector<std::string>> globWithLimit(std::string_view pattern, int depth) {
  // Go bounds the recursion by the number of separators it may meet.
  if (depth == 10000) return fail(badPattern());
  // Matching against "" checks the whole pattern's syntax first, so a bad pattern is an error even
  // when nothing exists on disk.
  if (auto m = match(pattern, ""); !m) return fail(m.error());
  std::string pat(pattern);
  if (!hasMeta(pattern)) {
    struct stat sb{};
    // lstat, so a dangling symlink still counts as existing.
    if (::lstat(pat.c_str(), &sb) != 0) return std::vector<std::string>{};
    return std::vector<std::string>{pat};
  }
  size_t slash = pat.rfind('/');
  std::string dir = slash == std::string::npos ? "." : pat.substr(0, slash + 1);
  std::string file = slash == std::string::npos ? pat : pat.substr(slash + 1);
  if (slash != std::string::npos && dir != "/") dir.pop_back();
  std::vector<std::string> out;
  Status st;
  if (!hasMeta(dir)) {
    globDir(dir, file, out, st);
    if (!st) return fail(st.error());
    return out;
  }
  // A folder part equal to the whole pattern would recurse without getting shorter, so it is
  // rejected.
  if (dir == pat) return fail(badPattern());
  auto dirs = globWithLimit(dir, depth + 1);
  if (!dirs) return fail(dirs.error());
  for (const auto& d : *dirs) {
    globDir(d, file, out, st);
    if (!st) return fail(st.error());
  }
  return out;
}

}  // namespace

// The chunks are taken left to right, each consuming a prefix of name. A starred chunk that does
// not fit at the current place is retried further along.
Result<bool> match(std::string_view pattern, std::string_view name) {
  while (!pattern.empty()) {
    Chunk c = scanChunk(pattern);
    pattern = c.rest;
    if (c.star && c.chunk.empty()) {
      // A trailing star matches the rest unless it holds a separator.
      return name.find('/') == std::string_view::npos;
    }
    auto m = matchChunk(c.chunk, name);
    // The last chunk must consume the whole name; otherwise a star may still help.
    if (m && m->ok && (m->rest.empty() || !pattern.empty())) {
      name = m->rest;
      continue;
    }
    if (!m) return fail(m.error());
    bool advanced = false;
    // The star may skip characters only up to the first '/'. Example: "*.go" against "a.b.go"
    // fails at offsets 0, 1 and 2, then ".go" fits at offset 3 and consumes the rest.
    if (c.star) {
      for (size_t i = 0; i < name.size() && name[i] != '/'; ++i) {
        auto t = matchChunk(c.chunk, name.substr(i + 1));
        if (t && t->ok) {
          // The last chunk must end exactly at the name's end, so later offsets are still tried.
          if (pattern.empty() && !t->rest.empty()) continue;
          name = t->rest;
          advanced = true;
          break;
        }
        if (!t) return fail(t.error());
      }
    }
    if (advanced) continue;
    // Before answering no, make sure the rest of the pattern is well-formed.
    while (!pattern.empty()) {
      Chunk r = scanChunk(pattern);
      pattern = r.rest;
      if (auto t = matchChunk(r.chunk, ""); !t) return fail(t.error());
    }
    return false;
  }
  // When the pattern is used up, the name matches only if it was fully consumed.
  return name.empty();
}

Result<std::vector<std::string>> glob(std::string_view pattern) { return globWithLimit(pattern, 0); }

// Each of "*", "?", "[" and "\\" gets a backslash in front, so "a*b" becomes "a\*b".
std::string escapeGlob(std::string_view path) {
  std::string out;
  out.reserve(path.size());
  for (char ch : path) {
    if (ch == '*' || ch == '?' || ch == '[' || ch == '\\') out += '\\';
    out += ch;
  }
  return out;
}

}  // namespace brisko::fs
