// A light code-intelligence index: file-level imports, exported symbols and a crude
// complexity count per file, found line by line with one pattern per language (no
// real parsing), plus the most often changed files of the recent git history.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "base/error.h"

namespace brisko::intel {

struct Symbol {
  std::string Name;
  std::string Kind;  // "function", "type", "const" or "class"
  std::string File;  // relative to the indexed folder
  long long Line = 0;  // 1-based
};

struct FileProfile {
  std::string Path;
  std::string Language;
  std::vector<Symbol> Exports;
  long long Complexity = 0;
};

// Relative path of a file -> its imports, for files with at least one import.
using DepGraph = std::map<std::string, std::vector<std::string>>;

struct RepoStats {
  long long TotalFiles = 0;
  long long TotalSymbols = 0;
  long long TotalEdges = 0;
  std::map<std::string, long long> Languages;  // language -> number of files
};

struct CodeIntel {
  std::map<std::string, FileProfile> Files;  // by relative path
  std::vector<Symbol> Symbols;               // every export, in walk order
  intel::DepGraph DepGraph;
  RepoStats Stats;
};

struct GitHotspot {
  std::string File;  // as git prints it
  long long Changes = 0;
  long long Authors = 0;
};

// Folder names neither walk enters (the indexed folder itself is always walked).
const std::vector<std::string>& skipDirs();

// The language of a file extension (".ts" -> "typescript"); "" when not indexed.
std::string languageForExt(std::string_view ext);

// Walks folder once, in lexical order: the dependency graph of the import extensions
// and a profile of every file of an indexed language. Only a folder that cannot be
// opened is an error; unreadable entries are passed over.
Result<CodeIntel> BuildCodeIntel(const std::string& folder);

// The dependency graph alone.
Result<DepGraph> BuildDepGraph(const std::string& folder);

// Files changed in at least two of the last 100 commits, most changed first (ties by
// name), at most `limit` when 0 < limit; empty when git fails.
std::vector<GitHotspot> GitHotspots(const std::string& folder, int limit);

}  // namespace brisko::intel
