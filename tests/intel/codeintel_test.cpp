// The code-intelligence index: import matchers, symbols, complexity, walks, hotspots.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "base/strings.h"
#include "intel/codeintel.h"
#include "intel/git_history.h"
#include "support/kit.h"

namespace brisko::intel {
namespace {

using testkit::TempDir;
using testkit::TempRepo;
using Files = std::map<std::string, std::string>;

// Writes the files into a fresh folder and builds the dependency graph from it. On failure it
// records a test error and returns an empty graph, which the caller's lookup then reports. Keys
// are relative to that folder.
DepGraph graphOf(const Files& files) {
  TempDir dir;
  for (const auto& [rel, text] : files) dir.write(rel, text);
  auto g = BuildDepGraph(dir.path());
  EXPECT_TRUE(g.has_value()) << g.error().message();
  return g.value_or(DepGraph{});
}

// TypeScript specifiers that start with a dot resolve against the importing file's folder.
// Unresolved ones ('./missing') and packages ('react') are dropped, and a repeat counts once. Go
// keeps quoted texts with a slash as written, without resolving them. Python turns dots into
// slashes and adds .py; the alias is ignored and an indented import still counts.
TEST(DepGraph, ImportMatchersPerLanguage) {
  struct Case {
    const char* name;
    Files files;
    std::string file;  // whose imports are checked
    std::vector<std::string> want;
  } cases[] = {
      {"typescript relative imports resolve against the tree",
       {{"src/app.ts",
         "import { u } from './util';\n"
         "import m from './missing';\n"
         "import { Button } from \"./components\";\n"
         "import React from 'react';\n"
         "import again from './util';\n"
         "export * from '../lib/helper';\n"},
        {"src/util.ts", ""},
        {"src/components/index.ts", ""},
        {"lib/helper.js", ""}},
       "src/app.ts",
       {"src/util.ts", "src/components/index.ts", "lib/helper.js"}},
      {"the specifier itself wins when it is a file",
       {{"a.tsx", "import data from './data.json'; import x from './x'\n"}, {"data.json", "{}"}, {"x", ""},
        {"x.ts", ""}},
       "a.tsx",
       {"data.json", "x"}},
      {"typescript resolution order: extensions before folder index files",
       {{"a.js", "import k from './k'\nimport j from './j'\n"},
        {"k.jsx", ""},
        {"k.js", ""},
        {"k/index.ts", ""},
        {"j/index.tsx", ""},
        {"j/index.js", ""}},
       "a.js",
       {"k.js", "j/index.tsx"}},
      {"every import on one line counts",
       {{"a.ts", "import a from './a1'; import b from './b1';\n"}, {"a1.ts", ""}, {"b1.ts", ""}},
       "a.ts",
       {"a1.ts", "b1.ts"}},
      {"go: quoted texts with a slash, not comments, not fmt",
       {{"main.go",
         "package main\n"
         "import (\n"
         "\t\"fmt\"\n"
         "\t\"example.com/app/store\"\n"
         ")\n"
         "var p = \"a/b\"\n"
         "  // see \"x/y\"\n"
         "var f = \"fmt/sub\"\n"
         "var none = \"plain\"\n"}},
       "main.go",
       {"example.com/app/store", "a/b"}},
      {"python: the first import pattern of a line",
       {{"tool.py", "from os.path import join\nimport sys\n    import json as j\n"}},
       "tool.py",
       {"os/path.py", "sys.py", "json.py"}},
      {"rust: use paths",
       {{"lib.rs", "use std::collections::HashMap;\nuse crate::engine::{run, stop};\n"}},
       "lib.rs",
       {"std/collections/HashMap", "crate/engine/"}},
      {"java: imports",
       {{"Main.java", "import java.util.List;\nimport static org.junit.Assert.assertTrue;\n"}},
       "Main.java",
       {"java/util/List.java", "static.java"}},
  };
  // Each case gets its own tree. A missing entry for the checked file ends the test, since ASSERT
  // returns from it.
  for (const auto& c : cases) {
    DepGraph g = graphOf(c.files);
    auto it = g.find(c.file);
    ASSERT_NE(it, g.end()) << c.name;
    EXPECT_EQ(it->second, c.want) << c.name;
  }
}

// None of these imports yields a target: a package, "fmt", and languages with no match here. So no
// file gets an entry, not even an empty list.
TEST(DepGraph, OnlyFilesWithImportsHaveEntries) {
  DepGraph g = graphOf({{"a.ts", "import React from 'react'\n"},
                        {"b.go", "import \"fmt\"\n"},
                        {"c.rb", "require 'x/y'\n"},
                        {"d.kt", "import a.b.C\n"},
                        {"e.py", "print(1)\n"}});
  EXPECT_TRUE(g.empty());
}

// The symbol list is sorted by file, then by 1-based line. Go's lowercase helper is absent and its
// var is reported as const. A TypeScript interface is reported as type and an enum as const. Rust
// lists only pub items, and an indented Python def counts. g.cs and h.kt score 0, so complexity
// has no base score of one.
TEST(CodeIntel, SymbolsKindsAndComplexity) {
  TempDir dir;
  dir.write("a.go",
            "package a\n"
            "func Run() {\n"
            "\tif x {\n"
            "\t}\n"
            "\tfor {\n"
            "\t}\n"
            "\tswitch y {\n"
            "\tcase 1:\n"
            "\t}\n"
            "}\n"
            "func helper() {}\n"
            "type Server struct{}\n"
            "const Max = 1\n"
            "var Global = 2\n");
  dir.write("b.py",
            "class Report:\n"
            "    def render(self):\n"
            "        if a:\n"
            "            pass\n"
            "        elif b:\n"
            "            pass\n"
            "        try:\n"
            "            pass\n"
            "        except ValueError:\n"
            "            pass\n");
  dir.write("c.ts",
            "export function go() { if (a) {} }\n"
            "export default class Shape {}\n"
            "export interface Props {}\n"
            "export type Kind = 'a';\n"
            "export enum Color { Red }\n"
            "export const x = a ? b : c;\n"
            "try {} catch (e) {}\n");
  dir.write("d.rs", "pub struct Engine {}\npub fn start() {}\nfn hidden() {}\nif x {}\n");
  dir.write("e.java", "public class Main {\n  protected interface Inner {}\n  for (;;) {}\n}\n");
  dir.write("f.rb", "class Foo\n  if x then y end\nend\n");
  dir.write("g.cs", "public enum Mode { A }\n");
  dir.write("h.kt", "public class K\n");
  dir.write("i.swift", "public class S {}\nfor x in y {}\n");

  auto ci = BuildCodeIntel(dir.path());
  ASSERT_TRUE(ci.has_value());
  std::vector<std::string> got;
  for (const auto& s : ci->Symbols) got.push_back(s.File + ":" + std::to_string(s.Line) + " " + s.Kind + " " + s.Name);
  EXPECT_EQ(got, (std::vector<std::string>{
                     "a.go:2 function Run",
                     "a.go:12 type Server",
                     "a.go:13 const Max",
                     "a.go:14 const Global",
                     "b.py:1 class Report",
                     "b.py:2 function render",
                     "c.ts:1 function go",
                     "c.ts:2 class Shape",
                     "c.ts:3 type Props",
                     "c.ts:4 type Kind",
                     "c.ts:5 const Color",
                     "c.ts:6 const x",
                     "d.rs:1 function Engine",
                     "d.rs:2 function start",
                     "e.java:1 class Main",
                     "e.java:2 class Inner",
                     "g.cs:1 class Mode",
                     "h.kt:1 class K",
                 }));
  std::map<std::string, long long> complexity;
  for (const auto& [path, p] : ci->Files) complexity[path] = p.Complexity;
  EXPECT_EQ(complexity, (std::map<std::string, long long>{{"a.go", 4},
                                                          {"b.py", 3},
                                                          {"c.ts", 3},
                                                          {"d.rs", 1},
                                                          {"e.java", 1},
                                                          {"f.rb", 1},
                                                          {"g.cs", 0},
                                                          {"h.kt", 0},
                                                          {"i.swift", 1}}));
  // TotalFiles counts every source file, f.rb and i.swift included even though they add no
  // symbols. TotalSymbols equals the 18 entries above.
  EXPECT_EQ(ci->Stats.TotalFiles, 9);
  EXPECT_EQ(ci->Stats.TotalSymbols, 18);
  EXPECT_EQ(ci->Stats.Languages, (std::map<std::string, long long>{{"csharp", 1},
                                                                    {"go", 1},
                                                                    {"java", 1},
                                                                    {"kotlin", 1},
                                                                    {"python", 1},
                                                                    {"ruby", 1},
                                                                    {"rust", 1},
                                                                    {"swift", 1},
                                                                    {"typescript", 1}}));
}

// The root is walked even though it is named "build". Folders with skipped names are left out at
// any depth, src/ included, but a file named dist.py is kept.
TEST(CodeIntel, WalkSkipsToolFoldersButNotTheRootItself) {
  TempDir parent;
  // The checkout's own folder is named like a skipped folder.
  std::string root = parent.path() + "/build";
  // The files go under a folder inside the temporary parent, not into the temporary folder itself.
  testkit::writeFile(root, "src/a.ts", "import b from './b';\nexport const A = 1;\n");
  testkit::writeFile(root, "src/b.ts", "export const B = 2;\n");
  for (const char* skipped : {"node_modules", ".git", "vendor", "dist", "build", "__pycache__", ".next", "target"}) {
    testkit::writeFile(root, std::string(skipped) + "/x.ts", "export const X = 1;\n");
    testkit::writeFile(root, std::string("src/") + skipped + "/y.go", "func Y() {}\n");
  }
  // A file merely named like a skipped folder is still a file.
  testkit::writeFile(root, "dist.py", "def f():\n  pass\n");

  auto ci = BuildCodeIntel(root);
  ASSERT_TRUE(ci.has_value());
  std::vector<std::string> files;
  for (const auto& [path, p] : ci->Files) files.push_back(path);
  EXPECT_EQ(files, (std::vector<std::string>{"dist.py", "src/a.ts", "src/b.ts"}));
  EXPECT_EQ(ci->DepGraph, (DepGraph{{"src/a.ts", {"src/b.ts"}}}));
  // TotalEdges counts the single a.ts to b.ts import.
  EXPECT_EQ(ci->Stats.TotalEdges, 1);
}

// ok.ts's 65535-byte line is read whole, so B is found. long.ts stops at its 65536-byte line,
// which keeps C but loses D. crlf.ts's first line, \r included, fits; E and the import are read
// with their \r\n endings, and './ok' resolves to ok.ts. tail.ts ends at its unterminated long
// last line and keeps F.
TEST(CodeIntel, LongLineEndsTheFileAndSpecialFilesDoNotBlock) {
  TempDir dir;
  // Up to 65535 bytes a line is read; from 65536 on, reading of that file ends there.
  dir.write("ok.ts", "export const A = 1;\n" + std::string(65535, 'x') + "\nexport const B = 2;\n");
  dir.write("long.ts", "export const C = 1;\n" + std::string(65536, 'x') + "\nexport const D = 2;\n");
  dir.write("crlf.ts", std::string(65534, 'x') + "\r\nexport const E = 1;\r\nimport e from './ok'\r\n");
  dir.write("tail.ts", "export const F = 1;\n" + std::string(65536, 'x'));
  // Opening a FIFO for reading blocks until a writer appears, so a walker that opened it that way
  // would hang here.
  ASSERT_EQ(::mkfifo(dir.file("pipe.ts").c_str(), 0644), 0);

  auto ci = BuildCodeIntel(dir.path());
  ASSERT_TRUE(ci.has_value());
  std::vector<std::string> names;
  for (const auto& s : ci->Symbols) names.push_back(s.File + ":" + s.Name);
  EXPECT_EQ(names, (std::vector<std::string>{"crlf.ts:E", "long.ts:C", "ok.ts:A", "ok.ts:B", "tail.ts:F"}));
  EXPECT_EQ(ci->DepGraph, (DepGraph{{"crlf.ts", {"ok.ts"}}}));
  // The FIFO counts as a file with nothing in it.
  ASSERT_EQ(ci->Files.count("pipe.ts"), 1u);
  EXPECT_TRUE(ci->Files.at("pipe.ts").Exports.empty());
  // Five files: ok, long, crlf, tail and the FIFO.
  EXPECT_EQ(ci->Stats.TotalFiles, 5);
}

TEST(CodeIntel, MissingFolderIsAnError) {
  TempDir dir;
  auto ci = BuildCodeIntel(dir.file("gone"));
  ASSERT_FALSE(ci.has_value());
  // The error carries the system's message for a missing path.
  EXPECT_NE(ci.error().message().find("no such file or directory"), std::string::npos);
}

// Each hotspot as "file changes authors".
std::vector<std::string> describe(const std::vector<GitHotspot>& hs) {
  std::vector<std::string> out;
  for (const auto& h : hs) out.push_back(h.File + " " + std::to_string(h.Changes) + " " + std::to_string(h.Authors));
  return out;
}

// Only files changed at least twice count. Order is by changes descending, then path, and Authors
// is the number of distinct authors: a.go has Alice, Bob and Alice, so 3 changes by 2 authors. A
// limit of 1 truncates; 0 means no limit.
TEST(GitHotspots, FilesChangedAtLeastTwiceRankedWithAuthors) {
  TempRepo repo;
  testkit::commitAs(repo, "Alice", 1700000000, {"a.go", "b.go", "c.go", "sub/d.go"});
  testkit::commitAs(repo, "Bob", 1700000100, {"a.go", "b.go", "sub/d.go"});
  testkit::commitAs(repo, "Alice", 1700000200, {"a.go", "sub/d.go"});

  std::vector<std::string> got = describe(GitHotspots(repo.path(), 8));
  // c.go changed once: not a hotspot. Equal counts come in name order.
  EXPECT_EQ(got, (std::vector<std::string>{"a.go 3 2", "sub/d.go 3 2", "b.go 2 2"}));

  EXPECT_EQ(GitHotspots(repo.path(), 1).size(), 1u);
  EXPECT_EQ(GitHotspots(repo.path(), 0).size(), 3u);

  // From a subfolder git still prints root-relative names; the author count must
  // still find them.
  auto sub = GitHotspots(repo.file("sub"), 8);
  ASSERT_EQ(sub.size(), 3u);
  EXPECT_EQ(sub[0].Authors, 2);
  EXPECT_EQ(sub[1].File, "sub/d.go");
  EXPECT_EQ(sub[1].Authors, 2);
}

// These names contain non-ASCII bytes, a tab, a backslash and a quote, all of which git quotes in
// its output. The results give the plain names, in byte order.
TEST(GitHotspots, NamesGitQuotesStillCountTheirAuthors) {
  TempRepo repo;
  const std::vector<std::string> files = {"caf\xc3\xa9.go", "tab\there.go", "back\\slash \"q\".go"};
  testkit::commitAs(repo, "Alice", 1700000000, files);
  testkit::commitAs(repo, "Bob", 1700000100, files);

  std::vector<std::string> got = describe(GitHotspots(repo.path(), 8));
  // The names are the files' own, not git's quoted forms; each has its two authors.
  EXPECT_EQ(got, (std::vector<std::string>{"back\\slash \"q\".go 2 2", "caf\xc3\xa9.go 2 2", "tab\there.go 2 2"}));
}

// The author counts come from one pass over the history; they must equal what a log of
// each file alone gives, merges and moves included: a merge that resolved a conflict in
// the file counts its author, a clean merge does not, and a move counts in the log of the
// path it left. The changes are those of the newest commits with rename detection, where
// the move counts for the path it made only.
TEST(GitHotspots, AuthorsMatchALogOfEachFileAcrossMerges) {
  TempRepo repo;
  testkit::commitAs(repo, "Alice", 1700000000, {"f.go", "g.go", "h.go"});
  repo.git("checkout", "-q", "-b", "side");
  testkit::commitAs(repo, "Bob", 1700000100, {"f.go", "g.go"});
  repo.git("checkout", "-q", "main");
  testkit::commitAs(repo, "Carol", 1700000200, {"f.go", "h.go"});
  // f.go conflicts; the merge commit (by the kit's fixed identity) resolves it.
  (void)proc::run(proc::Options{.argv = {"git", "-c", "user.name=x", "-c", "user.email=x@x", "merge", "-q", "side"},
                                .dir = repo.path()});
  repo.write("f.go", "resolved\n");
  repo.git("add", "f.go");
  repo.git("commit", "-q", "--no-edit");
  repo.git("mv", "g.go", "k.go");
  testkit::commitAs(repo, "Dave", 1700000300, {});

  // f.go, g.go and h.go changed at least twice; k.go changed once.
  auto hs = GitHotspots(repo.path(), 8);
  ASSERT_EQ(hs.size(), 3u);
  for (const auto& h : hs) {
    std::set<std::string> alone;
    // The reference: the distinct authors a plain log of that one path shows.
    const std::string log = repo.git("log", "--format=%an", "--", h.File);
    for (auto line : splitLines(log)) alone.emplace(line);
    EXPECT_EQ(h.Authors, static_cast<long long>(alone.size())) << h.File;
  }
  // f.go: Alice, Bob, Carol and the merge's author. g.go changed twice before its move,
  // whose author its log shows. k.go changed once, by the move.
  EXPECT_EQ(describe(hs), (std::vector<std::string>{"f.go 3 4", "g.go 2 3", "h.go 2 2"}));
}

TEST(GitHotspots, AMoveCountsUnderThePathItMadeOnly) {
  struct Case {
    std::string label;
    std::vector<std::string> changesAfterTheMove;  // authors, one commit each
    std::vector<std::string> want;
  } cases[] = {
      // One change, then the move: neither path was changed twice.
      {"moved once", {}, {}},
      // The move and two changes of the new path; the old one changed once.
      {"moved then changed twice", {"Carol", "Alice"}, {"app.go 3 3"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    TempRepo repo;
    testkit::commitAs(repo, "Alice", 1700000000, {"main.go"});
    repo.git("mv", "main.go", "app.go");
    testkit::commitAs(repo, "Bob", 1700000100, {});
    long long when = 1700000200;
    // Each later commit is 100 s after the one before, starting at 1700000300.
    for (const auto& author : c.changesAfterTheMove) testkit::commitAs(repo, author, when += 100, {"app.go"});
    // In the second case app.go gets the move by Bob and the changes by Carol and Alice: 3
    // changes, 3 authors. main.go changed only once.
    EXPECT_EQ(describe(GitHotspots(repo.path(), 8)), c.want);
  }
}

// A folder outside any repository gives none, and so do files that each changed only once.
TEST(GitHotspots, NoRepositoryOrSingleChangesGiveNone) {
  TempDir plain;
  EXPECT_TRUE(GitHotspots(plain.path(), 8).empty());
  TempRepo repo;
  testkit::commitAs(repo, "Alice", 1700000000, {"a.go"});
  testkit::commitAs(repo, "Alice", 1700000100, {"b.go"});
  EXPECT_TRUE(GitHotspots(repo.path(), 8).empty());
}

}  // namespace
}  // namespace brisko::intel
