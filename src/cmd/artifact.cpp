// brisko artifact put and brisko publish-event: a pipeline's file or event handed to the
// vendor's API, with every setting from flags or the environment and nothing asked.
#include "cmd/artifact.h"

#include <fmt/format.h>

#include "base/gotext.h"
#include "base/settings.h"
#include "cli/cli.h"
#include "cmd/commands.h"

namespace brisko {

namespace {

constexpr std::string_view kProjectRequired = "--project-id is required (or set BRISKO_PROJECT_ID)";

// The settings both commands complete the same way, in the same order: address, name,
// project, token.
template <class Opts>
Status completeSettings(Opts& o) {
  o.APIURL = account::artifactApiURL();
  if (o.Name.empty()) return fail("--name is required");
  if (o.ProjectID.empty()) o.ProjectID = settings::env("BRISKO_PROJECT_ID");
  if (o.ProjectID.empty()) return fail(std::string(kProjectRequired));
  auto token = account::apiToken(o.APIURL);
  if (!token) return fail(token.error());
  o.Token = *token;
  return {};
}

Status cmdArtifactPut(const ContextPtr&, const Args& args) {
  auto opts = parseArtifactPutArgs(args);
  if (!opts) return fail(opts.error());
  cli::Header("Brisko Artifact Upload");
  auto digest = account::computeSHA256(opts->Path);
  if (!digest) return fail(digest.error());
  auto target = account::artifactPath(*opts);
  if (!target) return fail(target.error());
  cli::Info(fmt::format("File:     {} ({} bytes)", opts->Path, digest->size));
  cli::Info(fmt::format("SHA-256:  {}", digest->hex));
  cli::Info(fmt::format("Target:   {}", *target));
  auto url = account::uploadArtifact(*opts, digest->hex);
  if (!url) return fail(url.error());
  cli::Success("Upload complete");
  cli::Print(*url + "\n");
  cli::Print("sha256=" + digest->hex + "\n");
  return {};
}

}  // namespace

Result<account::artifactPutOpts> parseArtifactPutArgs(const Args& args) {
  account::artifactPutOpts o;
  FlagSet flags("artifact put");
  std::string* name = flags.String("name", "", "logical artifact name (e.g. web-dist)");
  std::string* version = flags.String("version", "latest", "version tag");
  std::string* project = flags.String("project-id", "", "project ID (defaults to $BRISKO_PROJECT_ID)");
  // Flags may stand on either side of the path: read flags, set the next word aside, go on.
  std::vector<std::string> paths;
  Args rest = args;
  for (;;) {
    if (auto st = flags.Parse(rest); !st) return fail(st.error());
    rest = flags.args();
    if (rest.empty()) break;
    paths.push_back(rest.front());
    rest.erase(rest.begin());
  }
  if (paths.size() != 1) return fail("usage: brisko artifact put <path> --name <n> [--version <v>]");
  o.Path = paths.front();
  o.Name = *name;
  o.Version = *version;
  o.ProjectID = *project;
  if (auto st = completeSettings(o); !st) return fail(st.error());
  // The values become segments of the address the token is sent to.
  if (auto path = account::artifactPath(o); !path) return fail(path.error());
  return o;
}

Result<account::publishEventOpts> parsePublishEventArgs(const Args& args) {
  account::publishEventOpts o;
  FlagSet flags("publish-event");
  std::string* name = flags.String("name", "", "event name (e.g. api.release)");
  std::string* payload = flags.String("payload", "{}", "JSON payload (literal or @file)");
  std::string* sha = flags.String("sha", "", "producing commit SHA");
  std::string* project = flags.String("project-id", "", "producer project ID (defaults to $BRISKO_PROJECT_ID)");
  // Reading stops at the first word that is not a flag; it and what follows are ignored.
  if (auto st = flags.Parse(args); !st) return fail(st.error());
  o.Name = *name;
  o.SHA = *sha;
  o.ProjectID = *project;
  if (auto st = completeSettings(o); !st) return fail(st.error());
  auto resolved = account::resolvePayload(*payload);
  if (!resolved) return fail(resolved.error());
  o.Payload = std::move(*resolved);
  return o;
}

Status cmdArtifact(const ContextPtr& ctx, const Args& args) {
  static constexpr Subcommand words[] = {{"put", cmdArtifactPut}};
  return runSubcommand(ctx, args, words, [](const Args& a) -> Status {
    if (a.empty()) return fail("brisko artifact <put|get>");
    return fail(fmt::format("brisko artifact: unknown subcmd {} (try: put)", gotext::quote(a[0])));
  });
}

Status cmdPublishEvent(const ContextPtr&, const Args& args) {
  auto opts = parsePublishEventArgs(args);
  if (!opts) return fail(opts.error());
  cli::Header("Brisko Publish Event");
  cli::Info(fmt::format("Event:    {}", opts->Name));
  cli::Info(fmt::format("Project:  {}", opts->ProjectID));
  if (!opts->SHA.empty()) cli::Info(fmt::format("SHA:      {}", opts->SHA));
  auto body = account::buildEventBody(*opts);
  if (!body) return fail(body.error());
  auto answer = account::publishEvent(*opts, *body);
  if (!answer) return fail(answer.error());
  cli::Success("Event published");
  cli::Print(*answer + "\n");
  return {};
}

}  // namespace brisko
