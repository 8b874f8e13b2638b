// Artifacts and events handed to the vendor's API by pipelines that run unattended: a
// file uploaded with its SHA-256 digest, and a named event with a JSON payload.
//
// Both requests go to BRISKO_API_URL (the vendor API by default) with a bearer token.
// The saved login token is sent only to the vendor API's own origin, and neither request
// follows a redirect, so no token reaches a host the user did not name for it.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.h"

namespace brisko::account {

// The settings of one upload.
struct artifactPutOpts {
  std::string Path;  // the file, as given
  std::string Name;  // logical artifact name
  std::string Version = "latest";
  std::string ProjectID;
  std::string APIURL;  // base address
  std::string Token;   // bearer token
};

// The settings of one event.
struct publishEventOpts {
  std::string Name;
  std::string Payload = "{}";  // JSON text, after the "@file" rule
  std::string SHA;             // producing commit; may be empty
  std::string ProjectID;
  std::string APIURL;
  std::string Token;
};

inline constexpr std::string_view kMissingApiToken = "BRISKO_API_TOKEN not set — run `brisko login` first";

// The variable's value, or dflt when it is empty or unset.
std::string envOr(std::string_view name, std::string_view dflt);

// BRISKO_API_URL, else the vendor API's address.
std::string artifactApiURL();

// The bearer token for requests to apiURL: BRISKO_API_TOKEN, else the saved login token
// when apiURL has the vendor API's origin (scheme, host and port), else kMissingApiToken.
Result<std::string> apiToken(const std::string& apiURL);

// "/api/artifacts/projects/<project>/<name>/<version>" with each value percent-encoded
// as one path segment. A value that is empty, "." or ".." would change which address the
// token is sent to, and is refused.
Result<std::string> artifactPath(const artifactPutOpts& opts);

// Lower-case hex SHA-256 of the file, streamed, and its size from the file's metadata.
struct ArtifactDigest {
  std::string hex;
  int64_t size = 0;
};
Result<ArtifactDigest> computeSHA256(const std::string& path);

// PUTs the file, streamed without a declared length, to the artifact address and returns
// that address. Bounded by a connect time-out and a stall time-out, never by a limit on
// the whole upload. A status of 300 or more is "artifact upload: HTTP <status>: <body>".
Result<std::string> uploadArtifact(const artifactPutOpts& opts, const std::string& digest);

// A payload "@<path>" is the file's content ("read payload <path>: ..."); any other text
// is the payload itself.
Result<std::string> resolvePayload(const std::string& payload);

// {"name","payload","project_id"[,"sha"]} with the payload parsed: keys sorted, numbers
// as doubles in their shortest form, "<" ">" "&" escaped. Invalid JSON gives
// "--payload is not valid JSON: <reason>".
Result<std::string> buildEventBody(const publishEventOpts& opts);

// POSTs the body to <APIURL>/api/events/publish; returns the answer's body, trimmed. A
// status of 300 or more is "publish-event: HTTP <status>: <body>".
Result<std::string> publishEvent(const publishEventOpts& opts, const std::string& body);

// BRISKO_ARTIFACT_STALL_TIMEOUT (60s): how long an upload may go without moving a byte,
// and how long it may take to connect.
std::chrono::milliseconds artifactStallTimeout();
// BRISKO_PUBLISH_TIMEOUT (30s): the whole event request.
std::chrono::milliseconds publishTimeout();

}  // namespace brisko::account
