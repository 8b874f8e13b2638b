// A Jenkins job's inline pipeline, imported from the server: the job's config.xml is
// fetched through the remote API, the pipeline script stored in it is read with a small
// parser of declarative Jenkinsfiles, and an import record is written in a YAML layout of
// its own (version, name, stack, env, stages with run lists, hooks). The pipeline reader
// ignores the keys it does not know, so the record loads as stages that carry their names
// only.
//
// The parser does not read through the converter's Groovy reader (migrate/groovy_text.h)
// on purpose: the record is fixed output, and this parser reads by pattern where that
// reader reads the language (it removes whole-line "//" comments and "/* */" anywhere,
// inside strings too, and keeps trailing comments), so the same script would give other
// records.
#pragma once

#include <chrono>
#include <cstddef>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "base/context_fwd.h"
#include "base/error.h"

namespace brisko::importers {

struct jenkinsStage {
  std::string Name;
  std::vector<std::string> Steps;  // shell commands in order
};

struct jenkinsPipeline {
  std::string Name = "jenkins-import";
  std::string Stack = "unknown";  // "java-maven", "java-gradle", "node", "python" or "unknown"
  std::map<std::string, std::string> Env;
  std::vector<jenkinsStage> Stages;
  std::vector<std::string> OnFailure;  // sh steps of post { failure { } }
  std::vector<std::string> OnSuccess;  // sh steps of post { success { } }
  std::vector<std::string> Warnings;
};

// The config.xml address of a job: the base without trailing "/" and without any
// user:password part, "/job/", the job with its "/" kept (so "folder/job/sub" names a
// nested job) and each segment between them percent-encoded, then "/config.xml". An
// empty, "." or ".." segment, or a base that is not an http or https URL, is an error.
Result<std::string> jenkinsConfigURL(std::string_view baseURL, std::string_view job);

// The base URL as it may be shown: without its user:password part.
std::string displayURL(std::string_view baseURL);

// True when credentials sent to this base cross the network in clear text: http to a
// host that is not the loopback interface.
bool sendsCredentialsInClear(std::string_view baseURL);

struct jenkinsFetchOptions {
  std::chrono::milliseconds timeout{30000};  // BRISKO_JENKINS_TIMEOUT
  std::size_t maxBody = std::size_t{10} << 20;
};
jenkinsFetchOptions defaultJenkinsFetchOptions();

// GET of the job's config.xml with basic authentication and "Accept: application/xml".
// A status of 400 or more is "jenkins returned <status>: <first 200 bytes of the body>…",
// with the token and password masked and control characters escaped. Redirects from
// https may not go to http.
Result<std::string> fetchJenkinsConfigXML(const ContextPtr& ctx, std::string_view baseURL, std::string_view job,
                                          std::string_view user, std::string_view token,
                                          const jenkinsFetchOptions& options);

// The text between the first "<script>" and the next "</script>", entities decoded; ""
// when there is none.
std::string extractJenkinsfileScript(std::string_view configXML);
// &lt; &gt; &quot; &apos; &amp; in one left-to-right pass; numeric references stay.
std::string decodeXMLEntities(std::string_view text);

jenkinsPipeline parseJenkinsfile(std::string_view script);
std::string detectJenkinsStack(const std::vector<jenkinsStage>& stages);

// The first 200 bytes (less when that would split a character) and "…" when the text is
// longer.
std::string truncateStr(std::string_view text, std::size_t limit = 200);

// '' for the empty text, plain for names and commands of letters, digits and _./:@=+-
// that read back as the same text, a double-quoted scalar with escapes otherwise.
std::string yamlQuote(std::string_view value);

std::string renderBriskoYAML(const jenkinsPipeline& p);

}  // namespace brisko::importers
