/*
 * Lists the command-line programs whose invocations can reach a system outside the machine, and
 * gives each match a reason phrase. Each OutsideSystemRow names a program, how it is matched (an
 * OutsideMatch kind), the operation words or patterns it looks for, a reason phrase, and the
 * program's options that take a separate value. Some rows add extra lists: flags that must appear,
 * flags that cancel the match, request methods, release tracks, or environment variables. One
 * program often has several rows with different reasons. The lists and rows sit in an anonymous
 * namespace. outsideSystemRows and outsidePackagePrograms are the only way other files reach them,
 * and each returns a span over a constexpr array of static storage duration, so the span stays
 * valid for the life of the program.
 */
#include "migrate/outside_systems.h"

#include <array>
#include <cstddef>
#include <iterator>

#include "migrate/shell_words.h"

namespace brisko::migrate {

// The table's lists have a namespace of their own: in a unity batch they sit beside the
// other tables' lists of the same programs.
namespace outside_rows {
namespace {

using enum OutsideMatch;

// Reason phrases. Each reads as the end of a sentence whose subject is the matched command, for
// example "helm upgrade" changes a Kubernetes cluster. One phrase is shared by every row with that
// effect: the kubectl, helm, oc, flux, helmfile and skaffold operation rows all use this one.
constexpr std::string_view kCluster = "changes a Kubernetes cluster";
// Used by the container push rows of docker, podman, nerdctl and docker-compose, and by the
// skopeo, crane, buildah and oras rows. Also used by the build rows that need --push, because such
// a build ends by pushing its image.
constexpr std::string_view kRegistryPush = "pushes an image to a registry";
// Only the docker stack removal row uses this, so a stack teardown reads differently from a push,
// even though both rows belong to docker.
constexpr std::string_view kStackRemoved = "removes a deployed stack";
// Shared by every login row. Each of those rows repeats its program's valued list, so a login is
// found past the same options as the program's other operations.
constexpr std::string_view kLogIn = "logs in to a remote service";
// Used by the package-feed rows (npm, pnpm, yarn, bun, twine, poetry, uv, hatch, flit, gem, cargo,
// dotnet, nuget, anaconda, changeset, lerna publish) and by the mvn, mvnw, gradle, gradlew and sbt
// publish rows.
constexpr std::string_view kPublish = "publishes a package";
// Only the gh rows use this phrase, including the gh api write row. It covers pull requests,
// issues, secrets and workflows as well as releases, which is why it names the hosting service
// rather than releases.
constexpr std::string_view kRelease = "changes the repository's hosting service";
// Shared by the git push row and the lerna version row, because lerna version ends by pushing its
// commit and tags unless --no-push is given.
constexpr std::string_view kGitPush = "pushes to a remote repository";
// Used by the operation rows of aws, gcloud, az, doctl and eksctl, and by wrangler's D1 row. It is
// kept apart from kUpload, which those same programs' copy rows use.
constexpr std::string_view kCloud = "changes cloud resources";
// Used by the copy rows of aws, gcloud, gsutil, rclone and azcopy, and by the rows for their
// remote deletes and edits.
constexpr std::string_view kUpload = "uploads to cloud storage";
// Shared by terraform, tofu, pulumi, cdk and terragrunt.
constexpr std::string_view kInfrastructure = "changes infrastructure";
// A bare verb, so the sentence reads "vercel deploys". The Always rows of vercel and surge also
// use it, because a bare invocation of either deploys.
constexpr std::string_view kDeploy = "deploys";
// Only heroku's app-changing row uses this. It separates config, scaling and add-on changes from
// heroku's deploy row, which uses kDeploy.
constexpr std::string_view kHostedApp = "changes a hosted app";
// Shared by the curl and wget rows.
constexpr std::string_view kRequest = "sends a request that writes to a remote server";
// Used by the ssh and sftp rows, which are matched on having a host operand.
constexpr std::string_view kRemoteShell = "connects to a remote host";
// Used by the scp and rsync rows, which are matched as copies to a remote side.
constexpr std::string_view kCopyToHost = "copies files to a remote host";
// Used by the coverage and analysis uploaders, and by the mvn and gradle sonar rows. A sonar task
// on those build tools gives this reason rather than kPublish.
constexpr std::string_view kResults = "uploads results to a coverage or analysis service";
// Only the danger row uses this.
constexpr std::string_view kReview = "reviews a pull request on its hosting service";
// Used by the semantic-release and goreleaser Always rows. It differs from kPublish because these
// tools tag and release as well as upload.
constexpr std::string_view kReleaseTool = "publishes a release";
// Only the make, npm, pnpm, yarn, bun, lerna, just and task rows use this. They go by a target or
// script name alone, so the phrase says "may" and gives the name as its ground.
constexpr std::string_view kNamedTarget = "may reach an outside system (its target's name suggests it)";
// Only the two ansible rows use this.
constexpr std::string_view kRemoteHosts = "changes remote hosts";
// Used by the docker and docker-compose RemoteHost rows. Those rows list no operations, so they
// depend on a host flag or variable, not on a subcommand.
constexpr std::string_view kRemoteDocker = "works on a remote Docker host";
// Only the jf and jfrog operation rows use this.
constexpr std::string_view kArtifacts = "uploads to an artifact repository";

// ---- each program's options that take a separate value (from its own documentation) ----

constexpr std::string_view kKubectlValued[] = {
    "-n",          "--namespace", "--context",  "--kubeconfig", "--cluster", "--user", "-s", "--server", "-l",
    "--selector",  "--as",        "--as-group", "--as-uid",     "--cache-dir", "--certificate-authority",
    "--client-certificate", "--client-key", "--log-flush-frequency", "--password", "--profile",
    "--profile-output", "--request-timeout", "--tls-server-name", "--token", "--username", "-v", "--v",
    "--vmodule",   "-f",          "--filename", "-k",           "--kustomize", "-o", "--output", "-c",
    "--container", "-p",          "--patch"};
// A valued option's next word is its value and not an operand. In "helm -n prod upgrade app
// ./chart", prod belongs to -n, so upgrade is the word that meets kHelmOps. Lists are per program
// because one spelling can mean different things: -p takes a patch in kKubectlValued, a proxy in
// kGemValued and a project in kHatchValued.
constexpr std::string_view kHelmValued[] = {
    "-n", "--namespace", "--kube-context", "--kubeconfig", "--burst-limit", "--kube-apiserver", "--kube-as-group",
    "--kube-as-user", "--kube-ca-file", "--kube-tls-server-name", "--kube-token", "--qps", "--registry-config",
    "--repository-cache", "--repository-config", "--content-cache", "--color", "--colour", "-f", "--values",
    "--set", "--set-string", "--set-file", "--set-json", "--version", "--timeout", "--repo", "-o", "--output",
    "--post-renderer"};
// npm's configuration keys that are not flags, and their one-letter forms.
constexpr std::string_view kNpmValued[] = {
    "-C", "-w", "-c", "-m", "-L", "--reg", "--_auth", "--access", "--allow-directory", "--allow-file",
    "--allow-git", "--allow-remote", "--allow-scripts", "--audit-level", "--auth-type", "--before", "--ca",
    "--cache", "--cafile", "--call", "--cidr", "--cpu", "--depth", "--diff", "--diff-dst-prefix",
    "--diff-src-prefix", "--diff-unified", "--editor", "--expect-result-count", "--expires", "--fetch-retries",
    "--fetch-retry-factor", "--fetch-retry-maxtimeout", "--fetch-retry-mintimeout", "--fetch-timeout", "--git",
    "--globalconfig", "--heading", "--https-proxy", "--include", "--init-author-email", "--init-author-name",
    "--init-author-url", "--init-license", "--init-module", "--init-type", "--init-version", "--install-strategy",
    "--libc", "--local-address", "--location", "--lockfile-version", "--loglevel", "--logs-dir", "--logs-max",
    "--maxsockets", "--message", "--min-release-age", "--min-release-age-exclude", "--name", "--node-gyp",
    "--node-options", "--noproxy", "--omit", "--orgs", "--orgs-permission", "--os", "--otp", "--pack-destination",
    "--package", "--packages", "--packages-and-scopes-permission", "--password", "--prefix", "--preid",
    "--provenance-file", "--proxy", "--registry", "--replace-registry-host", "--save-prefix", "--sbom-format",
    "--sbom-type", "--scope", "--scopes", "--script-shell", "--searchexclude", "--searchlimit", "--searchopts",
    "--searchstaleness", "--shell", "--tag", "--tag-version-prefix", "--token-description", "--umask",
    "--user-agent", "--userconfig", "--viewer", "--which", "--workspace", "--also", "--cache-max", "--cache-min",
    "--cert", "--key", "--only"};
// pnpm's -w is --workspace-root, a flag.
constexpr std::string_view kPnpmValued[] = {
    "-C", "--dir", "-F", "--filter", "--filter-prod", "--test-pattern", "--changed-files-ignore-pattern",
    "--reporter", "--loglevel", "--workspace-concurrency", "--resume-from", "--store-dir", "--virtual-store-dir",
    "--global-dir", "--modules-dir", "--lockfile-dir", "--tag", "--access", "--otp", "--publish-branch",
    "--registry"};
// Shared by yarn's operation, login, RunsTarget and NamedScript rows. The result is that "yarn
// --cwd web publish" still reaches publish past --cwd's value.
constexpr std::string_view kYarnValued[] = {
    "--cwd", "--use-yarnrc", "--modules-folder", "--preferred-cache-folder", "--cache-folder", "--global-folder",
    "--link-folder", "--mutex", "--proxy", "--https-proxy", "--registry", "--network-concurrency",
    "--network-timeout", "--otp", "--tag", "--access", "--new-version", "--message", "--from", "--include",
    "--exclude", "-j", "--jobs"};
constexpr std::string_view kBunValued[] = {
    "--cwd", "-r", "--preload", "-c", "--config", "--env-file", "-F", "--filter", "--tsconfig-override", "-d",
    "--define", "-l", "--loader", "--conditions", "--main-fields", "--shell", "--elide-lines", "--tag",
    "--access", "--otp", "--registry", "--auth-type", "--gzip-level"};
constexpr std::string_view kTwineValued[] = {
    "-r", "--repository", "--repository-url", "-u", "--username", "-p", "--password", "--client-cert", "--cert",
    "-c", "--comment", "-i", "--identity", "--sign-with", "--config-file"};
// Both short and long spellings appear, because either may stand in a script, for example -C and
// --directory.
constexpr std::string_view kPoetryValued[] = {"-C", "--directory", "-P", "--project", "-r", "--repository",
                                              "-u", "--username", "-p", "--password", "--cert", "--client-cert",
                                              "--dist-dir"};
// uv publish's credentials and index options take values. "uv publish --token X" must not take X
// as an operand.
constexpr std::string_view kUvValued[] = {
    "--directory", "--project", "--cache-dir", "--config-file", "--color", "--publish-url", "--token", "-u",
    "--username", "-p", "--password", "--index", "--trusted-publishing", "--keyring-provider", "--check-url",
    "--python", "--allow-insecure-host"};
constexpr std::string_view kHatchValued[] = {"-e", "--env", "-p", "--project", "--data-dir", "--cache-dir",
                                             "--config", "-r", "--repo", "-u", "--user", "-a", "--auth",
                                             "--ca-cert", "--client-cert", "--client-key", "-o", "--option"};
constexpr std::string_view kFlitValued[] = {"-f", "--ini-file", "--repository", "--pypirc"};
// Here -v is gem's --version and -p its --http-proxy; the gem push row and the gem signin row both
// skip them.
constexpr std::string_view kGemValued[] = {"--config-file", "-C", "--host", "-k", "--key", "--otp", "-v",
                                           "--version", "-p", "--http-proxy", "-a", "--add", "-r", "--remove",
                                           "--platform"};
// The cargo publish row and the cargo login row use this list. --vers and --version both take the
// crate version that yank names.
constexpr std::string_view kCargoValued[] = {
    "--explain", "--color", "-C", "--config", "-Z", "--manifest-path", "--index", "--registry", "--token", "-p",
    "--package", "--exclude", "-F", "--features", "-j", "--jobs", "--target", "--target-dir", "--vers",
    "--version"};
// Shared by the three gh rows. -f, -F and --input appear here as value-taking options and also in
// kGhApiFields, where they mark a request with a body.
constexpr std::string_view kGhValued[] = {
    "-R", "--repo", "--hostname", "-X", "--method", "-f", "--raw-field", "-F", "--field", "-H", "--header",
    "--input", "-q", "--jq", "-t", "--template", "--cache", "-p", "--preview", "-b", "--body", "-B", "--base",
    "--title", "-n", "--notes", "--notes-file", "--target", "-l", "--label", "-a", "--assignee", "-m",
    "--milestone", "-r", "--reviewer", "--head"};
// git's own options, then its push's.
constexpr auto kGitValued = [] {
  // These are git push's options that take a value. They are appended after git's global ones, so
  // "git -C repo push -o ci.skip origin" is read past both repo and ci.skip.
  constexpr std::string_view kPushValued[] = {"-o", "--push-option", "--repo", "--receive-pack", "--exec"};
  // Sized as the sum of the two lists. With N global options the array holds N + 5 entries.
  // Value-initialising it lets the lambda run in a constant expression before every slot is
  // written.
  std::array<std::string_view, std::size(kGitValuedOptions) + std::size(kPushValued)> out{};
  // k counts filled slots, rising from 0 to N + 5. Both loops together write exactly that many
  // entries, so no slot stays empty.
  std::size_t k = 0;
  // Global options come first, then push's, in the order they are listed.
  for (std::string_view option : kGitValuedOptions) out[k++] = option;
  for (std::string_view option : kPushValued) out[k++] = option;
  // The lambda is called at once, so kGitValued is a constexpr std::array. It turns into a span
  // for the git row just as the plain arrays do.
  return out;
}();
// aws's global options, and those of its s3 transfers.
constexpr std::string_view kAwsValued[] = {
    "--region", "--profile", "--output", "--endpoint-url", "--query", "--color", "--ca-bundle",
    "--cli-read-timeout", "--cli-connect-timeout", "--cli-binary-format", "--cli-input-json", "--cli-input-yaml",
    "--acl", "--cache-control", "--content-disposition", "--content-encoding", "--content-language",
    "--content-type", "--exclude", "--include", "--expires", "--grants", "--metadata", "--metadata-directive",
    "--sse", "--sse-c", "--sse-c-key", "--sse-kms-key-id", "--sse-c-copy-source", "--sse-c-copy-source-key",
    "--storage-class", "--website-redirect", "--source-region", "--expected-size", "--page-size",
    "--request-payer", "--checksum-mode", "--checksum-algorithm", "--copy-props"};
// gcloud's global options. The row's tracks list handles alpha, beta and preview, so they are not
// listed here.
constexpr std::string_view kGcloudValued[] = {"--account", "--billing-project", "--configuration", "--flags-file",
                                              "--flatten", "--format", "--project", "--verbosity",
                                              "--access-token-file", "--impersonate-service-account",
                                              "--trace-token", "--region", "--zone"};
constexpr std::string_view kGsutilValued[] = {"-h", "-i", "-o", "-u"};
constexpr std::string_view kAzValued[] = {"--subscription", "-o", "--output", "--query", "-g", "--resource-group",
                                          "-n", "--name"};
// terraform spells this option with one dash. It is usually written -chdir=DIR, but the
// separate-word form is listed too.
constexpr std::string_view kTerraformValued[] = {"-chdir"};
constexpr std::string_view kPulumiValued[] = {"-C", "--cwd", "-s", "--stack", "--color", "--config-file",
                                              "--profiling", "--tracing", "--tracing-header", "-v", "--verbose",
                                              "--memprofilerate"};
constexpr std::string_view kCdkValued[] = {"-a", "--app", "-c", "--context", "-p", "--plugin", "--profile",
                                           "--proxy", "--ca-bundle-path", "-o", "--output", "-r", "--role-arn",
                                           "--toolkit-stack-name", "--build"};
// Shared by the serverless and sls rows, which differ only in program name.
constexpr std::string_view kServerlessValued[] = {"-s", "--stage", "-r", "--region", "-c", "--config",
                                                  "--aws-profile", "--org", "--app", "-f", "--function"};
// Used by all three vercel rows, including the Always row. That row needs the skip so "vercel
// --cwd app" is not read as vercel given the path app.
constexpr std::string_view kVercelValued[] = {"--cwd", "-A", "--local-config", "-Q", "--global-config", "-t",
                                              "--token", "-S", "--scope", "--team", "-b", "--build-env", "-e",
                                              "--env", "-m", "--meta", "--regions", "--archive", "--target"};
constexpr std::string_view kNetlifyValued[] = {"--auth", "--filter", "-d", "--dir", "-f", "--functions", "-m",
                                               "--message", "-a", "--alias", "-s", "--site", "--context", "--cwd"};
// Shared by the fly and flyctl rows, so both names parse the same options.
constexpr std::string_view kFlyValued[] = {"-a", "--app", "-c", "--config", "-t", "--access-token", "-o", "--org",
                                           "-r", "--region"};
constexpr std::string_view kWranglerValued[] = {"-c", "--config", "-e", "--env", "--env-file", "--cwd"};
constexpr std::string_view kFirebaseValued[] = {"-P", "--project", "--account", "--token", "-c", "--config",
                                                "--only", "--except", "-m", "--message"};
constexpr std::string_view kSurgeValued[] = {"-d", "--domain", "-p", "--project", "-e", "--endpoint"};
constexpr std::string_view kHerokuValued[] = {"-a", "--app", "-r", "--remote"};
// curl's options that take a separate value. "--expand-*" is a pattern entry that covers curl's
// family of expanding variants with one line.
constexpr std::string_view kCurlValued[] = {
    "--abstract-unix-socket", "--alt-svc", "--aws-sigv4", "--cacert", "--capath", "-E", "--cert", "--cert-type",
    "--ciphers", "-K", "--config", "--connect-timeout", "--connect-to", "-C", "--continue-at", "-b", "--cookie",
    "-c", "--cookie-jar", "--create-file-mode", "--crlfile", "--curves", "-d", "--data", "--data-ascii",
    "--data-binary", "--data-raw", "--data-urlencode", "--delegation", "--dns-interface", "--dns-ipv4-addr",
    "--dns-ipv6-addr", "--dns-servers", "--doh-url", "-D", "--dump-header", "--ech", "--egd-file", "--engine",
    "--etag-compare", "--etag-save", "--expand-*", "--expect100-timeout", "-F", "--form", "--form-string",
    "--ftp-account", "--ftp-alternative-to-user", "--ftp-method", "-P", "--ftp-port", "--ftp-ssl-ccc-mode",
    "--happy-eyeballs-timeout-ms", "-H", "--header", "--hostpubmd5", "--hostpubsha256", "--hsts", "--interface",
    "--ip-tos", "--json", "--keepalive-cnt", "--keepalive-time", "--key", "--key-type", "--knownhosts", "--krb",
    "--libcurl", "--limit-rate", "--local-port", "--login-options", "--mail-auth", "--mail-from", "--mail-rcpt",
    "--max-filesize", "--max-redirs", "-m", "--max-time", "--netrc-file", "--noproxy", "--oauth2-bearer", "-o",
    "--output", "--output-dir", "--parallel-max", "--pass", "--pinnedpubkey", "--preproxy", "--proto",
    "--proto-default", "--proto-redir", "-x", "--proxy", "--proxy-cacert", "--proxy-capath", "--proxy-cert",
    "--proxy-cert-type", "--proxy-ciphers", "--proxy-crlfile", "--proxy-header", "--proxy-key",
    "--proxy-key-type", "--proxy-pass", "--proxy-pinnedpubkey", "--proxy-service-name", "--proxy-tls13-ciphers",
    "--proxy-tlsauthtype", "--proxy-tlspassword", "--proxy-tlsuser", "-U", "--proxy-user", "--proxy1.0",
    "--pubkey", "-Q", "--quote", "--random-file", "-r", "--range", "--rate", "-e", "--referer", "-X",
    "--request", "--request-target", "--resolve", "--retry", "--retry-delay", "--retry-max-time",
    "--sasl-authzid", "--service-name", "--sigalgs", "--socks4", "--socks4a", "--socks5", "--socks5-gssapi-service",
    "--socks5-hostname", "-Y", "--speed-limit", "-y", "--speed-time", "--ssl-sessions", "--stderr", "-t",
    "--telnet-option", "--tftp-blksize", "-z", "--time-cond", "--tls-max", "--tls13-ciphers", "--tlsauthtype",
    "--tlspassword", "--tlsuser", "--trace", "--trace-ascii", "--trace-config", "--unix-socket", "-T",
    "--upload-file", "--upload-flags", "--url", "--url-query", "-u", "--user", "-A", "--user-agent",
    "--variable", "--vlan-priority", "-w", "--write-out"};
// wget's short forms are listed one letter each. In "wget -O out.html url", out.html is the value
// of -O and not a second operand.
constexpr std::string_view kWgetValued[] = {
    "-e", "-o", "-a", "-i", "-B", "-t", "-O", "-T", "-w", "-Q", "-P", "-U", "-l", "-A", "-R", "-D", "-I", "-X",
    "--accept", "--accept-regex", "--append-output", "--backups", "--base", "--bind-address",
    "--bind-dns-address", "--body-data", "--body-file", "--ca-certificate", "--ca-directory", "--certificate",
    "--certificate-type", "--ciphers", "--compression", "--config", "--connect-timeout", "--crl-file",
    "--cut-dirs", "--default-page", "--directory-prefix", "--dns-servers", "--dns-timeout", "--domains",
    "--exclude-directories", "--exclude-domains", "--execute", "--follow-tags", "--ftp-password", "--ftp-user",
    "--header", "--hsts-file", "--http-password", "--http-user", "--ignore-tags", "--include-directories",
    "--input-file", "--level", "--limit-rate", "--load-cookies", "--local-encoding", "--max-redirect",
    "--method", "--output-document", "--output-file", "--password", "--pinnedpubkey", "--post-data",
    "--post-file", "--prefer-family", "--private-key", "--private-key-type", "--progress", "--proxy-password",
    "--proxy-user", "--quota", "--read-timeout", "--referer", "--regex-type", "--reject", "--reject-regex",
    "--rejected-log", "--remote-encoding", "--report-speed", "--restrict-file-names", "--retry-on-http-error",
    "--save-cookies", "--secure-protocol", "--start-pos", "--timeout", "--tries", "--use-askpass", "--user",
    "--user-agent", "--wait", "--waitretry", "--warc-dedup", "--warc-file", "--warc-header", "--warc-max-size",
    "--warc-tempdir"};
// ssh has only one-letter options. In "ssh -p 2222 -i key deploy@host", 2222 and key are values,
// so deploy@host is the operand that the HasOperand row needs.
constexpr std::string_view kSshValued[] = {"-B", "-b", "-c", "-D", "-E", "-e", "-F", "-I", "-i", "-J", "-L",
                                           "-l", "-m", "-O", "-o", "-p", "-P", "-Q", "-R", "-S", "-W", "-w"};
// scp's value-taking letters. -P here is the port, unlike ssh's -p.
constexpr std::string_view kScpValued[] = {"-c", "-D", "-F", "-i", "-J", "-l", "-o", "-P", "-S", "-X"};
constexpr std::string_view kSftpValued[] = {"-B", "-b", "-c", "-D", "-F", "-i", "-J", "-l", "-o", "-P", "-R", "-S",
                                            "-s", "-X"};
// In "rsync -e ssh -a dist/ host:/srv", ssh is -e's value. It must be skipped so the operands read
// as dist/ and host:/srv.
constexpr std::string_view kRsyncValued[] = {
    "-e", "--rsh", "--rsync-path", "-B", "--block-size", "-T", "--temp-dir", "-f", "--filter", "-M",
    "--remote-option", "-@", "--modify-window", "--info", "--debug", "--stderr", "--backup-dir", "--suffix",
    "--max-delete", "--max-size", "--min-size", "--max-alloc", "--partial-dir", "--compare-dest", "--copy-dest",
    "--link-dest", "--compress-choice", "--zc", "--compress-level", "--zl", "--skip-compress",
    "--checksum-choice", "--cc", "--exclude", "--exclude-from", "--include", "--include-from", "--files-from",
    "--address", "--port", "--sockopts", "--out-format", "--log-file", "--log-file-format", "--password-file",
    "--early-input", "--bwlimit", "--stop-after", "--stop-at", "--write-batch", "--only-write-batch",
    "--read-batch", "--protocol", "--iconv", "--chmod", "--usermap", "--groupmap", "--chown", "--timeout",
    "--contimeout", "--outbuf", "--config", "--dparam", "--checksum-seed"};
// In "make -C build deploy", build belongs to -C and deploy is the target whose name the make row
// judges.
constexpr std::string_view kMakeValued[] = {"-C", "--directory", "-E", "--eval", "-f", "--file", "--makefile",
                                            "-I", "--include-dir", "-o", "--old-file", "--assume-old", "-W",
                                            "--what-if", "--new-file", "--assume-new"};
// Shared by lerna's publish, version and run rows.
constexpr std::string_view kLernaValued[] = {
    "--loglevel", "--concurrency", "--scope", "--ignore", "--since", "--dist-tag", "--registry", "--otp",
    "--preid", "--pre-dist-tag", "--tag-version-prefix", "--git-head", "--contents", "-m", "--message",
    "--npm-client", "--git-remote", "--max-buffer", "--legacy-auth", "--create-release", "--changelog-preset",
    "--ignore-changes"};
constexpr std::string_view kChangesetValued[] = {"--otp", "--tag", "--since", "--cwd"};
constexpr std::string_view kDangerValued[] = {"-d", "--dangerfile", "-i", "--id", "-b", "--base", "--head",
                                              "-p", "--process"};
// goreleaser's options with values, so "goreleaser -f .goreleaser.yml" is not mistaken for a
// command word and is judged by the Always row.
constexpr std::string_view kGoreleaserValued[] = {
    "-f", "--config", "-p", "--parallelism", "--timeout", "--release-notes", "--release-notes-tmpl",
    "--release-header", "--release-header-tmpl", "--release-footer", "--release-footer-tmpl", "--skip", "--id",
    "-k", "--key", "-d", "--dist", "-o", "--output"};
// Lets the coveralls Always row see past "-r TOKEN" to a first operand, which may be one of
// kCoverallsLocalOps.
constexpr std::string_view kCoverallsValued[] = {"-r", "--repo-token", "--service", "--base-dir", "--output",
                                                 "--rcfile", "-f", "--file", "--format", "--parallel-build-number",
                                                 "--job-flag", "--build-url"};

// Maven's value-taking options, including two-letter single-dash forms such as -pl and -rf. In
// "mvn -P release -pl core deploy", release and core are values and deploy is a goal.
constexpr std::string_view kMvnValued[] = {"-f", "--file", "-s", "--settings", "-gs", "--global-settings", "-t",
                                           "--toolchains", "-gt", "--global-toolchains", "-P", "--activate-profiles",
                                           "-pl", "--projects", "-rf", "--resume-from", "-T", "--threads", "-l",
                                           "--log-file", "-b", "--builder", "-D", "--define", "-amd"};
// In "gradle -x test publish", test is -x's value, so it is not taken as a task.
constexpr std::string_view kGradleValued[] = {"-x", "--exclude-task", "-p", "--project-dir", "-c", "--settings-file",
                                              "-b", "--build-file", "-g", "--gradle-user-home", "-I", "--init-script",
                                              "-D", "--system-prop", "-P", "--project-prop", "--max-workers",
                                              "--priority", "--console", "--warning-mode", "-M",
                                              "--write-verification-metadata", "--include-build", "--project-cache-dir"};
// sbt launcher options. The commands themselves are judged by kSbtCommands.
constexpr std::string_view kSbtValued[] = {"--java-home", "--sbt-dir", "--sbt-boot", "--ivy", "--sbt-version",
                                           "--mem", "--jvm-debug", "--sbt-jar", "--java-opts", "--jvm-opts"};
constexpr std::string_view kDotnetValued[] = {"-k", "--api-key", "-s", "--source", "-ss", "--symbol-source",
                                              "-sk", "--symbol-api-key", "-t", "--timeout", "-v", "--verbosity"};
// nuget.exe spells its options in capitalised single-dash form, with -k and -s as their short
// forms.
constexpr std::string_view kNugetValued[] = {"-ApiKey", "-Source", "-SymbolSource", "-SymbolApiKey", "-Timeout",
                                             "-ConfigFile", "-Verbosity", "-k", "-s"};
// skopeo's global and copy options that take values. --src and --dest take transport names here,
// not image references.
constexpr std::string_view kSkopeoValued[] = {"--authfile", "--creds", "--src-creds", "--dest-creds", "--cert-dir",
                                              "--src-cert-dir", "--dest-cert-dir", "--override-arch", "--override-os",
                                              "--override-variant", "--registries-conf", "--tmpdir", "--policy",
                                              "--command-timeout", "-f", "--format", "--sign-by", "--src", "--dest",
                                              "--retry-times", "--sign-passphrase-file", "--src-registry-token",
                                              "--dest-registry-token"};
constexpr std::string_view kCraneValued[] = {"--platform", "-t", "--tag", "-f", "--filename", "--image", "--annotation",
                                             "--label", "--env", "--entrypoint", "--cmd", "-a", "--append", "-b",
                                             "--base", "-o", "--output", "--new_tag", "--rebased", "--old_base",
                                             "--new_base", "-u", "--username", "-p", "--password"};
// buildah's push options, plus its global storage options that can stand before push.
constexpr std::string_view kBuildahValued[] = {"--authfile", "--creds", "--cert-dir", "--digestfile", "-f",
                                               "--format", "--sign-by", "--retry", "--retry-delay", "--root",
                                               "--runroot", "--storage-driver", "--storage-opt", "--registries-conf",
                                               "--log-level"};
// oras's options that take values, so "oras push -u user reg/img:tag file" reads push as the
// operation.
constexpr std::string_view kOrasValued[] = {"-u", "--username", "-p", "--password", "--registry-config",
                                            "--artifact-type", "-a", "--annotation", "--annotation-file",
                                            "--config", "--export-manifest", "--concurrency", "--image-spec",
                                            "--resolve", "--ca-file", "--cert-file", "--key-file", "--oci-layout-path",
                                            "--subject", "--platform", "--distribution-spec", "-t", "--to", "--from"};
// Global and app-command options of argocd that take a value.
constexpr std::string_view kArgocdValued[] = {"--server", "--auth-token", "--config", "--context",
                                              "--grpc-web-root-path", "--header", "-H", "--http-retry-max",
                                              "--kube-context", "--logformat", "--loglevel", "--port-forward-namespace",
                                              "--redis-haproxy-name", "--redis-name", "--repo-server-name",
                                              "--server-name", "--client-crt", "--client-crt-key", "-o", "--output",
                                              "--revision", "--resource", "--label", "-l", "--timeout", "--retry-limit",
                                              "-p", "--parameter", "--values", "--helm-set", "--project", "--repo",
                                              "--path", "--dest-server", "--dest-namespace", "--sync-policy",
                                              "--strategy", "--prune-propagation-policy"};
constexpr std::string_view kFluxValued[] = {"-n", "--namespace", "--context", "--kubeconfig", "--timeout",
                                            "--cache-dir", "--kube-api-burst", "--kube-api-qps", "--source", "--path",
                                            "--owner", "--repository", "--branch", "--url", "--interval"};
// helmfile options. "-e" takes the environment name before apply or sync.
constexpr std::string_view kHelmfileValued[] = {"-f", "--file", "-e", "--environment", "-n", "--namespace",
                                                "--kube-context", "-l", "--selector", "--state-values-set",
                                                "--state-values-file", "-b", "--helm-binary", "-c", "--chart",
                                                "--log-level", "--args", "--set", "--values", "--concurrency"};
constexpr std::string_view kSkaffoldValued[] = {"-f", "--filename", "-p", "--profile", "-m", "--module", "-n",
                                                "--namespace", "--kube-context", "--kubeconfig", "-d",
                                                "--default-repo", "-t", "--tag", "-l", "--label", "--cache-file",
                                                "--build-artifacts", "-a", "--digest-source", "--status-check",
                                                "--port-forward", "-v", "--verbosity", "--mute-logs"};
// Shared by ansible-playbook and ansible. -a and -m take ad-hoc module arguments, and -i takes the
// inventory that the rows' flags list looks for.
constexpr std::string_view kAnsibleValued[] = {"-i", "--inventory", "--inventory-file", "-e", "--extra-vars", "-u",
                                               "--user", "-c", "--connection", "-l", "--limit", "-t", "--tags",
                                               "--skip-tags", "-f", "--forks", "--private-key", "--key-file", "-M",
                                               "--module-path", "--vault-password-file", "--vault-id", "-T",
                                               "--timeout", "--ssh-common-args", "--ssh-extra-args", "--sftp-extra-args",
                                               "--scp-extra-args", "--start-at-task", "--become-user",
                                               "--become-method", "-m", "--module-name", "-a", "--args"};
// doctl options that take a value, such as --access-token, so the word after them is not read as a
// command group.
constexpr std::string_view kDoctlValued[] = {"-t", "--access-token", "-c", "--config", "--context", "-o", "--output",
                                             "-u", "--api-url", "--format", "--spec", "--region", "--size", "--image"};
constexpr std::string_view kEksctlValued[] = {"-f", "--config-file", "-r", "--region", "-p", "--profile", "--cluster",
                                              "-n", "--name", "-v", "--verbose", "--nodes", "--node-type",
                                              "--version", "--timeout"};
// terragrunt's older prefixed spellings are listed beside the newer ones, so scripts in either
// style parse.
constexpr std::string_view kTerragruntValued[] = {"-chdir", "--terragrunt-working-dir", "--working-dir",
                                                  "--terragrunt-config", "--config", "--terragrunt-log-level",
                                                  "--log-level", "--terragrunt-iam-role", "--iam-assume-role"};
constexpr std::string_view kRcloneValued[] = {"--config", "--transfers", "--checkers", "--include", "--exclude",
                                              "--filter", "--include-from", "--exclude-from", "--filter-from",
                                              "--files-from", "--max-age", "--min-age", "--max-size", "--min-size",
                                              "--bwlimit", "--log-file", "--log-level", "--backup-dir", "--suffix",
                                              "--user-agent", "--retries", "--low-level-retries", "--timeout",
                                              "--contimeout", "--stats", "--order-by", "--max-transfer"};
// azcopy's copy and sync options that take a separate value.
constexpr std::string_view kAzcopyValued[] = {"--include-pattern", "--exclude-pattern", "--include-path",
                                              "--exclude-path", "--blob-type", "--block-size-mb", "--cap-mbps",
                                              "--log-level", "--output-type", "--from-to", "--overwrite",
                                              "--metadata", "--content-type", "--put-md5", "--check-md5",
                                              "--trusted-microsoft-suffixes", "--list-of-files"};
// anaconda's global options, and those of its upload.
constexpr std::string_view kAnacondaValued[] = {"-t", "--token", "-s", "--site", "-u", "--user", "-l", "--label",
                                                "-c", "--channel", "-p", "--package", "-d", "--description",
                                                "--summary", "--thumbnail", "--package-type", "--version"};
// just's options with values. In "just -f ci.just release", ci.just is skipped and release is the
// recipe.
constexpr std::string_view kJustValued[] = {"-f", "--justfile", "-d", "--working-directory", "--set", "--shell",
                                            "--shell-arg", "--color", "--command-color", "--dotenv-path",
                                            "--dotenv-filename", "-E", "--chooser", "--list-heading",
                                            "--list-prefix", "--timestamp-format"};
// task options that take a value, so "task -d infra deploy" reaches deploy as the task name.
constexpr std::string_view kTaskValued[] = {"-d", "--dir", "-t", "--taskfile", "-o", "--output", "-c", "--color",
                                            "-C", "--concurrency", "-I", "--interval", "--sort",
                                            "--output-group-begin", "--output-group-end"};
// Shared by the jf and jfrog rows for both the operation and the login lists.
constexpr std::string_view kJfrogValued[] = {"--server-id", "--url", "--user", "--password", "--access-token",
                                             "--build-name", "--build-number", "--project", "--module", "--target-props",
                                             "--props", "--exclusions", "--spec", "--spec-vars", "--threads",
                                             "--retries", "--target", "--status", "--comment", "--source-repo"};

// ---- what each row names ----

// Changes to what a cluster runs; get, describe, logs, diff and the like only read.
constexpr std::string_view kKubectlOps[] = {
    "apply",           "create",         "delete",        "replace",        "patch",         "scale",
    "autoscale",       "expose",         "run",           "set",            "label",         "annotate",
    "edit",            "drain",          "cordon",        "uncordon",       "taint",         "rollout restart",
    "rollout undo",    "rollout pause",  "rollout resume", "exec",          "cp"};
// helm's cluster-changing commands. "test" is included because helm test runs the release's test
// hooks inside the cluster.
constexpr std::string_view kHelmOps[] = {"install", "upgrade", "uninstall", "delete", "rollback", "push", "test"};
// An operation can span several words, matched in order. helm registry login gets its own row so
// it carries the login reason instead of kCluster.
constexpr std::string_view kHelmLoginOps[] = {"registry login"};
// Shared by docker, podman and nerdctl. Words such as "image push" and "buildx imagetools create"
// are read in sequence after any skipped options.
constexpr std::string_view kContainerPushOps[] = {"push",          "image push",   "manifest push",
                                                  "buildx imagetools create", "compose push", "stack deploy",
                                                  "service create", "service update", "service rm",
                                                  "trust sign",    "plugin push"};
constexpr std::string_view kStackRemoveOps[] = {"stack rm", "stack remove", "stack down"};
// Used by every row whose program logs in with a plain "login" first operand: docker, podman,
// nerdctl, cargo, vercel, netlify, wrangler, firebase, anaconda, oc, skopeo, buildah, oras and
// argocd.
constexpr std::string_view kLoginOps[] = {"login"};
// Paired with kPushFlags in WithFlag rows. "docker buildx build --push ." gives kRegistryPush,
// while "docker build ." carries no --push.
constexpr std::string_view kContainerBuildOps[] = {"build", "buildx build", "buildx bake", "image build",
                                                   "builder build"};
// Shared by the docker, podman, nerdctl and skaffold build rows.
constexpr std::string_view kPushFlags[] = {"--push"};
// Shared by the npm and pnpm rows. Two-word entries such as "dist-tag add" cover registry changes
// that are not a publish.
constexpr std::string_view kNpmOps[] = {"publish",      "unpublish",   "deprecate",    "undeprecate",
                                        "dist-tag add", "dist-tag rm", "owner add",    "owner rm",
                                        "access set",   "access grant", "access revoke", "stage publish"};
// Covers both yarn publish and yarn npm publish forms. In "workspace * npm publish" the star
// stands where the workspace name is written.
constexpr std::string_view kYarnOps[] = {"publish", "npm publish", "workspaces foreach npm publish",
                                         "workspace * npm publish", "tag add", "tag remove", "owner add",
                                         "owner remove"};
// npm's adduser is its older name for login, so both carry kLogIn.
constexpr std::string_view kNpmLoginOps[] = {"login", "adduser"};
constexpr std::string_view kYarnLoginOps[] = {"login", "npm login"};
// One-word list shared by the bun, poetry, uv, hatch and flit rows, whose only registry-writing
// command is publish.
constexpr std::string_view kPublishOps[] = {"publish"};
// twine register is kept beside upload, since it also writes to the package index.
constexpr std::string_view kTwineOps[] = {"upload", "register"};
// gem's yank and owner change a published gem's state, so they share the publish reason with push.
constexpr std::string_view kGemOps[] = {"push", "yank", "owner"};
constexpr std::string_view kGemLoginOps[] = {"signin"};
// cargo's registry writers. The row pairs them with kCargoUnless, so "cargo publish -n" is set
// aside.
constexpr std::string_view kCargoOps[] = {"publish", "yank", "owner"};
// cargo publish -n is a dry run.
constexpr std::string_view kCargoUnless[] = {"-n"};
// gh subcommands that write to the hosting service. Reads such as "pr view" or "release list" are
// absent, so they match nothing.
constexpr std::string_view kGhOps[] = {
    "release create", "release upload", "release edit",   "release delete", "release delete-asset",
    "pr create",      "pr merge",       "pr close",       "pr reopen",      "pr comment",
    "pr edit",        "pr review",      "pr ready",       "issue create",   "issue close",
    "issue reopen",   "issue delete",   "issue comment",  "issue edit",     "workflow run",
    "workflow enable", "workflow disable", "run rerun",   "run cancel",     "repo create",
    "repo edit",      "repo delete",    "secret set",     "secret delete",  "variable set",
    "variable delete", "label create",  "label edit",     "label delete",   "cache delete",
    "gist create"};
// gh's two-word login command, listed separately so it carries kLogIn.
constexpr std::string_view kGhLoginOps[] = {"auth login"};
// gh api is judged by its options, not by the endpoint operand. The row lists only this word and
// relies on methods and fields.
constexpr std::string_view kGhApiOps[] = {"api"};
// gh api's method options. An explicit method such as "-X DELETE" is what the row's methods list
// looks for.
constexpr std::string_view kGhApiMethods[] = {"-X", "--method"};
// Options that add a request body. gh api sends a POST when parameters are added without a method,
// so "gh api repos/o/r/issues -f title=x" writes.
constexpr std::string_view kGhApiFields[] = {"-f", "--raw-field", "-F", "--field", "--input"};
// git commands that send objects to a remote. Fetch, pull and clone are absent, so they match
// nothing.
constexpr std::string_view kGitOps[] = {"push", "subtree push", "send-pack", "lfs push", "http-push"};
// git push -n is a dry run.
constexpr std::string_view kGitUnless[] = {"-n"};
// Explicit entries come first, then verb patterns that match any service. "aws ec2 run-instances"
// meets "* run-*", while "aws s3 ls" and "aws ec2 describe-instances" meet none.
constexpr std::string_view kAwsOps[] = {
    "s3 rm",           "s3 mb",            "s3 rb",           "s3api put-*",     "s3api delete-*",
    "cloudformation deploy", "cloudformation create-*",
    "cloudformation update-*", "cloudformation delete-*", "lambda update-*", "lambda publish-*",
    "lambda create-*", "lambda delete-*", "ecs update-service", "ecs register-task-definition",
    "deploy create-deployment", "cloudfront create-invalidation", "elasticbeanstalk create-*",
    "elasticbeanstalk update-*",
    // Any service, judged by its verb: a new service needs no row.
    "* put-*", "* create-*", "* delete-*", "* update-*", "* terminate-*", "* publish", "* publish-*", "* send-*",
    "* change-*", "* batch-delete-*", "* batch-put-*", "* batch-write-*", "* batch-update-*", "* start-*",
    "* stop-*", "* reboot-*", "* run-*", "* register-*", "* deregister-*", "* attach-*", "* detach-*",
    "* associate-*", "* disassociate-*", "* modify-*", "* tag-*", "* untag-*", "* set-*", "* add-*", "* remove-*",
    "* enable-*", "* disable-*", "* import-*", "* restore-*", "* copy-*", "* upload-*", "* authorize-*",
    "* revoke-*", "* reset-*", "* rotate-*", "* cancel-*", "* execute-*", "* deploy", "* invoke", "* invoke-*",
    "* apply-*", "* replace-*", "* purge-*", "* release-*", "* allocate-*", "* accept-*", "* reject-*",
    "* confirm-*", "* promote-*", "* increase-*", "* decrease-*", "* merge-*", "* move-*", "* write-*",
    "* submit-*", "* subscribe", "* unsubscribe", "* push", "* resume-*", "* suspend-*", "* retry-*", "* renew-*",
    "* request-*", "* signal-*", "* schedule-*", "* put", "* delete", "* create", "* update"};
// ecr get-login-password prints a registry password meant for a docker login, so it carries the
// login reason.
constexpr std::string_view kAwsLoginOps[] = {"ecr get-login-password", "ecr get-login", "sso login"};
// aws s3 transfers run in either direction, so they get a CopyToRemote row with the upload reason
// instead of an entry in kAwsOps.
constexpr std::string_view kAwsCopyOps[] = {"s3 cp", "s3 sync", "s3 mv"};
// "* deploy" and "* * deploy" catch deploys one or two groups deep, such as "gcloud run deploy"
// and "gcloud deploy releases create" style paths.
constexpr std::string_view kGcloudOps[] = {
    "app deploy",        "run deploy",        "functions deploy", "builds submit",
    "container clusters create", "container clusters delete", "compute instances create",
    "compute instances delete",  "deploy releases create", "* deploy", "* * deploy"};
// gcloud's release tracks stand before a command group without changing what it does.
constexpr std::string_view kGcloudTracks[] = {"alpha", "beta", "preview"};
constexpr std::string_view kGcloudLoginOps[] = {"auth login", "auth activate-service-account",
                                               "auth configure-docker"};
// gcloud storage transfers. Like aws s3, they sit in a CopyToRemote row.
constexpr std::string_view kGcloudCopyOps[] = {"storage cp", "storage rsync", "storage mv"};
// gsutil's transfer commands, matched as copies by the gsutil CopyToRemote row.
constexpr std::string_view kGsutilCopyOps[] = {"cp", "rsync", "mv"};
// gsutil rm deletes in cloud storage. It shares the upload reason with gsutil's copy row.
constexpr std::string_view kGsutilOps[] = {"rm"};
// "storage blob upload*" covers upload and upload-batch with one entry. The same holds for the
// delete entry.
constexpr std::string_view kAzOps[] = {
    "webapp deploy",    "webapp up",          "functionapp deploy",
    "deployment group create", "deployment sub create", "group create", "group delete",
    "storage blob upload*", "storage blob delete*", "aks create", "aks delete", "containerapp up",
    "containerapp create", "containerapp update"};
// az's own login and the container registry login.
constexpr std::string_view kAzLoginOps[] = {"login", "acr login"};
// Shared by the terraform and tofu rows. plan and validate are absent, so they read only.
constexpr std::string_view kTerraformOps[] = {"apply", "destroy", "import", "taint", "untaint", "state rm",
                                              "state mv", "state push", "force-unlock"};
// pulumi refresh is included because it writes the refreshed state back to the stack.
constexpr std::string_view kPulumiOps[] = {"up", "update", "destroy", "refresh", "import", "cancel",
                                           "stack rm", "stack init", "state delete"};
// vercel's subcommands that change a deployment, project, domain or store.
constexpr std::string_view kVercelOps[] = {"deploy", "redeploy", "promote", "rollback", "alias",
                                           "remove", "rm",       "env add", "env rm", "env update",
                                           "env remove", "domains add", "domains rm", "domains remove",
                                           "dns add", "dns rm", "dns remove", "certs issue", "certs add",
                                           "certs rm", "project add", "project rm", "project remove",
                                           "blob put", "blob del", "blob copy", "git connect",
                                           "git disconnect"};
// vercel's other commands; vercel alone, or given a path, deploys.
constexpr std::string_view kVercelLocalOps[] = {
    "build", "dev", "env", "pull", "link", "ls", "list", "inspect", "logs", "whoami", "help", "init", "git",
    "domains", "dns", "certs", "project", "projects", "teams", "switch", "telemetry", "bisect", "logout",
    "integration", "install", "target", "cache", "blob", "microfrontends", "open", "curl", "httpstat", "mcp"};
// netlify's colon-joined commands are single words here, such as "env:set".
constexpr std::string_view kNetlifyOps[] = {"deploy", "sites:create", "sites:delete", "env:set", "env:unset",
                                            "env:import", "env:clone"};
// Shared by fly and flyctl. "scale *" takes any scale subcommand, and "ips allocate-*" takes both
// allocation forms.
constexpr std::string_view kFlyOps[] = {"deploy", "launch", "secrets set", "secrets unset", "secrets import",
                                        "scale *", "apps create", "apps destroy", "apps restart", "machine run",
                                        "machine destroy", "machine update", "machine restart", "volumes create",
                                        "volumes destroy", "certs add", "certs remove", "ips allocate-*",
                                        "ips release", "ssh console", "ssh sftp", "console"};
// fly's login is two words.
constexpr std::string_view kFlyLoginOps[] = {"auth login"};
// Entries of three or four words, such as "kv key put", are matched in full.
constexpr std::string_view kWranglerOps[] = {
    "deploy", "publish", "delete", "rollback", "versions upload", "versions deploy", "triggers deploy",
    "pages deploy", "pages publish", "pages project create", "pages project delete", "pages secret put",
    "secret put", "secret delete", "secret bulk", "kv key put", "kv key delete", "kv bulk put",
    "kv bulk delete", "kv namespace create", "kv namespace delete", "r2 object put", "r2 object delete",
    "r2 bucket create", "r2 bucket delete"};
// D1 commands work on a local copy unless told --remote.
constexpr std::string_view kWranglerD1Ops[] = {"d1 execute", "d1 migrations apply"};
// Paired with the D1 row. "wrangler d1 execute db --remote" matches, but without --remote it does
// not.
constexpr std::string_view kRemoteFlags[] = {"--remote"};
// firebase's colon-joined commands that change a hosted project.
constexpr std::string_view kFirebaseOps[] = {
    "deploy", "hosting:channel:deploy", "hosting:disable", "hosting:clone", "functions:delete",
    "functions:config:set", "functions:secrets:set", "firestore:delete", "database:set", "database:update",
    "database:push", "database:remove", "appdistribution:distribute"};
// cdk's stack-changing commands. synth and diff are absent.
constexpr std::string_view kCdkOps[] = {"deploy", "destroy", "bootstrap", "watch", "import", "rollback", "gc"};
// Shared by the serverless and sls rows.
constexpr std::string_view kServerlessOps[] = {"deploy", "remove", "rollback"};
// heroku commands that release or roll back code. They use kDeploy, while kHerokuAppOps uses
// kHostedApp.
constexpr std::string_view kHerokuOps[] = {
    "container:push",   "container:release", "container:rm",  "releases:rollback", "rollback",
    "releases:retry",   "builds:create",     "pipelines:promote"};
// heroku's unprefixed aliases, such as create and scale, are listed beside their colon forms.
constexpr std::string_view kHerokuAppOps[] = {
    "config:set",   "config:unset",  "config:add",     "config:remove",   "apps:create",     "create",
    "apps:destroy", "destroy",       "ps:scale",       "scale",           "ps:restart",      "restart",
    "ps:stop",      "run",           "run:detached",   "maintenance:on",  "maintenance:off", "addons:create",
    "addons:destroy", "pg:reset",    "pg:push",        "pg:promote",      "domains:add",     "domains:remove",
    "features:enable", "features:disable", "labs:enable", "labs:disable", "access:add",      "access:remove"};
// Also counts container:login, heroku's registry login.
constexpr std::string_view kHerokuLoginOps[] = {"login", "auth:login", "container:login"};
// surge's login is in its own row because the Always row names it nowhere else.
constexpr std::string_view kSurgeLoginOps[] = {"login"};
// surge's other commands; surge alone, or given a folder, deploys.
constexpr std::string_view kSurgeLocalOps[] = {"list", "whoami", "logout", "token", "help"};
// curl's method options for the WriteRequest row, such as "-X PUT".
constexpr std::string_view kCurlMethods[] = {"-X", "--request"};
// curl options that carry a request body. Pattern entries such as "--data*" cover the whole
// family, for example --data-binary and --data-urlencode.
constexpr std::string_view kCurlBodies[] = {"-d", "--data*", "--json", "-F", "--form*", "-T", "--upload-file",
                                            "--expand-data*", "--expand-json", "--expand-form*"};
// -G turns the data into the query of a GET; -I asks for the headers only.
constexpr std::string_view kCurlReads[] = {"-G", "--get", "-I", "--head"};
// wget's method option, the counterpart of kCurlMethods.
constexpr std::string_view kWgetMethods[] = {"--method"};
// wget options that send a body.
constexpr std::string_view kWgetBodies[] = {"--post-data", "--post-file", "--body-data", "--body-file"};
// ssh -G prints the configuration it would use.
constexpr std::string_view kSshUnless[] = {"-G"};
// rsync -n is a dry run.
constexpr std::string_view kRsyncUnless[] = {"-n"};
// codecov's dry-run spellings.
constexpr std::string_view kCodecovUnless[] = {"-d", "--dryRun"};
// With the coveralls Always row, these first operands only print or check.
constexpr std::string_view kCoverallsLocalOps[] = {"version", "help", "debug"};
// danger's commands that run without reporting to a pull request.
constexpr std::string_view kDangerLocalOps[] = {"local", "init", "dry_run", "plugins", "systems", "help"};
// semantic-release -d is a dry run.
constexpr std::string_view kSemanticReleaseUnless[] = {"-d"};
// changeset publish is the only changeset command listed, so "changeset version" matches nothing.
constexpr std::string_view kChangesetOps[] = {"publish"};
constexpr std::string_view kLernaPublishOps[] = {"publish"};
// lerna version, paired with the git push reason and kLernaVersionUnless.
constexpr std::string_view kLernaVersionOps[] = {"version"};
// "lerna version --no-push" commits and tags locally, so the row does not match it.
constexpr std::string_view kLernaVersionUnless[] = {"--no-push"};
// goreleaser's commands that build or check without publishing; goreleaser alone releases.
constexpr std::string_view kGoreleaserLocalOps[] = {"build", "check", "healthcheck", "init", "jsonschema",
                                                    "schema", "completion", "man", "help", "changelog",
                                                    "version"};
// A snapshot, or a release told to skip publishing (which skips the announcement too), or
// only prepared for a later publish, stays on this machine.
constexpr std::string_view kGoreleaserUnless[] = {"--snapshot", "--skip=publish", "--skip-publish", "--prepare"};
// make -n, -q and -t run no recipe.
constexpr std::string_view kMakeUnless[] = {"-n", "--just-print", "--recon", "-q", "--question", "-t", "--touch"};
// npm's script runners. rum and urn are npm's own aliases for run-script.
constexpr std::string_view kNpmRunOps[] = {"run", "run-script", "rum", "urn"};
// pnpm's runners. Bare "pnpm deploy" and "pnpm publish" go to the NamedScript row, not here.
constexpr std::string_view kPnpmRunOps[] = {"run", "run-script"};
// yarn's script forms. "workspace *" alone covers "yarn workspace web deploy", where the script
// follows the workspace name.
constexpr std::string_view kYarnRunOps[] = {"run", "workspace * run", "workspace *", "workspaces foreach run",
                                            "workspaces foreach"};
// Shared by the bun and lerna RunsTarget rows.
constexpr std::string_view kRunOps[] = {"run"};
// pnpm's own deploy copies a package into a folder; publish has its row above.
constexpr std::string_view kPnpmOwnOps[] = {"deploy", "publish"};
// Used by the yarn and bun NamedScript rows, beside the publish rows listed earlier for the same
// programs.
constexpr std::string_view kOwnPublishOps[] = {"publish"};
// Build tools' goals and tasks that publish, wherever they stand on the line.
constexpr std::string_view kMvnGoals[] = {"deploy", "deploy:*", "site-deploy", "release:perform", "release:prepare", "jib:build",
                                          "nexus-staging:*", "gpg:sign-and-deploy-file", "wagon:upload*",
                                          "dockerfile:push", "docker:push"};
// Gradle task patterns. "publish*PublicationTo*Repository" matches, for example,
// publishMavenPublicationToSonatypeRepository.
constexpr std::string_view kGradleTasks[] = {"publish", "publish*PublicationTo*Repository",
                                             "publishAllPublicationsTo*Repository", "publishPlugins",
                                             "publishToSonatype", "uploadArchives", "closeAndRelease*",
                                             "releaseRepository", "artifactoryPublish", "bintrayUpload", "jib"};
// Their analysis uploads: mvn sonar:sonar, gradle sonar.
constexpr std::string_view kAnalysisTasks[] = {"sonar", "sonarqube"};
constexpr std::string_view kSbtCommands[] = {"publish", "+publish", "publishSigned", "+publishSigned",
                                             "*/publish", "*/publishSigned", "ci-release", "sonatypeBundleRelease",
                                             "sonatypeRelease", "sonatypeReleaseAll", "release", "release *"};
// nuget.exe commands that write to a feed.
constexpr std::string_view kNugetOps[] = {"push", "delete"};
// dotnet reaches the feed only through its nuget subcommands.
constexpr std::string_view kDotnetNugetOps[] = {"nuget push", "nuget delete"};
// OpenShift's own changes beside kubectl's.
constexpr std::string_view kOcOps[] = {
    "apply",        "create",      "delete",         "replace",       "patch",         "scale",
    "autoscale",    "expose",      "run",            "set",           "label",         "annotate",
    "edit",         "drain",       "cordon",         "uncordon",      "taint",         "rollout restart",
    "rollout undo", "rollout pause", "rollout resume", "rollout latest", "rollout retry", "exec",
    "cp",           "start-build", "new-app",        "new-build",     "new-project",   "tag",
    "import-image", "policy add-*", "policy remove-*", "adm policy",  "adm drain",     "adm cordon",
    "adm uncordon", "adm taint",   "adm prune",      "secrets link"};
// docker-compose's push. It reuses docker's valued list.
constexpr std::string_view kComposePushOps[] = {"push"};
// The docker daemon address options. With one of them, any docker command runs against that host.
constexpr std::string_view kDockerHostFlags[] = {"-H", "--host"};
// docker reads its daemon address from this environment variable. The RemoteHost rows look for it
// beside the flags.
constexpr std::string_view kDockerHostVariables[] = {"DOCKER_HOST"};
// skopeo delete and sync write to a registry whatever their operands.
constexpr std::string_view kSkopeoOps[] = {"delete", "sync"};
// skopeo copy writes only where its destination is a registry, so it has a PushesTo row.
constexpr std::string_view kSkopeoCopyOps[] = {"copy"};
constexpr std::string_view kRegistryDestinations[] = {"docker://"};
// crane commands that change a registry. cp is crane's alias for copy.
constexpr std::string_view kCraneOps[] = {"push", "copy", "cp", "delete", "tag", "append", "mutate", "rebase",
                                          "flatten", "index append", "index filter"};
// crane's two-word login.
constexpr std::string_view kCraneLoginOps[] = {"auth login"};
// buildah's registry writers. buildah build is absent, since it has no push list here.
constexpr std::string_view kBuildahOps[] = {"push", "manifest push"};
// oras commands that write to a registry.
constexpr std::string_view kOrasOps[] = {"push", "attach", "copy", "cp", "tag", "manifest push", "manifest delete",
                                         "blob push", "blob delete"};
// argocd commands that change an application, repository, cluster, project or account.
constexpr std::string_view kArgocdOps[] = {
    "app sync",    "app create",   "app delete",   "app set",          "app unset",      "app rollback",
    "app patch",   "app actions run", "app terminate-op", "app patch-resource", "app delete-resource",
    "appset create", "appset delete", "repo add",  "repo rm",          "cluster add",    "cluster rm",
    "proj create", "proj delete",  "account update-password"};
// flux reconcile is included because it makes the cluster act on its sources at once.
constexpr std::string_view kFluxOps[] = {"reconcile", "bootstrap", "create", "delete", "suspend", "resume",
                                         "install",   "uninstall", "push",   "tag"};
// helmfile's cluster-changing commands. diff and template are absent.
constexpr std::string_view kHelmfileOps[] = {"apply", "sync", "destroy", "delete"};
// skaffold commands that deploy to a cluster. skaffold dev deploys repeatedly.
constexpr std::string_view kSkaffoldOps[] = {"run", "deploy", "dev", "delete", "apply"};
// Paired with kPushFlags, so only "skaffold build --push" is counted.
constexpr std::string_view kSkaffoldBuildOps[] = {"build"};
// A playbook or module run against an inventory, unless it only checks or lists, or runs
// on this machine (its changes there are the machine-wide table's).
constexpr std::string_view kAnsibleRuns[] = {"*"};
// The ansible rows need one of these options, so a run with no inventory option is not counted.
constexpr std::string_view kAnsibleInventory[] = {"-i", "--inventory", "--inventory-file"};
// Inline "=local" forms are listed, so "--connection=local" and "-c=local" count as a match.
constexpr std::string_view kAnsibleUnless[] = {"--check", "-C", "--syntax-check", "--list-hosts", "--list-tasks",
                                               "--list-tags", "--connection=local", "-c=local"};
// The "*" patterns reach create, delete and update up to three command groups deep, for example
// "doctl compute droplet create" meets "* * create".
constexpr std::string_view kDoctlOps[] = {"apps create-deployment", "* create", "* * create", "* * * create",
                                          "* delete", "* * delete", "* * * delete", "* update", "* * update",
                                          "* * * update", "serverless deploy"};
// doctl's registry login and its auth init both store credentials.
constexpr std::string_view kDoctlLoginOps[] = {"registry login", "auth init"};
// eksctl verbs. Any object after them, such as "create cluster", is covered by the verb alone.
constexpr std::string_view kEksctlOps[] = {"create", "delete",   "upgrade", "update", "scale",      "set",
                                           "unset",  "drain",    "enable",  "register", "deregister", "associate",
                                           "disassociate"};
// terragrunt's direct commands plus the run-all, -all and run forms of apply, destroy and import.
constexpr std::string_view kTerragruntOps[] = {"apply",         "destroy",       "import",       "taint",
                                               "untaint",       "state rm",      "state mv",     "state push",
                                               "force-unlock",  "run-all apply", "run-all destroy",
                                               "run-all import", "apply-all",    "destroy-all",  "run apply",
                                               "run destroy"};
// rclone transfers, matched as copies toward a remote.
constexpr std::string_view kRcloneCopyOps[] = {"copy", "sync", "move", "copyto", "moveto", "bisync", "copyurl"};
// rclone commands that change a remote wherever they point. They use the AnyRemote rows.
constexpr std::string_view kRcloneRemoteOps[] = {"delete", "deletefile", "purge", "rmdir", "rmdirs", "mkdir",
                                                 "touch",  "rcat",       "settier", "dedupe", "cleanup", "link"};
// azcopy transfers. cp is azcopy's alias for copy.
constexpr std::string_view kAzcopyCopyOps[] = {"copy", "cp", "sync"};
// azcopy commands that change storage directly.
constexpr std::string_view kAzcopyRemoteOps[] = {"remove", "rm", "make", "set-properties"};
// jfrog rt commands with their short aliases, for example "rt u" for upload, and the top-level
// docker push and npm publish wrappers.
constexpr std::string_view kJfrogOps[] = {
    "rt upload",      "rt u",      "rt copy",       "rt cp",      "rt move",         "rt mv",  "rt delete",
    "rt del",         "rt set-props", "rt sp",       "rt delete-props", "rt delp",    "rt build-publish",
    "rt bp",          "rt build-promote", "rt bpr",  "rt docker-push", "rt dp",       "rt docker-promote",
    "rt dpr",         "rt npm-publish", "rt npmp",   "docker push", "npm publish",   "rt build-discard",
    "rt bdi"};
// "c add" is the short form of "config add". Both store a server's credentials.
constexpr std::string_view kJfrogLoginOps[] = {"config add", "c add", "login"};
// A curl config file can hold any option, including a method or body. The OptionGiven row treats
// -K or --config alone as the reason.
constexpr std::string_view kCurlConfig[] = {"-K", "--config"};
// anaconda commands that change a channel.
constexpr std::string_view kAnacondaOps[] = {"upload", "copy", "move", "remove"};
// just -n and task -n print what they would run.
constexpr std::string_view kJustUnless[] = {"-n", "--dry-run"};
// task's dry-run spellings. They differ from just's --dry-run.
constexpr std::string_view kTaskUnless[] = {"-n", "--dry"};

// Positional rows fill members in the struct's declared order. Designated rows must name their
// members in that same order, as C++20 requires, or the table does not compile. Rows for a program
// stay in the order written. An empty operations list ({}) marks a row judged by its flags,
// operands or host variables alone.
constexpr OutsideSystemRow kRows[] = {
    {"kubectl", Operation, kKubectlOps, kCluster, kKubectlValued},
    {"helm", Operation, kHelmOps, kCluster, kHelmValued},
    {"helm", Operation, kHelmLoginOps, kLogIn, kHelmValued},
    {"docker", Operation, kContainerPushOps, kRegistryPush, kDockerValuedOptions},
    {"docker", Operation, kStackRemoveOps, kStackRemoved, kDockerValuedOptions},
    {"docker", Operation, kLoginOps, kLogIn, kDockerValuedOptions},
    {"docker", WithFlag, kContainerBuildOps, kRegistryPush, kDockerValuedOptions, kPushFlags},
    {"podman", Operation, kContainerPushOps, kRegistryPush, kPodmanValuedOptions},
    {"podman", Operation, kLoginOps, kLogIn, kPodmanValuedOptions},
    {"podman", WithFlag, kContainerBuildOps, kRegistryPush, kPodmanValuedOptions, kPushFlags},
    {"nerdctl", Operation, kContainerPushOps, kRegistryPush, kNerdctlValuedOptions},
    {"nerdctl", Operation, kLoginOps, kLogIn, kNerdctlValuedOptions},
    {"nerdctl", WithFlag, kContainerBuildOps, kRegistryPush, kNerdctlValuedOptions, kPushFlags},
    {"npm", Operation, kNpmOps, kPublish, kNpmValued},
    {"pnpm", Operation, kNpmOps, kPublish, kPnpmValued},
    {"yarn", Operation, kYarnOps, kPublish, kYarnValued},
    {"bun", Operation, kPublishOps, kPublish, kBunValued},
    {"npm", Operation, kNpmLoginOps, kLogIn, kNpmValued},
    {"pnpm", Operation, kNpmLoginOps, kLogIn, kPnpmValued},
    {"yarn", Operation, kYarnLoginOps, kLogIn, kYarnValued},
    {"twine", Operation, kTwineOps, kPublish, kTwineValued},
    {"poetry", Operation, kPublishOps, kPublish, kPoetryValued},
    {"uv", Operation, kPublishOps, kPublish, kUvValued},
    {"hatch", Operation, kPublishOps, kPublish, kHatchValued},
    {"flit", Operation, kPublishOps, kPublish, kFlitValued},
    {"gem", Operation, kGemOps, kPublish, kGemValued},
    {.program = "cargo", .match = Operation, .operations = kCargoOps, .why = kPublish, .valued = kCargoValued,
     .unless = kCargoUnless},
    {"cargo", Operation, kLoginOps, kLogIn, kCargoValued},
    {"gem", Operation, kGemLoginOps, kLogIn, kGemValued},
    {"gh", Operation, kGhOps, kRelease, kGhValued},
    {"gh", Operation, kGhLoginOps, kLogIn, kGhValued},
    {.program = "gh", .match = WriteRequest, .operations = kGhApiOps, .why = kRelease, .valued = kGhValued,
     .flags = kGhApiFields, .methods = kGhApiMethods},
    {.program = "git", .match = Operation, .operations = kGitOps, .why = kGitPush, .valued = kGitValued,
     .unless = kGitUnless},
    {"aws", Operation, kAwsOps, kCloud, kAwsValued},
    {"aws", CopyToRemote, kAwsCopyOps, kUpload, kAwsValued},
    {"aws", Operation, kAwsLoginOps, kLogIn, kAwsValued},
    {.program = "gcloud", .match = Operation, .operations = kGcloudOps, .why = kCloud, .valued = kGcloudValued,
     .tracks = kGcloudTracks},
    {.program = "gcloud", .match = CopyToRemote, .operations = kGcloudCopyOps, .why = kUpload,
     .valued = kGcloudValued, .tracks = kGcloudTracks},
    {.program = "gcloud", .match = Operation, .operations = kGcloudLoginOps, .why = kLogIn, .valued = kGcloudValued,
     .tracks = kGcloudTracks},
    {"gsutil", CopyToRemote, kGsutilCopyOps, kUpload, kGsutilValued},
    {"gsutil", Operation, kGsutilOps, kUpload, kGsutilValued},
    {"az", Operation, kAzOps, kCloud, kAzValued},
    {"az", Operation, kAzLoginOps, kLogIn, kAzValued},
    {"terraform", Operation, kTerraformOps, kInfrastructure, kTerraformValued},
    {"tofu", Operation, kTerraformOps, kInfrastructure, kTerraformValued},
    {"pulumi", Operation, kPulumiOps, kInfrastructure, kPulumiValued},
    {"cdk", Operation, kCdkOps, kInfrastructure, kCdkValued},
    {"serverless", Operation, kServerlessOps, kDeploy, kServerlessValued},
    {"sls", Operation, kServerlessOps, kDeploy, kServerlessValued},
    {"vercel", Operation, kLoginOps, kLogIn, kVercelValued},
    {"vercel", Operation, kVercelOps, kDeploy, kVercelValued},
    {"vercel", Always, kVercelLocalOps, kDeploy, kVercelValued},
    {"netlify", Operation, kNetlifyOps, kDeploy, kNetlifyValued},
    {"netlify", Operation, kLoginOps, kLogIn, kNetlifyValued},
    {"fly", Operation, kFlyOps, kDeploy, kFlyValued},
    {"flyctl", Operation, kFlyOps, kDeploy, kFlyValued},
    {"fly", Operation, kFlyLoginOps, kLogIn, kFlyValued},
    {"flyctl", Operation, kFlyLoginOps, kLogIn, kFlyValued},
    {"wrangler", Operation, kWranglerOps, kDeploy, kWranglerValued},
    {"wrangler", WithFlag, kWranglerD1Ops, kCloud, kWranglerValued, kRemoteFlags},
    {"wrangler", Operation, kLoginOps, kLogIn, kWranglerValued},
    {"firebase", Operation, kFirebaseOps, kDeploy, kFirebaseValued},
    {"firebase", Operation, kLoginOps, kLogIn, kFirebaseValued},
    {"surge", Operation, kSurgeLoginOps, kLogIn, kSurgeValued},
    {"surge", Always, kSurgeLocalOps, kDeploy, kSurgeValued},
    {"heroku", Operation, kHerokuOps, kDeploy, kHerokuValued},
    {"heroku", Operation, kHerokuAppOps, kHostedApp, kHerokuValued},
    {"heroku", Operation, kHerokuLoginOps, kLogIn, kHerokuValued},
    // Build tools that publish, and package feeds.
    {"mvn", AnyOperand, kMvnGoals, kPublish, kMvnValued},
    {"mvnw", AnyOperand, kMvnGoals, kPublish, kMvnValued},
    {"gradle", AnyOperand, kGradleTasks, kPublish, kGradleValued},
    {"gradlew", AnyOperand, kGradleTasks, kPublish, kGradleValued},
    {"mvn", AnyOperand, kAnalysisTasks, kResults, kMvnValued},
    {"mvnw", AnyOperand, kAnalysisTasks, kResults, kMvnValued},
    {"gradle", AnyOperand, kAnalysisTasks, kResults, kGradleValued},
    {"gradlew", AnyOperand, kAnalysisTasks, kResults, kGradleValued},
    {"sbt", AnyOperand, kSbtCommands, kPublish, kSbtValued},
    {"dotnet", Operation, kDotnetNugetOps, kPublish, kDotnetValued},
    {"nuget", Operation, kNugetOps, kPublish, kNugetValued},
    {"jf", Operation, kJfrogOps, kArtifacts, kJfrogValued},
    {"jfrog", Operation, kJfrogOps, kArtifacts, kJfrogValued},
    {"anaconda", Operation, kAnacondaOps, kPublish, kAnacondaValued},
    {"anaconda", Operation, kLoginOps, kLogIn, kAnacondaValued},
    {"jf", Operation, kJfrogLoginOps, kLogIn, kJfrogValued},
    {"jfrog", Operation, kJfrogLoginOps, kLogIn, kJfrogValued},
    // Clusters, registries and hosts beyond kubectl, helm and docker.
    {"oc", Operation, kOcOps, kCluster, kKubectlValued},
    {"oc", Operation, kLoginOps, kLogIn, kKubectlValued},
    {"docker-compose", Operation, kComposePushOps, kRegistryPush, kDockerValuedOptions},
    {.program = "docker", .match = RemoteHost, .operations = {}, .why = kRemoteDocker, .valued = kDockerValuedOptions,
     .flags = kDockerHostFlags, .hostVariables = kDockerHostVariables},
    {.program = "docker-compose", .match = RemoteHost, .operations = {}, .why = kRemoteDocker,
     .valued = kDockerValuedOptions, .flags = kDockerHostFlags, .hostVariables = kDockerHostVariables},
    {"skopeo", Operation, kSkopeoOps, kRegistryPush, kSkopeoValued},
    {.program = "skopeo", .match = PushesTo, .operations = kSkopeoCopyOps, .why = kRegistryPush,
     .valued = kSkopeoValued, .flags = kRegistryDestinations},
    {"skopeo", Operation, kLoginOps, kLogIn, kSkopeoValued},
    {"crane", Operation, kCraneOps, kRegistryPush, kCraneValued},
    {"crane", Operation, kCraneLoginOps, kLogIn, kCraneValued},
    {"buildah", Operation, kBuildahOps, kRegistryPush, kBuildahValued},
    {"buildah", Operation, kLoginOps, kLogIn, kBuildahValued},
    {"oras", Operation, kOrasOps, kRegistryPush, kOrasValued},
    {"oras", Operation, kLoginOps, kLogIn, kOrasValued},
    {"argocd", Operation, kArgocdOps, kDeploy, kArgocdValued},
    {"argocd", Operation, kLoginOps, kLogIn, kArgocdValued},
    {"flux", Operation, kFluxOps, kCluster, kFluxValued},
    {"helmfile", Operation, kHelmfileOps, kCluster, kHelmfileValued},
    {"skaffold", Operation, kSkaffoldOps, kCluster, kSkaffoldValued},
    {"skaffold", WithFlag, kSkaffoldBuildOps, kRegistryPush, kSkaffoldValued, kPushFlags},
    {.program = "ansible-playbook", .match = WithFlag, .operations = kAnsibleRuns, .why = kRemoteHosts,
     .valued = kAnsibleValued, .flags = kAnsibleInventory, .unless = kAnsibleUnless},
    {.program = "ansible", .match = WithFlag, .operations = kAnsibleRuns, .why = kRemoteHosts,
     .valued = kAnsibleValued, .flags = kAnsibleInventory, .unless = kAnsibleUnless},
    {"doctl", Operation, kDoctlOps, kCloud, kDoctlValued},
    {"doctl", Operation, kDoctlLoginOps, kLogIn, kDoctlValued},
    {"eksctl", Operation, kEksctlOps, kCloud, kEksctlValued},
    {"terragrunt", Operation, kTerragruntOps, kInfrastructure, kTerragruntValued},
    {"rclone", CopyToRemote, kRcloneCopyOps, kUpload, kRcloneValued},
    {"rclone", AnyRemote, kRcloneRemoteOps, kUpload, kRcloneValued},
    {"azcopy", CopyToRemote, kAzcopyCopyOps, kUpload, kAzcopyValued},
    {"azcopy", AnyRemote, kAzcopyRemoteOps, kUpload, kAzcopyValued},
    // Requests and remote hosts.
    {.program = "curl", .match = WriteRequest, .operations = {}, .why = kRequest, .valued = kCurlValued,
     .flags = kCurlBodies, .unless = kCurlReads, .methods = kCurlMethods},
    {.program = "curl", .match = OptionGiven, .operations = {}, .why = kRequest, .valued = kCurlValued,
     .flags = kCurlConfig},
    {.program = "wget", .match = WriteRequest, .operations = {}, .why = kRequest, .valued = kWgetValued,
     .flags = kWgetBodies, .methods = kWgetMethods},
    {.program = "ssh", .match = HasOperand, .operations = {}, .why = kRemoteShell, .valued = kSshValued,
     .unless = kSshUnless},
    {"sftp", HasOperand, {}, kRemoteShell, kSftpValued},
    {"scp", CopyToRemote, {}, kCopyToHost, kScpValued},
    {.program = "rsync", .match = CopyToRemote, .operations = {}, .why = kCopyToHost, .valued = kRsyncValued,
     .unless = kRsyncUnless},
    // Coverage, analysis and review uploaders; where any use acts, the operands decide
    // nothing and no options need listing.
    {.program = "codecov", .match = Always, .operations = {}, .why = kResults, .unless = kCodecovUnless},
    {.program = "codecovcli", .match = Always, .operations = {}, .why = kResults, .unless = kCodecovUnless},
    {"coveralls", Always, kCoverallsLocalOps, kResults, kCoverallsValued},
    {"goveralls", Always, {}, kResults},
    {"sonar-scanner", Always, {}, kResults},
    {"danger", Always, kDangerLocalOps, kReview, kDangerValued},
    // Release tools.
    {.program = "semantic-release", .match = Always, .operations = {}, .why = kReleaseTool,
     .unless = kSemanticReleaseUnless},
    {"changeset", Operation, kChangesetOps, kPublish, kChangesetValued},
    {"lerna", Operation, kLernaPublishOps, kPublish, kLernaValued},
    {.program = "lerna", .match = Operation, .operations = kLernaVersionOps, .why = kGitPush,
     .valued = kLernaValued, .unless = kLernaVersionUnless},
    {.program = "goreleaser", .match = Always, .operations = kGoreleaserLocalOps, .why = kReleaseTool,
     .valued = kGoreleaserValued, .unless = kGoreleaserUnless},
    // Targets and package scripts whose name says what they do; the package managers'
    // own publish rows above come first.
    {.program = "make", .match = RunsTarget, .operations = {}, .why = kNamedTarget, .valued = kMakeValued,
     .unless = kMakeUnless},
    {"npm", RunsTarget, kNpmRunOps, kNamedTarget, kNpmValued},
    {"pnpm", RunsTarget, kPnpmRunOps, kNamedTarget, kPnpmValued},
    {"pnpm", NamedScript, kPnpmOwnOps, kNamedTarget, kPnpmValued},
    {"yarn", RunsTarget, kYarnRunOps, kNamedTarget, kYarnValued},
    {"yarn", NamedScript, kOwnPublishOps, kNamedTarget, kYarnValued},
    {"bun", RunsTarget, kRunOps, kNamedTarget, kBunValued},
    {"bun", NamedScript, kOwnPublishOps, kNamedTarget, kBunValued},
    {"lerna", RunsTarget, kRunOps, kNamedTarget, kLernaValued},
    {.program = "just", .match = RunsTarget, .operations = {}, .why = kNamedTarget, .valued = kJustValued,
     .unless = kJustUnless},
    {.program = "task", .match = RunsTarget, .operations = {}, .why = kNamedTarget, .valued = kTaskValued,
     .unless = kTaskUnless},
};

// Pairs a second name with a program that has rows here, for example netlify-cli with netlify, or
// helm3 with helm. Every second name listed appears as a program in kRows.
constexpr PackageProgram kPackages[] = {
    {"netlify-cli", "netlify"},
    {"firebase-tools", "firebase"},
    {"aws-cdk", "cdk"},
    {"@changesets/cli", "changeset"},
    {"helm3", "helm"},
};

}  // namespace
}  // namespace outside_rows

// Returns a span over the whole row table. The array is constexpr with static storage, so the span
// never dangles.
std::span<const OutsideSystemRow> outsideSystemRows() { return outside_rows::kRows; }

// Returns a span over the name pairs, in the order they are listed.
std::span<const PackageProgram> outsidePackagePrograms() { return outside_rows::kPackages; }

}  // namespace brisko::migrate
