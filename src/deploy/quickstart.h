// What the deploy command's quickstarts check before deploying: the tools on PATH, the
// project's Cloudflare flavour, likely logins, and a minimal fly.toml.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"

namespace brisko::deploy {

// True when the program is found on PATH.
bool hasCLI(std::string_view program);
// True when the path exists (links followed) and is not a folder.
bool fileExists(const std::string& path);

// "cloudflare-workers" when dir holds a file wrangler.toml or wrangler.jsonc,
// "cloudflare-pages" otherwise.
std::string pickCloudflareTarget(const std::string& dir);

// Whether the tool has likely been logged in to: a login file in the home folder or a
// non-empty token variable; false at once when the home folder cannot be told.
bool cloudflareLikelyAuthed();
bool vercelLikelyAuthed();
bool flyLikelyAuthed();

// The fly.toml of an app named after folderName ("_" becomes "-", then lower case).
std::string minimalFlyToml(std::string_view folderName);
// Writes minimalFlyToml(folderName) to path (mode 0644, created or replaced).
Status writeMinimalFlyToml(const std::string& path, std::string_view folderName);

}  // namespace brisko::deploy
