// The deploy targets against fake platform tools on PATH: the argument list of every
// target, missing settings, the multi-step rules under failures, the child's environment
// and folder, and the staging variant.
#include "deploy/deploy.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/mask.h"
#include "support/kit.h"

namespace brisko::deploy {
namespace {

using testkit::FakeBin;
using testkit::FakeCall;
using testkit::FakeSpec;
using testkit::ScopedEnv;
using testkit::TempDir;
using Argv = std::vector<std::string>;

// The tools any target may call; SetUp fakes each of them, and callsOf reads the recorded calls
// back in this order.
const std::vector<std::string> kTools = {"npx",      "aws",   "gcloud",    "az",     "func",
                                         "docker-compose", "kubectl", "railway", "flyctl", "curl",
                                         "rsync",    "terraform", "pulumi", "ansible-playbook"};

// Every call of every tool as "<tool> <args...>", grouped by tool in kTools order.
std::vector<Argv> callsOf(const FakeBin& fakes) {
  std::vector<Argv> out;
  // Calls are grouped by tool, so the order between different tools is lost; each row of
  // kDeployCases calls a single tool, so only the recorded order within one tool matters, as with
  // the two aws calls of the aws-s3 row.
  for (const auto& tool : kTools) {
    for (const FakeCall& c : fakes.calls(tool)) {
      // The tool name goes first so an expected row reads like a command line, e.g. {"kubectl",
      // "apply", "-f", "k8s/"}.
      Argv argv{tool};
      argv.insert(argv.end(), c.args.begin(), c.args.end());
      out.push_back(std::move(argv));
    }
  }
  return out;
}

// The fake tools alone on PATH, so a real one installed here can never answer.
class DeployTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Every tool gets a fake up front, so a call to a tool a target should not use is still
    // recorded and shows up in allCalls.
    for (const auto& tool : kTools) bin.add(tool);
  }
  // Credentials a deploy registered for masking stay with the test that used them.
  void TearDown() override { mask::reset(); }

  // Reads only the fixture's bin; a test that puts another FakeBin on PATH must read that one
  // instead.
  std::vector<Argv> allCalls() const { return callsOf(bin); }

  // The recorded environment without PWD, which the fake's own shell exports.
  static std::map<std::string, std::string> envOf(FakeCall c) {
    // c is taken by value, so erasing PWD leaves the recorded call unchanged for later checks.
    c.env.erase("PWD");
    return c.env;
  }

  Result deploy(std::string_view target, const Vars& vars) {
    // Every fixture deploy runs in the temp project folder with a background context.
    return Deploy(Context::background(), target, project.path(), vars);
  }

  // Declared before path because members are initialised in declaration order and path's
  // initialiser reads bin.
  FakeBin bin;
  TempDir project{"brisko-project-"};
  ScopedEnv path{"PATH", bin.pathWith(false)};
};

// Every target with the arguments its settings give: one test per row, so that the rows
// run in parallel.
struct DeployCase {
  // The name passed to Deploy; the result's Target must echo it.
  std::string target;
  // An empty table means every setting takes its default.
  Vars vars;
  // The full expected call list across all tools, in callsOf order.
  std::vector<Argv> calls;
};
// Rows with {} show the defaults, e.g. cloudflare-pages deploys "dist" under the project name
// "app". Values with spaces ("my site", "build out") come back as single arguments, so no shell
// word splitting happens.
const DeployCase kDeployCases[] = {
    {"cloudflare-pages", {}, {{"npx", "wrangler", "pages", "deploy", "dist", "--project-name", "app"}}},
    {"cloudflare-pages",
     {{"CF_PROJECT", "my site"}, {"CF_DIST_DIR", "build out"}},
     {{"npx", "wrangler", "pages", "deploy", "build out", "--project-name", "my site"}}},
    {"cloudflare-workers", {}, {{"npx", "wrangler", "deploy"}}},
    {"aws-ecs",
     {{"AWS_ECS_CLUSTER", "prod"}, {"AWS_ECS_SERVICE", "web"}},
     {{"aws", "ecs", "update-service", "--cluster", "prod", "--service", "web", "--force-new-deployment"}}},
    {"aws-lambda",
     {{"AWS_LAMBDA_FUNCTION", "fn"}},
     {{"aws", "lambda", "update-function-code", "--function-name", "fn", "--zip-file", "fileb://function.zip"}}},
    {"aws-lambda",
     {{"AWS_LAMBDA_FUNCTION", "fn"}, {"AWS_LAMBDA_ZIP", "out/fn.zip"}},
     {{"aws", "lambda", "update-function-code", "--function-name", "fn", "--zip-file", "fileb://out/fn.zip"}}},
    {"aws-s3", {{"AWS_S3_BUCKET", "site"}}, {{"aws", "s3", "sync", "dist", "s3://site", "--delete"}}},
    {"aws-s3",
     {{"AWS_S3_BUCKET", "site"}, {"AWS_S3_SRC_DIR", "public"}, {"AWS_CLOUDFRONT_ID", "E123"}},
     {{"aws", "s3", "sync", "public", "s3://site", "--delete"},
      {"aws", "cloudfront", "create-invalidation", "--distribution-id", "E123", "--paths", "/*"}}},
    {"gcp-cloud-run",
     {{"GCP_SERVICE", "api"}, {"GCP_IMAGE", "gcr.io/p/api:1"}},
     {{"gcloud", "run", "deploy", "api", "--image", "gcr.io/p/api:1", "--region", "us-central1", "--platform",
       "managed", "--allow-unauthenticated"}}},
    {"gcp-cloud-run",
     {{"GCP_SERVICE", "api"}, {"GCP_IMAGE", "img"}, {"GCP_REGION", "europe-west1"}},
     {{"gcloud", "run", "deploy", "api", "--image", "img", "--region", "europe-west1", "--platform", "managed",
       "--allow-unauthenticated"}}},
    {"gcp-app-engine", {}, {{"gcloud", "app", "deploy", "--quiet", "--promote"}}},
    {"azure-app-service",
     {{"AZURE_APP_NAME", "web"}, {"AZURE_RESOURCE_GROUP", "rg"}},
     {{"az", "webapp", "deploy", "--name", "web", "--resource-group", "rg", "--type", "zip", "--src-path",
       "deploy.zip"}}},
    {"docker",
     {},
     {{"docker-compose", "-f", "docker-compose.yml", "down"}, {"docker-compose", "-f", "docker-compose.yml", "up", "-d"}}},
    {"docker",
     {{"COMPOSE_FILE", "prod.yml"}},
     {{"docker-compose", "-f", "prod.yml", "down"}, {"docker-compose", "-f", "prod.yml", "up", "-d"}}},
    {"kubernetes", {}, {{"kubectl", "apply", "-f", "k8s/"}}},
    {"kubernetes", {{"K8S_MANIFEST", "deploy/app.yaml"}}, {{"kubectl", "apply", "-f", "deploy/app.yaml"}}},
    {"vercel", {}, {{"npx", "vercel", "--prod", "--yes"}}},
    {"railway", {}, {{"railway", "up"}}},
    {"fly", {}, {{"flyctl", "deploy", "--now"}}},
    {"render",
     {{"RENDER_DEPLOY_HOOK_URL", "https://api.render.example/deploy/srv-1?key=k"}},
     {{"curl", "-fsS", "-X", "POST", "https://api.render.example/deploy/srv-1?key=k"}}},
    {"netlify", {}, {{"npx", "netlify", "deploy", "--prod", "--dir", "dist"}}},
    {"netlify", {{"NETLIFY_DIST_DIR", "_site"}}, {{"npx", "netlify", "deploy", "--prod", "--dir", "_site"}}},
    {"ssh",
     {{"SSH_HOST", "deploy@web1"}, {"SSH_PATH", "/srv/my app"}},
     {{"rsync", "-avz", "--delete", "./", "deploy@web1:/srv/my app"}}},
    {"terraform",
     {},
     {{"terraform", "init", "-input=false"},
      {"terraform", "plan", "-input=false"},
      {"terraform", "apply", "-auto-approve", "-input=false"}}},
    {"terraform",
     {{"TF_WORKSPACE", "qa"}},
     {{"terraform", "init", "-input=false"},
      {"terraform", "workspace", "select", "qa"},
      {"terraform", "plan", "-input=false"},
      {"terraform", "apply", "-auto-approve", "-input=false"}}},
    {"cloudformation",
     {{"AWS_STACK_NAME", "app"}},
     {{"aws", "cloudformation", "deploy", "--template-file", "template.yaml", "--stack-name", "app",
       "--capabilities", "CAPABILITY_IAM", "CAPABILITY_NAMED_IAM"}}},
    {"cloudformation",
     {{"AWS_STACK_NAME", "app"},
      {"AWS_TEMPLATE_FILE", "cfn.yml"},
      {"AWS_REGION", "eu-west-1"},
      {"AWS_PARAMS_FILE", "params.json"}},
     {{"aws", "cloudformation", "deploy", "--template-file", "cfn.yml", "--stack-name", "app", "--capabilities",
       "CAPABILITY_IAM", "CAPABILITY_NAMED_IAM", "--region", "eu-west-1", "--parameter-overrides",
       "file://params.json"}}},
    {"pulumi", {}, {{"pulumi", "up", "--yes", "--non-interactive"}}},
    {"pulumi",
     {{"PULUMI_STACK", "dev"}},
     {{"pulumi", "stack", "select", "dev"}, {"pulumi", "up", "--yes", "--non-interactive"}}},
    {"ansible", {}, {{"ansible-playbook", "playbook.yml"}}},
    {"ansible",
     {{"ANSIBLE_INVENTORY", "hosts.ini"}, {"ANSIBLE_PLAYBOOK", "site.yml"}},
     {{"ansible-playbook", "-i", "hosts.ini", "site.yml"}}},
    {"bicep",
     {{"AZURE_RESOURCE_GROUP", "rg"}},
     {{"az", "deployment", "group", "create", "--resource-group", "rg", "--template-file", "main.bicep"}}},
    {"bicep",
     {{"AZURE_RESOURCE_GROUP", "rg"},
      {"AZURE_BICEP_TEMPLATE", "infra.bicep"},
      {"AZURE_BICEP_PARAMS", "prod.bicepparam"},
      {"AZURE_DEPLOYMENT_NAME", "rel-1"}},
     {{"az", "deployment", "group", "create", "--resource-group", "rg", "--template-file", "infra.bicep",
       "--parameters", "prod.bicepparam", "--name", "rel-1"}}},
    {"azure-functions",
     {{"AZURE_FUNCTION_APP", "fnapp"}},
     {{"func", "azure", "functionapp", "publish", "fnapp"}}},
    {"azure-functions",
     {{"AZURE_FUNCTION_APP", "fnapp"}, {"AZURE_RESOURCE_GROUP", "rg"}, {"AZURE_FUNCTION_BUILD", "remote"}},
     {{"func", "azure", "functionapp", "publish", "fnapp", "--resource-group", "rg", "--build", "remote"}}},
    {"azure-functions",
     {{"AZURE_FUNCTION_APP", "fnapp"}, {"AZURE_FUNCTION_BUILD", "local"}},
     {{"func", "azure", "functionapp", "publish", "fnapp", "--build", "local"}}},
    {"azure-functions",  // only the exact spellings select a build
     {{"AZURE_FUNCTION_APP", "fnapp"}, {"AZURE_FUNCTION_BUILD", "Local"}},
     {{"func", "azure", "functionapp", "publish", "fnapp"}}},
};

// The registry and the table must name the same targets.
TEST(DeployTargets, TheTableCoversEveryTarget) {
  std::set<std::string> covered, keys;
  for (const auto& c : kDeployCases) covered.insert(c.target);
  for (const auto& row : targets()) keys.insert(std::string(row.key));
  // Pins the registry at 22 targets, so a new target forces this test to change even if the table
  // gains rows for it too.
  EXPECT_EQ(keys.size(), 22u);
  EXPECT_EQ(covered, keys);
}

// Each row becomes its own test with its own fakes and temp project, so rows cannot see each
// other's calls.
class DeployEveryTarget : public DeployTest, public ::testing::WithParamInterface<DeployCase> {};

TEST_P(DeployEveryTarget, RunsItsToolWithTheArgumentsItsSettingsGive) {
  const DeployCase& c = GetParam();
  Result r = deploy(c.target, c.vars);
  EXPECT_EQ(r.Target, c.target);
  // The tool's output is printed on failure to show why a fake refused.
  EXPECT_TRUE(r.Success) << r.Output;
  EXPECT_EQ(allCalls(), c.calls);
}

INSTANTIATE_TEST_SUITE_P(Table, DeployEveryTarget, ::testing::ValuesIn(kDeployCases), [](const auto& info) {
  // Several targets have more than one row, so the index keeps the test names distinct.
  return testkit::paramName(info.param.target) + "_" + std::to_string(info.index);
});

// An empty value counts as absent: the first case sets AWS_ECS_SERVICE to "" and still gets the
// message.
TEST_F(DeployTest, MissingRequiredSettingRunsNothing) {
  struct Case {
    std::string target;
    Vars vars;
    std::string message;
  };
  const Case cases[] = {
      {"aws-ecs", {{"AWS_ECS_CLUSTER", "prod"}, {"AWS_ECS_SERVICE", ""}}, "AWS_ECS_CLUSTER and AWS_ECS_SERVICE required"},
      {"aws-ecs", {{"AWS_ECS_SERVICE", "web"}}, "AWS_ECS_CLUSTER and AWS_ECS_SERVICE required"},
      {"aws-lambda", {{"AWS_LAMBDA_ZIP", "fn.zip"}}, "AWS_LAMBDA_FUNCTION required"},
      {"aws-s3", {{"AWS_CLOUDFRONT_ID", "E1"}}, "AWS_S3_BUCKET required"},
      {"gcp-cloud-run", {{"GCP_IMAGE", "img"}}, "GCP_SERVICE and GCP_IMAGE required"},
      {"gcp-cloud-run", {{"GCP_SERVICE", "api"}}, "GCP_SERVICE and GCP_IMAGE required"},
      {"azure-app-service", {{"AZURE_RESOURCE_GROUP", "rg"}}, "AZURE_APP_NAME and AZURE_RESOURCE_GROUP required"},
      {"render", {}, "RENDER_DEPLOY_HOOK_URL required (Render dashboard → service → Settings → Deploy Hook)"},
      {"ssh", {{"SSH_HOST", "web1"}}, "SSH_HOST and SSH_PATH required"},
      {"cloudformation", {{"AWS_REGION", "eu-west-1"}}, "AWS_STACK_NAME required"},
      {"bicep", {{"AZURE_BICEP_TEMPLATE", "main.bicep"}}, "AZURE_RESOURCE_GROUP required"},
      {"azure-functions", {{"AZURE_RESOURCE_GROUP", "rg"}}, "AZURE_FUNCTION_APP required (Function App name)"},
  };
  for (const auto& c : cases) {
    Result r = deploy(c.target, c.vars);
    EXPECT_EQ(r.Target, c.target);
    EXPECT_FALSE(r.Success) << c.target;
    EXPECT_EQ(r.Output, c.message);
    // A refused deploy reports no address.
    EXPECT_EQ(r.URL, "");
  }
  // One check after the loop covers every case: no tool ran for any of them.
  EXPECT_TRUE(allCalls().empty());
}

// Every setting a target reads, each with an ordinary value of its own ("val.NAME").
Vars everySetting() {
  const char* names[] = {"CF_PROJECT", "CF_DIST_DIR", "AWS_ECS_CLUSTER", "AWS_ECS_SERVICE", "AWS_LAMBDA_FUNCTION",
                         "AWS_LAMBDA_ZIP", "AWS_S3_BUCKET", "AWS_S3_SRC_DIR", "AWS_CLOUDFRONT_ID", "GCP_SERVICE",
                         "GCP_IMAGE", "GCP_REGION", "AZURE_APP_NAME", "AZURE_RESOURCE_GROUP", "COMPOSE_FILE",
                         "K8S_MANIFEST", "RENDER_DEPLOY_HOOK_URL", "NETLIFY_DIST_DIR", "SSH_HOST", "SSH_PATH",
                         "TF_WORKSPACE", "AWS_STACK_NAME", "AWS_TEMPLATE_FILE", "AWS_REGION", "AWS_PARAMS_FILE",
                         "PULUMI_STACK", "ANSIBLE_INVENTORY", "ANSIBLE_PLAYBOOK", "AZURE_BICEP_TEMPLATE",
                         "AZURE_BICEP_PARAMS", "AZURE_DEPLOYMENT_NAME", "AZURE_FUNCTION_APP"};
  Vars vars;
  // The "val." prefix plus the upper-case name lets the scan below tell which setting a value came
  // from, e.g. "val.SSH_HOST".
  for (const char* name : names) vars[name] = std::string("val.") + name;
  // This value selects a build option, so its argument appears. It lacks the "val." prefix, so it
  // never counts as a leading setting.
  vars["AZURE_FUNCTION_BUILD"] = "remote";
  return vars;
}

// Against the runners themselves: a setting whose value begins an argument of its tool is
// one the table checks, so no new argument escapes the check unnoticed.
TEST_F(DeployTest, TableListsEverySettingThatBeginsAnArgument) {
  for (const TargetRow& row : targets()) {
    SCOPED_TRACE(std::string(row.key));
    // A fresh FakeBin per row keeps one target's calls from mixing with another's. onlyFresh puts
    // it alone on PATH for this iteration.
    FakeBin fresh;
    for (const auto& tool : kTools) fresh.add(tool);
    ScopedEnv onlyFresh("PATH", fresh.pathWith(false));
    // Every target must succeed with every setting filled in; otherwise there would be no calls to
    // scan.
    ASSERT_TRUE(Deploy(Context::background(), row.key, project.path(), everySetting()).Success);
    std::set<std::string> leading;
    for (const Argv& call : callsOf(fresh)) {
      for (const std::string& arg : call) {
        if (!arg.starts_with("val.")) continue;
        // The scan starts at index 4, just past "val.", and stops at the first character outside
        // the name alphabet. For "val.SSH_HOST:val.SSH_PATH" it stops at ':', so only SSH_HOST
        // counts. That fits the later test, where SSH_PATH "-srv" is accepted. npos means the name
        // runs to the end of the argument.
        size_t end = arg.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_", 4);
        leading.insert(arg.substr(4, end == std::string::npos ? std::string::npos : end - 4));
      }
    }
    const std::set<std::string> listed(row.arguments.begin(), row.arguments.end());
    // Set equality fails both ways: a setting that begins an argument but is unlisted, and a
    // listed one that no longer begins one.
    EXPECT_EQ(leading, listed);
  }
}

TEST_F(DeployTest, ValueThatWouldBeReadAsAnOptionIsRefusedAndNothingRuns) {
  // Each value begins with "-". The lone "-" shows that even a single dash is refused.
  const std::string hostile[] = {"-e sh -c 'touch pwned'", "--config=/etc/passwd",
                                 "--impersonate-service-account=x@example.iam", "-"};
  size_t checked = 0;
  for (const TargetRow& row : targets()) {
    for (std::string_view name : row.arguments) {
      for (const std::string& value : hostile) {
        SCOPED_TRACE(std::string(row.key) + " " + std::string(name) + "=" + value);
        Vars vars = everySetting();
        // Every other setting stays ordinary, so the only reason to fail is the one dash value,
        // and the message must name that setting.
        vars[std::string(name)] = value;
        Result r = deploy(row.key, vars);
        EXPECT_EQ(r.Target, row.key);
        EXPECT_FALSE(r.Success);
        EXPECT_EQ(r.Output, "refusing to deploy: " + std::string(name) +
                                " starts with \"-\" and would be read as an option");
        ++checked;
      }
    }
  }
  // At least 4 values times 25 setting names, so an empty arguments list cannot make the loops
  // pass by running nothing.
  EXPECT_GE(checked, 4 * 25u);
  // The ones named where they came from, and the staging variant too.
  Vars vars = {{"CF_PROJECT", "--evil"}};
  // The extra table maps a setting to the words the message uses for it, here "the folder name"
  // instead of CF_PROJECT.
  EXPECT_EQ(Deploy(Context::background(), "cloudflare-pages", project.path(), vars, {{"CF_PROJECT", "folder name"}})
                .Output,
            "refusing to deploy: the folder name starts with \"-\" and would be read as an option");
  // The staged variant refuses the same value and returns an error as well as a failed result.
  auto [staged, st] = StagedDeploy(Context::background(), project.path(), vars, "cloudflare-pages");
  EXPECT_FALSE(staged.Deploy.Success);
  EXPECT_FALSE(st);
  // Across every refused attempt above, the staged one included, no tool ran.
  EXPECT_TRUE(allCalls().empty());

  // A dash anywhere but at the start is an ordinary value.
  ASSERT_TRUE(deploy("ssh", {{"SSH_HOST", "web-1"}, {"SSH_PATH", "-srv"}}).Success);
  // The host begins the rsync argument, so "-srv" after "web-1:" never starts one.
  EXPECT_EQ(allCalls(), (std::vector<Argv>{{"rsync", "-avz", "--delete", "./", "web-1:-srv"}}));
}

TEST_F(DeployTest, CredentialsAreMaskedInTheOutput) {
  // Adding a tool again replaces its fake. This one prints the credential the deploy was given.
  bin.add("flyctl", {.script = "echo \"auth failed for $FLY_API_TOKEN\"; exit 1"});
  bin.add("railway", {.script = "echo \"token $FLY_API_TOKEN, $RAILWAY_TOKEN\"; exit 1"});
  const Vars vars = {{"FLY_API_TOKEN", "fo1-secret-token"}, {"RAILWAY_TOKEN", "rw-secret-token"}};
  Result r = deploy("fly", vars);
  EXPECT_EQ(r.Output, "auth failed for ***");
  // A target masks its own credentials (and what was masked before).
  r = deploy("railway", vars);
  EXPECT_EQ(r.Output, "token ***, ***");
}

// `deploy <target>` masks what a run's deploy step masks: every row's credentials, not
// only the target's own (a tool may print any variable of the environment it gets).
TEST_F(DeployTest, EveryRowsCredentialsAreMasked) {
  // Neither variable belongs to fly, yet both are masked. The whole hook URL, query included,
  // becomes one "***".
  bin.add("flyctl", {.script = "echo \"$PULUMI_CONFIG_PASSPHRASE $RENDER_DEPLOY_HOOK_URL\"; exit 1"});
  Result r = deploy("fly", {{"PULUMI_CONFIG_PASSPHRASE", "correct horse staple"},
                            {"RENDER_DEPLOY_HOOK_URL", "https://api.render.example/deploy/srv-x?key=k9"}});
  EXPECT_EQ(r.Output, "*** ***");
}

// A key file in a credential, printed a line at a time behind the tool's own prefix.
TEST_F(DeployTest, EachLineOfAMultiLineCredentialIsMasked) {
  // The secret is printed one line at a time behind a prefix, so the whole value never appears in
  // one piece. Each line must be masked on its own.
  bin.add("az", {.script = "printf '%s\\n' \"$AZURE_CLIENT_SECRET\" | while read -r l; do echo \"az: $l\"; done; exit 1"});
  Result r = deploy("azure-app-service", {{"AZURE_APP_NAME", "web"},
                                          {"AZURE_RESOURCE_GROUP", "rg"},
                                          {"AZURE_CLIENT_SECRET", "MIFPmPKQBKDLUXLJ1078\nEa5uLmTvXhW4qVC3"}});
  EXPECT_EQ(r.Output, "az: ***\naz: ***");
}

// The output is masked before its tail is cut: a token that the cut would split shows
// no part of itself.
TEST_F(DeployTest, TokenAcrossTheTailCutShowsNoPart) {
  const std::string token = "tok-ABCDWXYZ012345";
  // The tool prints 100 bytes, the token, then enough that the cut falls inside the token.
  const size_t after = kOutputTail - token.size() / 2;
  // head and tr are called by full path because PATH holds only the fakes.
  bin.add("flyctl", {.script = "printf '%0100d' 0; printf '%s' \"$FLY_API_TOKEN\"; " + testkit::toolPath("head") +
                               " -c " + std::to_string(after) + " /dev/zero | " + testkit::toolPath("tr") +
                               " '\\0' y; exit 1"});
  Result r = deploy("fly", {{"FLY_API_TOKEN", token}});
  EXPECT_EQ(r.Output.size(), kOutputTail);
  EXPECT_EQ(r.Output.find("012345"), std::string::npos) << r.Output.substr(0, 40);
  EXPECT_TRUE(r.Output.starts_with("000000***yyy")) << r.Output.substr(0, 40);
}

TEST_F(DeployTest, EmptyTableSeesNoSettingsButGivesToolsTheWholeEnvironment) {
  // Settings come from the table only: the process variable is ignored and the deploy is refused.
  ScopedEnv setting("AWS_LAMBDA_FUNCTION", "from-process");  // settings come from the table only
  EXPECT_EQ(deploy("aws-lambda", {}).Output, "AWS_LAMBDA_FUNCTION required");

  ScopedEnv marker("BRISKO_DEPLOY_TEST_INHERITED", "yes");
  // With an empty table the tool inherits the whole process environment, including
  // AWS_LAMBDA_FUNCTION. That is why other tests pass {{"X", "1"}}: it keeps the tool's
  // environment to the table.
  ASSERT_TRUE(deploy("railway", {}).Success);
  auto calls = bin.calls("railway");
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].env["BRISKO_DEPLOY_TEST_INHERITED"], "yes");
  EXPECT_EQ(calls[0].env["AWS_LAMBDA_FUNCTION"], "from-process");
}

TEST_F(DeployTest, ToolGetsExactlyTheTableAsEnvironmentAndRunsInTheProjectFolder) {
  ScopedEnv marker("BRISKO_DEPLOY_TEST_INHERITED", "yes");
  // A space, an '=' inside a value and an empty value must all reach the tool unchanged.
  const Vars vars = {{"K8S_MANIFEST", "k8s/app.yaml"}, {"TOKEN", "a b=c"}, {"EMPTY", ""}};
  ASSERT_TRUE(deploy("kubernetes", vars).Success);
  auto calls = bin.calls("kubectl");
  ASSERT_EQ(calls.size(), 1u);
  // With a non-empty table the tool gets exactly the table, so the inherited marker is absent.
  EXPECT_EQ(envOf(calls[0]), (std::map<std::string, std::string>(vars.begin(), vars.end())));
  // Compared in canonical form so a temp path reached through a symlink still matches.
  EXPECT_EQ(calls[0].dir, std::filesystem::canonical(project.path()).string());
}

TEST_F(DeployTest, OutputIsBothStreamsInOrderTrimmed) {
  // stderr and stdout lines must appear in the order printed. The trailing space and the blank
  // line are trimmed off the end.
  bin.add("railway", {.script = "printf 'one\\n' >&2; printf 'two\\n'; printf 'three \\n\\n' >&2"});
  bin.add("flyctl", {.stdoutText = "\n  starting\n", .stderrText = "Error: no app\n\n", .exitCode = 1});
  Result ok = deploy("railway", {{"X", "1"}});
  EXPECT_TRUE(ok.Success);
  EXPECT_EQ(ok.Output, "one\ntwo\nthree");

  Result failed = deploy("fly", {{"X", "1"}});
  EXPECT_EQ(failed.Target, "fly");
  EXPECT_FALSE(failed.Success);
  // Leading blank lines and spaces are trimmed too, while the newline between the two streams
  // stays.
  EXPECT_EQ(failed.Output, "starting\nError: no app");
}

TEST_F(DeployTest, ToolThatCannotStartSaysWhy) {
  ScopedEnv empty("PATH", TempDir().path());
  Result r = deploy("vercel", {{"X", "1"}});
  EXPECT_EQ(r.Target, "vercel");
  EXPECT_FALSE(r.Success);
  // The message quotes the tool that could not be found.
  EXPECT_EQ(r.Output, "exec: \"npx\": executable file not found in $PATH");

  // The table's PATH is the tool's, not where the tool is looked for.
  ScopedEnv fakes("PATH", bin.pathWith(false));
  // The table's PATH reaches the child, but the tool is still looked up on the process PATH.
  EXPECT_TRUE(deploy("railway", {{"PATH", "/nonexistent"}}).Success);
}

TEST_F(DeployTest, UnknownTargetRunsNothing) {
  // Matching is exact: other case, a prefix, path-like forms, empty or leading space are all
  // unknown.
  for (const char* target : {"AWS-ECS", "Fly", "gcp", "../fly", "fly/..", "fly/", "", " railway"}) {
    Result r = deploy(target, {});
    EXPECT_EQ(r.Target, target);
    EXPECT_FALSE(r.Success);
    EXPECT_EQ(r.Output, std::string("unknown target: ") + target);
  }
  EXPECT_TRUE(allCalls().empty());
}

TEST_F(DeployTest, AddressIsReadFromASuccessfulDeployOnly) {
  bin.add("railway", {.stdoutText = "Uploading\nLive: https://app.up.example/ (ready)\n"});
  // The address is cut out of the middle of a line and ends at the whitespace before "(ready)".
  EXPECT_EQ(deploy("railway", {{"X", "1"}}).URL, "https://app.up.example/");

  bin.add("railway", {.stdoutText = "Build logs: https://logs.example/b/1\n", .exitCode = 1});
  Result failed = deploy("railway", {{"X", "1"}});
  EXPECT_FALSE(failed.Success);
  // A link in a failed run's output is not reported.
  EXPECT_EQ(failed.URL, "");
}

TEST_F(DeployTest, AwsS3InvalidatesOnlyAfterSyncAndIgnoresItsOutcome) {
  const Vars vars = {{"AWS_S3_BUCKET", "site"}, {"AWS_CLOUDFRONT_ID", "E1"}};
  // The sync fails, so the invalidation never runs: one aws call.
  bin.add("aws", {.stdoutText = "sync failed", .exitCode = 1});
  Result r = deploy("aws-s3", vars);
  EXPECT_FALSE(r.Success);
  EXPECT_EQ(r.Output, "sync failed");
  EXPECT_EQ(bin.calls("aws").size(), 1u);

  // A new FakeBin so its call count starts at zero.
  FakeBin second;
  // Only the invalidation fails; the deploy still succeeds.
  second.add("aws", {.stdoutText = "upload: index.html", .script = "[ \"$1\" = cloudfront ] && exit 1"});
  ScopedEnv onlySecond("PATH", second.pathWith(false));
  r = deploy("aws-s3", vars);
  EXPECT_TRUE(r.Success);
  EXPECT_EQ(r.Target, "aws-s3");
  EXPECT_EQ(r.Output, "upload: index.html");
  ASSERT_EQ(second.calls("aws").size(), 2u);
  EXPECT_EQ(second.calls("aws")[1].args[0], "cloudfront");
}

TEST_F(DeployTest, DockerResultIsTheUpRun) {
  // With "-f docker-compose.yml down", $3 is "down". A failed down is ignored.
  bin.add("docker-compose", {.script = "[ \"$3\" = down ] && exit 1"});
  EXPECT_TRUE(deploy("docker", {{"X", "1"}}).Success);  // nothing to take down yet

  // A failed up decides the result and supplies its output.
  bin.add("docker-compose", {.script = "[ \"$3\" = up ] && { echo port taken; exit 1; }"});
  Result r = deploy("docker", {{"X", "1"}});
  EXPECT_FALSE(r.Success);
  EXPECT_EQ(r.Output, "port taken");
}

TEST_F(DeployTest, PulumiStopsWhenTheStackCannotBeSelected) {
  bin.add("pulumi", {.script = "[ \"$1\" = stack ] && { echo no stack dev; exit 1; }"});
  Result r = deploy("pulumi", {{"PULUMI_STACK", "dev"}});
  EXPECT_FALSE(r.Success);
  EXPECT_EQ(r.Target, "pulumi");
  EXPECT_EQ(r.Output, "no stack dev");
  // apply never runs after the failed stack select.
  EXPECT_EQ(bin.calls("pulumi").size(), 1u);
}

TEST_F(DeployTest, TerraformStepsStopWhereTheSequenceSays) {
  struct Case {
    std::string failing;  // shell test on the arguments that makes a step fail
    std::vector<Argv> calls;
    bool success;
  };
  const Argv init = {"init", "-input=false"}, select = {"workspace", "select", "qa"},
             create = {"workspace", "new", "qa"}, plan = {"plan", "-input=false"},
             apply = {"apply", "-auto-approve", "-input=false"};
  const Case cases[] = {
      {"[ \"$1\" = init ]", {init}, false},
      {"[ \"$2\" = select ]", {init, select, create, plan, apply}, true},
      {"[ \"$1\" = workspace ]", {init, select, create, plan, apply}, true},  // new failing too: plan decides
      {"[ \"$1\" = plan ]", {init, select, plan}, false},
      {"[ \"$1\" = apply ]", {init, select, plan, apply}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.failing);
    FakeBin tf;
    // When the shell test is false, the fake carries on and succeeds.
    tf.add("terraform", {.script = c.failing + " && exit 1"});
    ScopedEnv onlyTf("PATH", tf.pathWith(false));
    Result r = deploy("terraform", {{"TF_WORKSPACE", "qa"}});
    EXPECT_EQ(r.Success, c.success);
    EXPECT_EQ(r.Target, "terraform");
    std::vector<Argv> calls;
    for (const auto& call : tf.calls("terraform")) calls.push_back(call.args);
    EXPECT_EQ(calls, c.calls);
  }
}

TEST_F(DeployTest, TerraformStepsSeeOnlyTheirVariablesAndTheTable) {
  ScopedEnv var("TF_VAR_region", "eu-west-1");
  ScopedEnv other("BRISKO_DEPLOY_TEST_INHERITED", "yes");
  // The table is empty, yet the steps do not get the whole process environment.
  ASSERT_TRUE(deploy("terraform", {}).Success);
  auto calls = bin.calls("terraform");
  ASSERT_EQ(calls.size(), 3u);
  for (const auto& c : calls) {
    // Each of the 3 steps sees only the process TF_VAR_ variable.
    EXPECT_EQ(envOf(c), (std::map<std::string, std::string>{{"TF_VAR_region", "eu-west-1"}}));
  }

  // tfEnv merges the process TF_VAR_ variables with the table, and the table's value wins on a
  // clash.
  Vars merged = tfEnv({{"TF_VAR_region", "us-east-1"}, {"AWS_PROFILE", "ci"}});
  EXPECT_EQ(merged["TF_VAR_region"], "us-east-1");  // the table wins
  EXPECT_EQ(merged["AWS_PROFILE"], "ci");
  EXPECT_EQ(merged.count("BRISKO_DEPLOY_TEST_INHERITED"), 0u);
}

TEST(PreviewURL, FirstLongEnoughHttpsLine) {
  struct Case {
    const char* output;
    const char* preview;
  };
  const Case cases[] = {
      {"Uploading\nhttps://abc.app.pages.example\nhttps://second.example\n", "https://abc.app.pages.example"},
      {"https://\nhttps://x.example", "https://x.example"},  // the bare scheme does not count
      {"see https://a.example\n  https://b.example\nhttp://c.example\n", ""},  // nothing trimmed
      {"https://d.example\r\n", "https://d.example\r"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(previewURL(c.output), c.preview) << c.output;
}

TEST_F(DeployTest, StagedCloudflarePagesDeploysThePreviewBranch) {
  bin.add("npx", {.stdoutText = "Uploaded 3 files\nhttps://1a2b.app.pages.example\nAlias: https://preview.app.pages.example\n"});
  const Vars vars = {{"CF_PROJECT", "site"}, {"CF_BRANCH", "main"}};
  auto [sr, st] = StagedDeploy(Context::background(), project.path(), vars, "cloudflare-pages");
  ASSERT_TRUE(st) << st.error().message();
  EXPECT_EQ(sr.Stage, "staging");
  EXPECT_FALSE(sr.Promoted);
  EXPECT_TRUE(sr.Deploy.Success);
  EXPECT_EQ(sr.Deploy.Target, "cloudflare-pages");
  EXPECT_EQ(sr.PreviewURL, "https://1a2b.app.pages.example");
  EXPECT_EQ(vars.at("CF_BRANCH"), "main");  // the caller's table is not changed
  auto calls = bin.calls("npx");
  ASSERT_EQ(calls.size(), 1u);
  // The arguments are those of a plain deploy; only the environment differs.
  EXPECT_EQ(calls[0].args, (Argv{"wrangler", "pages", "deploy", "dist", "--project-name", "site"}));
  // The child sees CF_BRANCH set to "preview" while the caller's table keeps "main".
  EXPECT_EQ(calls[0].env["CF_BRANCH"], "preview");

  bin.add("npx", {.stdoutText = "done, see dashboard"});
  // No https line gives an empty preview but no error.
  auto [none, noErr] = StagedDeploy(Context::background(), project.path(), vars, "cloudflare-pages");
  EXPECT_TRUE(noErr);
  EXPECT_EQ(none.PreviewURL, "");
}

TEST_F(DeployTest, StagedWorkersAndOtherTargets) {
  auto [workers, st] = StagedDeploy(Context::background(), project.path(), {{"X", "1"}}, "cloudflare-workers");
  ASSERT_TRUE(st);
  EXPECT_EQ(workers.Deploy.Target, "cloudflare-workers");
  // The workers staging deploy adds "--env staging".
  EXPECT_EQ(bin.calls("npx").at(0).args, (Argv{"wrangler", "deploy", "--env", "staging"}));

  bin.add("kubectl", {.stdoutText = "deployment.apps/web configured\nhttps://web.example"});
  auto [k8s, k8sErr] = StagedDeploy(Context::background(), project.path(), {{"X", "1"}}, "kubernetes");
  ASSERT_TRUE(k8sErr);
  Result plain = deploy("kubernetes", {{"X", "1"}});
  EXPECT_EQ(k8s.Deploy.Target, plain.Target);
  EXPECT_EQ(k8s.Deploy.Output, plain.Output);
  EXPECT_EQ(k8s.Deploy.URL, plain.URL);
  EXPECT_EQ(k8s.PreviewURL, "");  // only Pages reports a preview
  // Other targets run exactly as a plain deploy: the same arguments and the same result.
  EXPECT_EQ(bin.calls("kubectl").at(0).args, bin.calls("kubectl").at(1).args);
}

TEST_F(DeployTest, FailedStagedDeployIsAnError) {
  bin.add("npx", {.stdoutText = "Authentication error", .exitCode = 1});
  auto [sr, st] = StagedDeploy(Context::background(), project.path(), {{"X", "1"}}, "cloudflare-workers");
  ASSERT_FALSE(st);
  // The error message is "staging deploy failed: " followed by the deploy's output, and the failed
  // result still comes back.
  EXPECT_EQ(st.error().message(), "staging deploy failed: Authentication error");
  EXPECT_FALSE(sr.Deploy.Success);

  auto [unknown, unknownErr] = StagedDeploy(Context::background(), project.path(), {}, "gcp");
  ASSERT_FALSE(unknownErr);
  // An unknown target is reported through the same error prefix.
  EXPECT_EQ(unknownErr.error().message(), "staging deploy failed: unknown target: gcp");
  EXPECT_EQ(unknown.Deploy.Target, "gcp");
}

TEST(CollectEnv, ProcessEnvironmentAsTable) {
  ScopedEnv a("BRISKO_DEPLOY_TEST_EQ", "a=b=c");
  ScopedEnv b("BRISKO_DEPLOY_TEST_EMPTY", "");
  Vars vars = collectEnv();
  // Only the first '=' splits name from value.
  EXPECT_EQ(vars["BRISKO_DEPLOY_TEST_EQ"], "a=b=c");
  ASSERT_EQ(vars.count("BRISKO_DEPLOY_TEST_EMPTY"), 1u);
  // An empty value is kept as an entry, not dropped.
  EXPECT_EQ(vars["BRISKO_DEPLOY_TEST_EMPTY"], "");
}

}  // namespace
}  // namespace brisko::deploy
