// Path names: Go-style lexical cleaning and joining, confinement below a root, and the
// folders a path is resolved against (home, the program's user folder, the current folder).
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"

namespace brisko::fs {

// $HOME, else the passwd entry of the current user; "cannot determine home directory"
// when neither gives one (never a relative fallback).
Result<std::string> homeDir();
// The program's folder in the user's home, "<home>/.brisko"; not created here (that is
// mkdirPrivate's work). Fails as homeDir does.
Result<std::string> userDir();
// Whether path leads to the user folder (userDir), however it is reached: a symbolic link,
// the home folder named another way, another mount of it. Compared by device and inode;
// false when either cannot be looked at.
bool isUserDir(const std::string& path);

Result<std::string> currentDir();

// The absolute path with every symbolic link, "." and ".." resolved (realpath(3)); the
// path must exist. A relative path is taken from the current folder.
Result<std::string> realPath(const std::string& path);

// Where path leads once every symbolic link on the way is followed, as the kernel follows
// them: a relative path starts at from (an absolute path without links), ".." after a link
// is taken from where the link leads, and from the first part that does not exist on, the
// rest is taken as written, since that is where a write would create it. nullopt when
// more than 40 links are followed (the kernel's limit, met by a loop).
std::optional<std::string> followLinks(std::string_view path, const std::string& from);

// Go's filepath.Clean (lexical).
std::string cleanPath(std::string_view path);
// Joins with "/" and cleans; empty elements are ignored.
std::string joinPath(std::string_view a, std::string_view b);
// Go's filepath.Base: the last element of path, trailing slashes ignored; "." for the
// empty path and "/" for a path of slashes only.
std::string baseName(std::string_view path);
// The folder that holds path: all before its last "/" ("/" for a file at the root, "."
// for a name without one).
std::string dirName(const std::string& path);
// The text after the last "/" of a clean relative path (all of it when it has none), as a
// view into it: baseName without the copy, for walks over many files.
std::string_view lastElement(std::string_view path);

// The path of rel inside root, for files named by outside input (a failure text, an AI
// reply) that may only be touched within root: root joined with the cleaned rel. Refused
// with "path %q is outside <root>" when rel is absolute, names root itself or leaves it
// after cleaning, or when an existing entry on the way (a parent folder or the final
// entry) is a symbolic link that does not resolve within root. What does not exist yet
// is not looked at: it will be created below a parent already checked.
Result<std::string> pathInside(const std::string& root, std::string_view rel);

}  // namespace brisko::fs
