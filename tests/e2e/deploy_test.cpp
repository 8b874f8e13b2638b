// `brisko deploy` end to end with fake platform tools on PATH: the command line and its
// stages, the quickstarts' checks, fly.toml, the hints, and every success and failure line.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "base/fs.h"
#include "run_fixture.h"
#include "support/kit.h"

namespace brisko::testkit {
namespace {

const std::string kTargetList =
    "cloudflare-pages, cloudflare-workers, aws-ecs, aws-lambda, aws-s3, gcp-cloud-run, gcp-app-engine, "
    "azure-app-service, docker, kubernetes, vercel, railway, fly, render, netlify, ssh, terraform, cloudformation, "
    "pulumi, ansible";
const std::string kHeader =
    "════════════════════════════════════════\n"
    "             Brisko Deploy\n"
    "════════════════════════════════════════\n";
const std::string kPlaceholder = "(no URL emitted — check provider dashboard)";

class Deploy : public ::testing::Test {
 protected:
  // Runs `brisko deploy <args>` in the project folder with only the fakes on PATH.
  RunResult deploy(std::vector<std::string> args, Env env = {}, bool systemPath = false) {
    args.insert(args.begin(), "deploy");
    return runBrisko({.args = std::move(args),
                      .dir = dir,
                      .env = std::move(env),
                      .path = bin.pathWith(systemPath),
                      .home = home.path()});
  }
  // Moves the project into a folder of that name.
  void projectNamed(const std::string& name) {
    dir = root.file(name);
    ASSERT_TRUE(fs::mkdirAll(dir));
  }
  std::string out(const RunResult& r) const { return stripAnsi(r.out); }
  std::string canonicalDir() const { return std::filesystem::canonical(dir).string(); }

  TempDir root{"brisko-deploy-"};
  TempDir home{"brisko-home-"};
  std::string dir = root.path();
  FakeBin bin;
};

TEST_F(Deploy, NoArgumentsShowsUsageAndTargets) {
  RunResult r = deploy({});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(out(r), "  ✗ Usage: brisko deploy <target> [--stage staging|production]\n\nTargets: " + kTargetList +
                        "\n  ✗ target required\n");
}

TEST_F(Deploy, HelpWordAnywhereShowsHelpAndRunsNothing) {
  bin.add("npx");
  for (const auto& args : std::vector<std::vector<std::string>>{{"HELP"}, {"vercel", "--stage", "-H"}, {"--help"}}) {
    RunResult r = deploy(args);
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(out(r),
              "brisko deploy — Deploy your application to a target environment.\n\n"
              "Usage:  brisko deploy <target> [--stage staging|production]\n\n"
              "Flags:\n"
              "  --stage, -s <name>     deploy stage (staging, production, ...)\n\n"
              "Examples:\n"
              "  brisko deploy cloudflare-pages\n"
              "  brisko deploy aws-ecs --stage production\n"
              "  brisko deploy vercel\n\n"
              "Targets:\n  " +
                  kTargetList + "\n");
  }
  EXPECT_TRUE(bin.calls("npx").empty());
}

TEST_F(Deploy, UnknownFlagFailsBeforeTheHeader) {
  bin.add("railway");
  RunResult r = deploy({"railway", "--stag", "staging"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(out(r), "  ✗ unknown flag \"--stag\" for \"deploy\". Did you mean \"--stage\"?\n"
                    "Available flags: --stage, -s\n");
  EXPECT_TRUE(bin.calls("railway").empty());
}

TEST_F(Deploy, StageChoosesStagingVariantOrPlainDeploy) {
  struct Case {
    std::vector<std::string> stageArgs;
    std::vector<std::string> wranglerArgs;  // empty: nothing runs
    std::string last;                       // last line of standard output
  };
  const std::vector<std::string> plain = {"wrangler", "deploy"}, staged = {"wrangler", "deploy", "--env", "staging"};
  const std::string needsValue = "  ✗ --stage needs a value (staging or production)\n";
  const Case cases[] = {
      {{}, plain, "  ✓ Deployed to cloudflare-workers\n"},
      {{"--stage", "production"}, plain, "  ✓ Deployed to cloudflare-workers\n"},
      {{"-s", "production"}, plain, "  ✓ Deployed to cloudflare-workers\n"},
      {{"--stage=production"}, plain, "  ✓ Deployed to cloudflare-workers\n"},
      {{"--stage", "staging"}, staged, "  ✓ Deployed to staging → \n"},
      {{"-s", "staging"}, staged, "  ✓ Deployed to staging → \n"},
      {{"--stage=staging"}, staged, "  ✓ Deployed to staging → \n"},
      {{"--stage", "qa"}, {}, "  ✗ unknown stage \"qa\" (use staging or production)\n"},
      {{"--stage", "Staging"}, {}, "  ✗ unknown stage \"Staging\" (use staging or production)\n"},
      {{"--stage"}, {}, needsValue},
      {{"-s"}, {}, needsValue},
      {{"--stage="}, {}, needsValue},
      {{"--stage", ""}, {}, needsValue},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.stageArgs));
    FakeBin fresh;
    fresh.add("npx");
    std::vector<std::string> args = {"deploy", "cloudflare-workers"};
    args.insert(args.end(), c.stageArgs.begin(), c.stageArgs.end());
    RunResult r = runBrisko({.args = args, .dir = dir, .path = fresh.pathWith(false), .home = home.path()});
    const std::string o = out(r);
    EXPECT_TRUE(o.ends_with(c.last)) << o;
    auto calls = fresh.calls("npx");
    if (c.wranglerArgs.empty()) {
      EXPECT_EQ(r.exitCode, 1);
      EXPECT_EQ(o, c.last);  // refused before the header
      EXPECT_TRUE(calls.empty());
    } else {
      EXPECT_EQ(r.exitCode, 0) << o;
      ASSERT_EQ(calls.size(), 1u);
      EXPECT_EQ(calls[0].args, c.wranglerArgs);
    }
  }
}

TEST_F(Deploy, ToolRunsInTheProjectFolderWithTheUsersEnvironment) {
  bin.add("kubectl", {.stdoutText = "deployment.apps/web configured\n"});
  RunResult r = deploy({"kubernetes"}, {{"K8S_MANIFEST", "deploy/web.yaml"}, {"KUBECONFIG", "/home/me/.kube/prod"}});
  EXPECT_EQ(r.exitCode, 0) << r.out;
  EXPECT_EQ(out(r), kHeader + "  ✓ Deployed to kubernetes\n");
  EXPECT_EQ(stripAnsi(r.err), "  · Deploying to kubernetes...\n  ✓ Deploying to kubernetes...\n");
  auto calls = bin.calls("kubectl");
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].args, (std::vector<std::string>{"apply", "-f", "deploy/web.yaml"}));
  EXPECT_EQ(calls[0].dir, canonicalDir());
  EXPECT_EQ(calls[0].env["KUBECONFIG"], "/home/me/.kube/prod");
  EXPECT_EQ(calls[0].env["HOME"], home.path());
  EXPECT_EQ(calls[0].env["PATH"], bin.pathWith(false));
}

TEST_F(Deploy, FailedDeployShowsTheToolsOutput) {
  bin.add("railway", {.stdoutText = "Building...\n", .stderrText = "Error: project not linked\n", .exitCode = 1});
  RunResult r = deploy({"railway"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(out(r), kHeader + "  ✗ Building...\nError: project not linked\n  ✗ deploy to railway failed\n");
  EXPECT_EQ(stripAnsi(r.err), "  · Deploying to railway...\n  ✗ Deploying to railway...\n");
}

TEST_F(Deploy, MissingSettingAndUnknownTargets) {
  RunResult r = deploy({"render"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(out(r), kHeader +
                        "  ✗ RENDER_DEPLOY_HOOK_URL required (Render dashboard → service → Settings → Deploy Hook)\n"
                        "  ✗ deploy to render failed\n");

  for (const char* target : {"gcp", "AWS-ECS", "../fly", "fly/"}) {
    r = deploy({target});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(out(r), kHeader + "  ✗ unknown target: " + target + "\n  ✗ deploy to " + target + " failed\n");
  }
  r = deploy({"gcp", "--stage", "staging"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(out(r), kHeader + "  ✗ deploy failed: staging deploy failed: unknown target: gcp\n");
}

TEST_F(Deploy, ToolNotOnPathSaysSo) {
  RunResult r = deploy({"netlify"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(out(r), kHeader + "  ✗ exec: \"npx\": executable file not found in $PATH\n  ✗ deploy to netlify failed\n");
}

TEST_F(Deploy, SuccessLines) {
  struct Case {
    std::string word;
    std::string tool;
    std::string output;
    std::string line;
  };
  const Case cases[] = {
      {"netlify", "npx", "Deploy is live!\n", "Deployed to netlify"},
      {"netlify", "npx", "Website URL: https://site.netlify.example\n", "Live at https://site.netlify.example"},
      {"vercel", "npx", "Deploying...\n", "So that's it. That's the deploy. → " + kPlaceholder},
      {"vercel", "npx", "✅ Production: https://app.vercel.example [2s]\n",
       "So that's it. That's the deploy. → https://app.vercel.example"},
      {"cloudflare", "npx", "Published\n", "Live on Cloudflare. Edge. Free. Done. → " + kPlaceholder},
      {"cloudflare", "npx", "https://x.app.pages.example\n",
       "Live on Cloudflare. Edge. Free. Done. → https://x.app.pages.example"},
      {"fly", "flyctl", "Visit your newly deployed app at https://app.fly.example/\n",
       "Up on Fly. Closer to the user than your laptop. → https://app.fly.example/"},
      {"fly", "flyctl", "done\n", "Up on Fly. Closer to the user than your laptop. → " + kPlaceholder},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.word + ": " + c.output);
    bin.add(c.tool, {.stdoutText = c.output});
    RunResult r = deploy({c.word}, {{"VERCEL_TOKEN", "t"}, {"CLOUDFLARE_API_TOKEN", "t"}, {"FLY_API_TOKEN", "t"}});
    EXPECT_EQ(r.exitCode, 0) << r.out;
    EXPECT_TRUE(out(r).ends_with("  ✓ " + c.line + "\n")) << out(r);
  }
  // The address is blue; the rest of the line green.
  bin.add("npx", {.stdoutText = "https://site.netlify.example\n"});
  EXPECT_TRUE(deploy({"netlify"}).out.ends_with(
      "\x1b[32mLive at \x1b[34mhttps://site.netlify.example\x1b[0m\x1b[0m\n"));
}

TEST_F(Deploy, CloudflarePicksWorkersFromWranglerJsonc) {
  bin.add("npx");
  root.write("wrangler.jsonc", "{}");
  RunResult r = deploy({"cloudflare"}, {{"CLOUDFLARE_API_TOKEN", "t"}});
  EXPECT_EQ(r.exitCode, 0) << r.out;
  EXPECT_TRUE(out(r).starts_with(kHeader + "  i Detected wrangler.toml → deploying to Cloudflare Workers\n")) << out(r);
  ASSERT_EQ(bin.calls("npx").size(), 1u);
  EXPECT_EQ(bin.calls("npx")[0].args, (std::vector<std::string>{"wrangler", "deploy"}));
  EXPECT_EQ(bin.calls("npx")[0].env.count("CF_PROJECT"), 0u);
}

TEST_F(Deploy, CloudflarePagesProjectNameFromTheFolder) {
  projectNamed("My_Site");
  struct Case {
    Env env;
    std::string project;
  };
  const Case cases[] = {
      {{}, "My_Site"},
      {{{"CF_PROJECT", ""}}, "app"},  // set but empty: kept, and the default applies
      {{{"CF_PROJECT", "marketing"}}, "marketing"},
  };
  for (const auto& c : cases) {
    FakeBin fresh;
    fresh.add("npx");
    Env env = c.env;
    env.emplace_back("CLOUDFLARE_API_TOKEN", "t");
    RunResult r = runBrisko(
        {.args = {"deploy", "cloudflare"}, .dir = dir, .env = env, .path = fresh.pathWith(false), .home = home.path()});
    EXPECT_EQ(r.exitCode, 0) << r.out;
    EXPECT_TRUE(contains(out(r), "  i No wrangler.toml found → deploying to Cloudflare Pages (static)\n"));
    auto calls = fresh.calls("npx");
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].args,
              (std::vector<std::string>{"wrangler", "pages", "deploy", "dist", "--project-name", c.project}));
  }
}

TEST_F(Deploy, CloudflareStagingReportsThePreview) {
  bin.add("npx", {.stdoutText = "Uploaded\nhttps://abc123.site.pages.example\nAlias: https://preview.example\n"});
  RunResult r = deploy({"cloudflare", "--stage", "staging"}, {{"CLOUDFLARE_API_TOKEN", "t"}});
  EXPECT_EQ(r.exitCode, 0) << r.out;
  EXPECT_TRUE(out(r).ends_with("  ✓ Deployed to staging → https://abc123.site.pages.example\n")) << out(r);
  EXPECT_TRUE(contains(stripAnsi(r.err), "  · Deploying to cloudflare-pages (staging)...\n"));
  ASSERT_EQ(bin.calls("npx").size(), 1u);
  EXPECT_EQ(bin.calls("npx")[0].env["CF_BRANCH"], "preview");
}

TEST_F(Deploy, FlyWritesAMinimalFlyToml) {
  projectNamed("My_App");
  bin.add("flyctl");
  RunResult r = deploy({"fly"}, {{"FLY_API_TOKEN", "t"}});
  EXPECT_EQ(r.exitCode, 0) << r.out;
  EXPECT_EQ(out(r), kHeader + "  i No fly.toml — generating a minimal one\n  ✓ Up on Fly. Closer to the user than your laptop. → " +
                        kPlaceholder + "\n");
  EXPECT_TRUE(contains(r.err, "  hint: review fly.toml before going to prod — the default region is `iad`\n"));
  const std::string toml = readFile(dir + "/fly.toml");
  EXPECT_TRUE(toml.starts_with("app = \"my-app\"\nprimary_region = \"iad\"\n")) << toml;
  EXPECT_EQ(toml.size(), 191u);  // 189 bytes with a four-letter name
  struct stat st{};
  ASSERT_EQ(::stat((dir + "/fly.toml").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);
  ASSERT_EQ(bin.calls("flyctl").size(), 1u);
  EXPECT_EQ(bin.calls("flyctl")[0].args, (std::vector<std::string>{"deploy", "--now"}));
}

TEST_F(Deploy, FlyKeepsAnExistingFlyToml) {
  bin.add("flyctl");
  root.write("fly.toml", "");
  RunResult r = deploy({"fly"}, {{"FLY_API_TOKEN", "t"}});
  EXPECT_EQ(r.exitCode, 0) << r.out;
  EXPECT_FALSE(contains(out(r), "No fly.toml"));
  EXPECT_FALSE(contains(r.err, "review fly.toml"));
  EXPECT_EQ(readFile(root.file("fly.toml")), "");
}

TEST_F(Deploy, FlyTomlFolderIsNotAFileAndCannotBeReplaced) {
  bin.add("flyctl");
  ASSERT_TRUE(fs::mkdirAll(root.file("fly.toml")));
  RunResult r = deploy({"fly"}, {{"FLY_API_TOKEN", "t"}});
  EXPECT_EQ(r.exitCode, 1);
  const std::string o = out(r);
  EXPECT_TRUE(o.starts_with(kHeader + "  i No fly.toml — generating a minimal one\n  ✗ write fly.toml: ")) << o;
  EXPECT_TRUE(fs::isDir(root.file("fly.toml")));
  EXPECT_TRUE(bin.calls("flyctl").empty());
}

TEST_F(Deploy, FlyNameWithQuoteOrBackslashIsEscaped) {
  projectNamed("say \"hi\" \\o");
  bin.add("flyctl");
  RunResult r = deploy({"fly"}, {{"FLY_API_TOKEN", "t"}});
  EXPECT_EQ(r.exitCode, 0) << r.out;
  EXPECT_TRUE(readFile(dir + "/fly.toml").starts_with("app = \"say \\\"hi\\\" \\\\o\"\n"));
}

TEST_F(Deploy, SettingThatWouldBeReadAsAnOptionIsRefused) {
  struct Case {
    std::string target;
    Env env;
    std::string tool;
    std::string named;
  };
  const Case cases[] = {
      {"ssh", {{"SSH_HOST", "-e sh -c 'touch pwned'"}, {"SSH_PATH", "/srv"}}, "rsync", "SSH_HOST"},
      {"render", {{"RENDER_DEPLOY_HOOK_URL", "--config=/etc/passwd"}}, "curl", "RENDER_DEPLOY_HOOK_URL"},
      {"gcp-cloud-run",
       {{"GCP_SERVICE", "--impersonate-service-account=x@example.iam"}, {"GCP_IMAGE", "img"}},
       "gcloud",
       "GCP_SERVICE"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target);
    bin.add(c.tool);
    for (const char* stage : {"production", "staging"}) {
      RunResult r = deploy({c.target, "--stage", stage}, c.env);
      EXPECT_EQ(r.exitCode, 1);
      EXPECT_TRUE(contains(out(r), c.named + " starts with \"-\" and would be read as an option\n")) << out(r);
    }
    EXPECT_TRUE(bin.calls(c.tool).empty());
  }
  // Ordinary values still deploy.
  RunResult r = deploy({"ssh"}, {{"SSH_HOST", "web-1"}, {"SSH_PATH", "/srv"}});
  EXPECT_EQ(r.exitCode, 0) << r.out;
  ASSERT_EQ(bin.calls("rsync").size(), 1u);
  EXPECT_EQ(bin.calls("rsync")[0].args, (std::vector<std::string>{"-avz", "--delete", "./", "web-1:/srv"}));
}

TEST_F(Deploy, FolderNameThatWouldBeReadAsAnOptionIsRefused) {
  projectNamed("--evil");
  bin.add("npx");
  RunResult r = deploy({"cloudflare"}, {{"CLOUDFLARE_API_TOKEN", "t"}});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_TRUE(out(r).ends_with(
      "  ✗ refusing to deploy: the folder name starts with \"-\" and would be read as an option\n"
      "  ✗ deploy to cloudflare-pages failed\n"))
      << out(r);
  EXPECT_TRUE(bin.calls("npx").empty());
  // A project name of the user's own is used instead.
  r = deploy({"cloudflare"}, {{"CLOUDFLARE_API_TOKEN", "t"}, {"CF_PROJECT", "site"}});
  EXPECT_EQ(r.exitCode, 0) << r.out;
  ASSERT_EQ(bin.calls("npx").size(), 1u);
  EXPECT_EQ(bin.calls("npx")[0].args.back(), "site");
}

TEST_F(Deploy, CredentialsAToolEchoesAreMasked) {
  const std::string token = "fo1-very-secret-token";
  bin.add("flyctl", {.script = "echo \"Error: token $FLY_API_TOKEN rejected\" >&2; exit 1"});
  root.write("fly.toml", "app = \"x\"\n");
  for (const char* stage : {"production", "staging"}) {
    RunResult r = deploy({"fly", "--stage", stage}, {{"FLY_API_TOKEN", token}});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_FALSE(contains(r.out + r.err, token)) << r.out << r.err;
    EXPECT_TRUE(contains(out(r), "Error: token *** rejected")) << out(r);
  }
}

// Tokens of the user's environment that a failing tool echoes are masked for every
// target, not only the platform's own credentials; a value too short to be a secret is not.
TEST_F(Deploy, SecretLookingVariablesAToolEchoesAreMasked) {
  const Env env = {{"GITHUB_TOKEN", "ghp_0123456789abcdefghijklmnopqrstuvwxyz"},
                   {"NPM_TOKEN", "npm_abcdefghijklmnopqrstuvwxyz0123456789"},
                   {"DOCKER_PASSWORD", "dckr-pass-4f9a1c"},
                   {"FEATURE_AUTH", "true"},
                   {"SSH_HOST", "web-1"},
                   {"SSH_PATH", "/srv/app"}};
  const std::string echo =
      "echo \"github=$GITHUB_TOKEN npm=$NPM_TOKEN docker=$DOCKER_PASSWORD auth=$FEATURE_AUTH args=$*\" >&2; exit 1";
  struct Case {
    std::string target;
    std::string tool;
    std::string args;
  };
  const Case cases[] = {
      {"docker", "docker-compose", "-f docker-compose.yml up -d"},
      {"kubernetes", "kubectl", "apply -f k8s/"},
      {"ssh", "rsync", "-avz --delete ./ web-1:/srv/app"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target);
    bin.add(c.tool, {.script = echo});
    RunResult r = deploy({c.target}, env);
    EXPECT_EQ(r.exitCode, 1);
    for (const auto& [name, value] : env) {
      if (name.ends_with("TOKEN") || name.ends_with("PASSWORD")) {
        EXPECT_FALSE(contains(r.out + r.err, value)) << name;
      }
    }
    EXPECT_TRUE(contains(out(r), "  ✗ github=*** npm=*** docker=*** auth=true args=" + c.args + "\n")) << out(r);
  }
}

TEST_F(Deploy, QuickstartToolsMissingFromPath) {
  struct Case {
    std::string word;
    std::vector<std::string> fakes;
    std::string error;
  };
  const Case cases[] = {
      {"vercel", {"wrangler", "flyctl"}, "need `npx` (Node.js) on PATH — install Node 20+, then re-run"},
      {"cloudflare", {"flyctl"}, "need `npx` (Node.js) or `wrangler` on PATH — install Node 20+, then re-run"},
      {"fly", {"npx"}, "need `flyctl` on PATH — install: curl -L https://fly.io/install.sh | sh"},
  };
  for (const auto& c : cases) {
    FakeBin fresh;
    for (const auto& f : c.fakes) fresh.add(f);
    RunResult r = runBrisko(
        {.args = {"deploy", c.word}, .dir = dir, .path = fresh.pathWith(false), .home = home.path()});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(out(r), kHeader + "  ✗ " + c.error + "\n");
    EXPECT_FALSE(fs::exists(root.file("fly.toml")));
  }
}

TEST_F(Deploy, QuickstartCheckAcceptsOtherNamesButDeploysWithTheTableTool) {
  // wrangler alone passes the Cloudflare check; the deploy still needs npx.
  bin.add("wrangler");
  RunResult r = deploy({"cloudflare"}, {{"CLOUDFLARE_API_TOKEN", "t"}});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_TRUE(out(r).ends_with("  ✗ exec: \"npx\": executable file not found in $PATH\n"
                               "  ✗ deploy to cloudflare-pages failed\n"))
      << out(r);
  EXPECT_TRUE(bin.calls("wrangler").empty());

  bin.add("fly");
  r = deploy({"fly"}, {{"FLY_API_TOKEN", "t"}});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_TRUE(out(r).ends_with("  ✗ exec: \"flyctl\": executable file not found in $PATH\n"
                               "  ✗ deploy to fly failed\n"))
      << out(r);
  EXPECT_TRUE(bin.calls("fly").empty());
}

TEST_F(Deploy, LoginHintsOnlyWithoutLogin) {
  struct Case {
    std::string word;
    std::string tool;
    std::string hint;
    std::string tokenVar;
    std::string markerFile;  // under HOME
  };
  const Case cases[] = {
      {"vercel", "npx", "  hint: not authenticated yet — run `npx vercel login` once, then re-run\n", "VERCEL_TOKEN",
       ".local/share/com.vercel.cli/auth.json"},
      {"cloudflare", "npx", "  hint: not authenticated yet — run `npx wrangler login` once, then re-run\n",
       "CLOUDFLARE_API_TOKEN", ".config/.wrangler/config/default.toml"},
      {"fly", "flyctl", "  hint: not authenticated yet — run `flyctl auth login` once, then re-run\n", "FLY_API_TOKEN",
       ".fly/config.yml"},
  };
  root.write("fly.toml", "app = \"x\"\n");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.word);
    bin.add(c.tool);
    RunResult r = deploy({c.word});
    EXPECT_EQ(r.exitCode, 0) << r.out;
    EXPECT_EQ(stripAnsi(r.err).substr(0, c.hint.size()), c.hint);  // before the deploy starts
    EXPECT_FALSE(contains(r.out, "hint"));

    r = deploy({c.word}, {{c.tokenVar, "t"}});
    EXPECT_FALSE(contains(r.err, "hint:")) << r.err;

    home.write(c.markerFile, "{}");
    r = deploy({c.word});
    EXPECT_FALSE(contains(r.err, "hint:")) << r.err;
  }
}

TEST_F(Deploy, HugeOrInvalidOutputIsShownWithoutTrouble) {
  // About 3 MiB of output with bytes that are not UTF-8, then a failure.
  bin.add("railway", {.script = "yes \"$(printf 'xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx\\377\\376')\" | "
                                "head -c 3000000; printf '\\nlast line\\n'; exit 1"});
  RunResult r = runBrisko({.args = {"deploy", "railway"}, .dir = dir, .path = bin.pathWith(true), .home = home.path()});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_TRUE(r.out.ends_with("last line\x1b[0m\n  \x1b[31m✗\x1b[0m \x1b[31mdeploy to railway failed\x1b[0m\n"))
      << r.out.substr(r.out.size() - 200);
  EXPECT_TRUE(contains(r.out, "\xff\xfe\n"));
  EXPECT_LT(r.out.size(), size_t{2} << 20);  // only the tail of the output is kept
}

}  // namespace
}  // namespace brisko::testkit
