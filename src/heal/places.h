// What a fix may touch in the checked folder, by where a path is: never git's or brisko's
// own state, nor a tool's own configuration. The rule of the files a fix writes, and of
// those heal reads into a prompt.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"

namespace brisko::heal {

// Why a fix may neither write nor name a cleaned relative path, or nothing: it is in a
// .git folder, whose configuration and hooks run code on later git commands, or in
// brisko's own .brisko (its secret store among it), which git holds no copy of; or it is
// a tool's own configuration, which names the programs, proxies and package indexes of the
// checks that follow (heal/ai_tools.h). Compared without case, as on the case-insensitive
// file systems of macOS.
std::optional<std::string> reservedPath(std::string_view clean);

// reservedPath of a path relative to folder, as written and as its links lead.
std::optional<std::string> reservedPlace(const std::string& folder, std::string_view rel);

// The path inside folder of a file named relative to it by outside input (an AI reply, a
// strategy's fix), for a fix to write or heal to read: fs::pathInside (never through a
// link that leads outside) and no reserved place. Errors: "path <rel> is outside
// <folder>", "path <rel> <why>".
Result<std::string> fixPlace(const std::string& folder, std::string_view rel);

// Whether a file name is of a folder no fix reaches into: ".git" or ".brisko", without case.
bool reservedFolderName(std::string_view name);

}  // namespace brisko::heal
