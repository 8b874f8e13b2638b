// Upload of the dependency graph to the vendor's API, which uses it for impact
// ("blast radius") analysis and test selection.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "base/error.h"
#include "intel/codeintel.h"

namespace brisko::intel {

// True for "owner/repo" where both parts are [A-Za-z0-9._-]+ and neither is "." or "..":
// the slug goes into a request path that carries the login token, so it must not be
// able to reach another path of the API.
bool validRepoSlug(std::string_view repo);

// The JSON body {"graph": {...}} with the paths in sorted order.
std::string graphBody(const DepGraph& graph);

// POSTs the graph to <vendor API>/api/impact/graph/<owner>/<repo> with the token as a
// bearer token; BRISKO_UPLOAD_TIMEOUT (default 30s) bounds the whole request. Status 200
// is success, any other is "api returned <status>". Redirects are followed only within
// the API's origin; one elsewhere is the error "redirected to <origin>, another server:
// nothing was sent there".
Status uploadGraph(const std::string& repo, const DepGraph& graph, const std::string& token);
Status uploadGraphTo(const std::string& apiBase, const std::string& repo, const DepGraph& graph,
                     const std::string& token, std::chrono::milliseconds timeout);

}  // namespace brisko::intel
