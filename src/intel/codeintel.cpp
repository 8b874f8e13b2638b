#include "intel/codeintel.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <unordered_map>
#include <unordered_set>

#include <re2/re2.h>

#include "base/paths.h"
#include "base/strings.h"
#include "base/walk.h"

namespace brisko::intel {

namespace {

// A line scanner with a 64 KiB buffer gives up on a longer line; so do we, so a
// minified bundle costs one buffer, not its whole size.
constexpr size_t kMaxLine = 64 * 1024;

struct Patterns {
  RE2 tsImport, goQuoted, pyImport, rustUse, javaImport;
  RE2 tsExport, goExport, pyDef, rustPub, javaType;

  static RE2::Options opts() {
    // Byte-wise matching: invalid UTF-8 in a source file must not stop a class such
    // as [^'"] from matching, and every pattern here is ASCII anyway.
    RE2::Options o;
    o.set_encoding(RE2::Options::EncodingLatin1);
    o.set_log_errors(false);
    return o;
  }

  Patterns()
      : tsImport(R"re((?:import|from)\s+['"]([^'"]+)['"])re", opts()),
        goQuoted(R"re("([^"]+)")re", opts()),
        pyImport(R"re((?:from|import)\s+(\S+))re", opts()),
        rustUse(R"re(use\s+(\w[\w:]+))re", opts()),
        javaImport(R"re(import\s+([\w.]+))re", opts()),
        tsExport(R"re(export\s+(?:default\s+)?(?:function|const|class|type|interface|enum)\s+(\w+))re", opts()),
        goExport(R"re(^(?:func|type|const|var)\s+([A-Z]\w*))re", opts()),
        pyDef(R"re(^(?:def|class)\s+(\w+))re", opts()),
        rustPub(R"re(^pub\s+(?:fn|struct|enum|trait|type)\s+(\w+))re", opts()),
        javaType(R"re((?:public|protected)\s+(?:class|interface|enum)\s+(\w+))re", opts()) {}
};

const Patterns& patterns() {
  static const Patterns p;
  return p;
}

bool contains(std::string_view s, std::string_view part) { return s.find(part) != std::string_view::npos; }

std::string replaceAll(std::string_view s, std::string_view from, std::string_view to) {
  std::string out;
  size_t start = 0;
  for (;;) {
    size_t p = s.find(from, start);
    if (p == std::string_view::npos) break;
    out.append(s.substr(start, p - start));
    out.append(to);
    start = p + from.size();
  }
  out.append(s.substr(start));
  return out;
}

// The extension of a path: from the last "." after the last "/", "" when none.
std::string_view extOf(std::string_view path) {
  for (size_t i = path.size(); i > 0; --i) {
    char c = path[i - 1];
    if (c == '/') break;
    if (c == '.') return path.substr(i - 1);
  }
  return {};
}

std::string_view dirOf(std::string_view rel) {
  size_t p = rel.rfind('/');
  return p == std::string_view::npos ? std::string_view(".") : rel.substr(0, p);
}

bool isImportExt(std::string_view ext) {
  return ext == ".ts" || ext == ".tsx" || ext == ".js" || ext == ".jsx" || ext == ".go" || ext == ".py" ||
         ext == ".rs" || ext == ".java";
}

// Lexical path of target relative to root; both already clean and either both
// absolute or both relative.
std::string relPath(std::string_view root, std::string_view target) {
  auto parts = [](std::string_view p) {
    std::vector<std::string_view> out;
    if (p == ".") return out;
    size_t start = 0;
    while (start <= p.size()) {
      size_t q = p.find('/', start);
      if (q == std::string_view::npos) q = p.size();
      if (q > start) out.push_back(p.substr(start, q - start));
      start = q + 1;
    }
    return out;
  };
  auto r = parts(root), t = parts(target);
  size_t i = 0;
  while (i < r.size() && i < t.size() && r[i] == t[i]) ++i;
  std::string out;
  for (size_t k = i; k < r.size(); ++k) out += out.empty() ? ".." : "/..";
  for (size_t k = i; k < t.size(); ++k) {
    if (!out.empty()) out += '/';
    out += t[k];
  }
  return out.empty() ? "." : out;
}

// Reads a regular file line by line (without "\n" and one final "\r"), stopping at
// the first line of kMaxLine bytes or more. False when the file cannot be opened or
// is not a regular file (a FIFO named like a source file must not block the walk).
// buf is scratch space reused from file to file.
template <class F>
bool forEachLine(const std::string& path, std::string& buf, F&& fn) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return false;
  struct stat sb{};
  if (::fstat(fd, &sb) != 0 || !S_ISREG(sb.st_mode)) {
    ::close(fd);
    return false;
  }
  // An unfinished line is always shorter than kMaxLine, so this leaves room to read.
  constexpr size_t kChunk = 64 * 1024;
  if (buf.size() < kMaxLine + kChunk) buf.resize(kMaxLine + kChunk);
  auto emit = [&](const char* p, size_t n) {
    if (n > 0 && p[n - 1] == '\r') --n;
    fn(std::string_view(p, n));
  };
  size_t end = 0;  // bytes of an unfinished line at the front of buf
  for (;;) {
    ssize_t n = ::read(fd, buf.data() + end, buf.size() - end);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // The end of the file (or a read error, which ends it the same way): a last line
      // without "\n" still counts.
      if (end > 0) emit(buf.data(), end);
      break;
    }
    end += static_cast<size_t>(n);
    const char* data = buf.data();
    size_t start = 0;
    while (const void* hit = std::memchr(data + start, '\n', end - start)) {
      size_t nl = static_cast<size_t>(static_cast<const char*>(hit) - data);
      if (nl - start >= kMaxLine) {
        ::close(fd);
        return true;
      }
      emit(data + start, nl - start);
      start = nl + 1;
    }
    end -= start;
    if (end >= kMaxLine) break;
    if (start > 0 && end > 0) std::memmove(buf.data(), data + start, end);
  }
  ::close(fd);
  return true;
}

bool isComplexityToken(std::string_view line, std::string_view lang) {
  if (lang == "go") {
    return line.starts_with("if ") || line.starts_with("for ") || line.starts_with("switch ") ||
           line.starts_with("case ");
  }
  if (lang == "python") {
    return line.starts_with("if ") || line.starts_with("for ") || line.starts_with("elif ") ||
           line.starts_with("except ");
  }
  if (lang == "javascript" || lang == "typescript") {
    return contains(line, "if (") || contains(line, "for (") || contains(line, "switch (") || contains(line, "? ") ||
           contains(line, "catch (");
  }
  return contains(line, "if ") || contains(line, "for ");
}

std::string detectTSKind(std::string_view line) {
  if (contains(line, "function")) return "function";
  if (contains(line, "class")) return "class";
  if (contains(line, "type") || contains(line, "interface")) return "type";
  return "const";
}

// Zero or one exported symbol of a trimmed line. The literal checks only skip lines
// the pattern cannot match.
std::optional<Symbol> extractSymbol(std::string_view line, std::string_view lang, const std::string& rel,
                                    long long lineNo) {
  const Patterns& p = patterns();
  std::string name;
  std::string kind;
  if (lang == "go") {
    if (!(line.starts_with("func") || line.starts_with("type") || line.starts_with("const") ||
          line.starts_with("var")) ||
        !RE2::PartialMatch(line, p.goExport, &name)) {
      return std::nullopt;
    }
    kind = line.starts_with("func") ? "function" : line.starts_with("type") ? "type" : "const";
  } else if (lang == "python") {
    if (!(line.starts_with("def") || line.starts_with("class")) || !RE2::PartialMatch(line, p.pyDef, &name)) {
      return std::nullopt;
    }
    kind = line.starts_with("class") ? "class" : "function";
  } else if (lang == "rust") {
    if (!line.starts_with("pub") || !RE2::PartialMatch(line, p.rustPub, &name)) return std::nullopt;
    kind = "function";
  } else if (lang == "java" || lang == "csharp" || lang == "kotlin") {
    if (!(contains(line, "public") || contains(line, "protected")) || !RE2::PartialMatch(line, p.javaType, &name)) {
      return std::nullopt;
    }
    kind = "class";
  } else if (lang == "javascript" || lang == "typescript") {
    if (!contains(line, "export") || !RE2::PartialMatch(line, p.tsExport, &name)) return std::nullopt;
    kind = detectTSKind(line);
  } else {
    return std::nullopt;
  }
  return Symbol{std::move(name), std::move(kind), rel, lineNo};
}

class Scanner {
 public:
  Scanner(std::string root, bool profiles) : root_(fs::cleanPath(root)), profiles_(profiles) {}

  Status run() {
    fs::WalkOptions wo;
    wo.skipDirNames = skipDirs();
    return fs::walk(root_, wo, [&](const std::string& rel, bool isDir, int) {
      if (!isDir) visit(rel);
      return fs::WalkAction::Continue;
    });
  }

  CodeIntel& result() { return out_; }

 private:
  void visit(const std::string& rel) {
    std::string_view ext = extOf(rel);
    const bool imports = isImportExt(ext);
    std::string lang = profiles_ ? languageForExt(ext) : std::string();
    if (!imports && lang.empty()) return;

    const std::string full = root_ + "/" + rel;
    std::vector<std::string> found;
    FileProfile prof{rel, lang, {}, 0};
    long long lineNo = 0;
    forEachLine(full, buf_, [&](std::string_view line) {
      if (imports) matchImports(line, ext, rel, found);
      if (!lang.empty()) {
        ++lineNo;
        std::string_view t = trimUnicodeSpace(line);
        if (isComplexityToken(t, lang)) ++prof.Complexity;
        if (auto sym = extractSymbol(t, lang, rel, lineNo)) prof.Exports.push_back(std::move(*sym));
      }
    });

    if (!found.empty()) {
      // Duplicates go, the first occurrence stays.
      std::vector<std::string> unique;
      std::unordered_set<std::string> seen;
      for (auto& f : found) {
        if (seen.insert(f).second) unique.push_back(std::move(f));
      }
      out_.Stats.TotalEdges += static_cast<long long>(unique.size());
      out_.DepGraph[rel] = std::move(unique);
    }
    if (!lang.empty()) {
      out_.Symbols.insert(out_.Symbols.end(), prof.Exports.begin(), prof.Exports.end());
      out_.Stats.TotalFiles++;
      out_.Stats.Languages[lang]++;
      out_.Files[rel] = std::move(prof);
    }
  }

  void matchImports(std::string_view line, std::string_view ext, const std::string& rel,
                    std::vector<std::string>& found) {
    const Patterns& p = patterns();
    if (ext == ".ts" || ext == ".tsx" || ext == ".js" || ext == ".jsx") {
      if (!contains(line, "import") && !contains(line, "from")) return;
      re2::StringPiece in(line.data(), line.size());
      std::string spec;
      while (RE2::FindAndConsume(&in, p.tsImport, &spec)) {
        if (!spec.starts_with(".")) continue;  // a package, not a file of this tree
        if (auto r = resolveRelative(rel, spec)) found.push_back(*r);
      }
    } else if (ext == ".go") {
      if (!contains(line, "\"") || trimUnicodeSpace(line).starts_with("//")) return;
      re2::StringPiece in(line.data(), line.size());
      std::string s;
      // Any quoted text with a "/" counts, not only import declarations.
      while (RE2::FindAndConsume(&in, p.goQuoted, &s)) {
        if (contains(s, "/") && !s.starts_with("fmt")) found.push_back(s);
      }
    } else if (ext == ".py") {
      std::string m;
      if ((contains(line, "from") || contains(line, "import")) && RE2::PartialMatch(line, p.pyImport, &m)) {
        found.push_back(replaceAll(m, ".", "/") + ".py");
      }
    } else if (ext == ".rs") {
      std::string m;
      if (contains(line, "use") && RE2::PartialMatch(line, p.rustUse, &m)) found.push_back(replaceAll(m, "::", "/"));
    } else if (ext == ".java") {
      std::string m;
      if (contains(line, "import") && RE2::PartialMatch(line, p.javaImport, &m)) {
        found.push_back(replaceAll(m, ".", "/") + ".java");
      }
    }
  }

  // A relative specifier as a file of the tree: the path itself when it is a file,
  // else the first of the usual extensions and folder index files that exists.
  std::optional<std::string> resolveRelative(const std::string& rel, const std::string& spec) {
    std::string base = fs::joinPath(fs::joinPath(root_, dirOf(rel)), spec);
    // Many files import the same module; ask the file system once per target.
    auto [it, fresh] = resolved_.try_emplace(base);
    if (!fresh) return it->second;
    std::optional<std::string> hit;
    struct stat sb{};
    if (::stat(base.c_str(), &sb) == 0 && !S_ISDIR(sb.st_mode)) {
      hit = base;
    } else {
      for (const char* suffix : {".ts", ".tsx", ".js", ".jsx", "/index.ts", "/index.tsx", "/index.js"}) {
        std::string cand = base + suffix;
        if (::stat(cand.c_str(), &sb) == 0) {
          hit = std::move(cand);
          break;
        }
      }
    }
    if (hit) hit = relPath(root_, fs::cleanPath(*hit));
    it->second = hit;
    return hit;
  }

  std::string root_;
  bool profiles_;
  CodeIntel out_;
  std::unordered_map<std::string, std::optional<std::string>> resolved_;
  std::string buf_;
};

}  // namespace

const std::vector<std::string>& skipDirs() {
  static const std::vector<std::string> dirs = {"node_modules", ".git",        "vendor", "dist",
                                                "build",        "__pycache__", ".next",  "target"};
  return dirs;
}

std::string languageForExt(std::string_view ext) {
  if (ext == ".ts" || ext == ".tsx") return "typescript";
  if (ext == ".js" || ext == ".jsx") return "javascript";
  if (ext == ".go") return "go";
  if (ext == ".py") return "python";
  if (ext == ".rs") return "rust";
  if (ext == ".java") return "java";
  if (ext == ".rb") return "ruby";
  if (ext == ".swift") return "swift";
  if (ext == ".kt") return "kotlin";
  if (ext == ".cs") return "csharp";
  return "";
}

Result<CodeIntel> BuildCodeIntel(const std::string& folder) {
  Scanner s(folder, true);
  if (auto st = s.run(); !st) return std::unexpected(st.error());
  CodeIntel out = std::move(s.result());
  out.Stats.TotalSymbols = static_cast<long long>(out.Symbols.size());
  return out;
}

Result<DepGraph> BuildDepGraph(const std::string& folder) {
  Scanner s(folder, false);
  if (auto st = s.run(); !st) return std::unexpected(st.error());
  return std::move(s.result().DepGraph);
}

}  // namespace brisko::intel
