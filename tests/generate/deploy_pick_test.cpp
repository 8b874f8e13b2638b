/*
 * Tests for the deploy setup: the rule deciding when setup must not ask questions, and
 * `pickDeployTargets`, which keeps pre-selected targets without asking, shows a numbered platform
 * menu when nothing was detected, and otherwise draws a picker that can be accepted or toggled.
 * Script supplies the typed answers and records output and reads; StdinProbe fixes the terminal
 * check for a case and puts the real one back when it goes out of scope. Menu and picker text is
 * compared byte for byte, colour codes included.
 */
#include "generate/deploy_pick.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "base/term.h"
#include "support/kit.h"
#include "support/script_io.h"

namespace brisko::generate {
namespace {

using testkit::TempDir;

using testkit::Script;

// Target names in order, for compact comparisons.
std::vector<std::string> names(const std::vector<config::DeployTarget>& targets) {
  std::vector<std::string> out;
  for (const auto& t : targets) out.push_back(t.Name);
  return out;
}

// Detected targets as name, command and marker file; vercel and fly are pre-selected and docker
// and make are not, as WithoutAsking shows.
const std::vector<detect::DeployTarget> kFour = {
    {"vercel", "npx vercel --prod", "vercel.json"},
    {"docker", "docker build -t app . && docker push app", "Dockerfile"},
    {"make", "make deploy", "Makefile"},
    {"fly", "fly deploy", "fly.toml"},
};

using ::brisko::testkit::ScopedEnv;

// Replaces the stdin terminal check for its lifetime; the destructor sets it back to nullptr so
// later tests see the real check.
class StdinProbe {
 public:
  explicit StdinProbe(bool tty) {
    term::setStdinProbe([tty] { return tty; });
  }
  ~StdinProbe() { term::setStdinProbe(nullptr); }
};

// Non-interactive when any argument is exactly --force, -f, --non-interactive, --yes or -y, when
// BRISKO_NON_INTERACTIVE is set to anything but "0" or "" (so "false" counts), or when stdin is
// not a terminal.
TEST(NonInteractive, Rule) {
  struct Case {
    Args args;
    std::optional<std::string> env;
    bool tty;
    bool want;
  };
  const Case cases[] = {
      {{}, std::nullopt, true, false},
      {{"--force"}, std::nullopt, true, true},
      {{"--install-hooks", "-f"}, std::nullopt, true, true},
      {{"--non-interactive"}, std::nullopt, true, true},
      {{"--yes"}, std::nullopt, true, true},
      {{"-y"}, std::nullopt, true, true},
      {{"--Yes"}, std::nullopt, true, false},
      {{"-F"}, std::nullopt, true, false},
      {{"--yes=true"}, std::nullopt, true, false},
      {{}, "0", true, false},
      {{}, "", true, false},
      {{}, "false", true, true},
      {{}, "1", true, true},
      {{}, std::nullopt, false, true},
  };
  for (const auto& c : cases) {
    // A nullopt value leaves the variable unset for the case.
    ScopedEnv env("BRISKO_NON_INTERACTIVE", c.env);
    StdinProbe probe(c.tty);
    EXPECT_EQ(isNonInteractive(c.args), c.want)
        << (c.args.empty() ? "" : c.args.back()) << " env=" << c.env.value_or("<unset>") << " tty=" << c.tty;
  }
}

// Without asking, only pre-selected platforms are kept, each as a push deploy on main or master
// with its detected command and nothing else set.
TEST(PickDeployTargets, WithoutAsking) {
  Script s;
  auto got = pickDeployTargets(kFour, true, s.io());
  ASSERT_EQ(names(got), (std::vector<std::string>{"vercel", "fly"}));
  EXPECT_EQ(got[0].Trigger, "push");
  EXPECT_EQ(got[0].OnlyOn, (std::vector<std::string>{"main", "master"}));
  EXPECT_EQ(got[0].Run, "npx vercel --prod");
  EXPECT_TRUE(got[0].Triggers.empty() && got[0].Runner.empty() && got[0].Path.empty() && got[0].DependsOn.empty());
  EXPECT_FALSE(got[0].Verify.has_value());

  // Only platforms that are not pre-selected: the first one is.
  EXPECT_EQ(names(pickDeployTargets({kFour[1], kFour[2]}, true, s.io())), (std::vector<std::string>{"docker"}));
  // Nothing detected: no menu.
  EXPECT_TRUE(pickDeployTargets({}, true, s.io()).empty());
  // One target is taken without a question, whatever its platform.
  EXPECT_EQ(names(pickDeployTargets({kFour[1]}, false, s.io())), (std::vector<std::string>{"docker"}));
  EXPECT_EQ(s.out, "");
  EXPECT_EQ(s.reads, 0u);
}

// Nothing detected and interactive: the platform menu, where an empty answer means 0, skip.
TEST(DeployMenu, ExactText) {
  Script s{{"0"}};
  EXPECT_TRUE(pickDeployTargets({}, false, s.io()).empty());
  EXPECT_EQ(s.out,
            "\n"
            "  \x1b[34mi\x1b[0m No deploy target detected. Where do you deploy?\n"
            "\n"
            "    \x1b[34m1\x1b[0m  Cloudflare Workers/Pages\n"
            "    \x1b[34m2\x1b[0m  Vercel\n"
            "    \x1b[34m3\x1b[0m  Netlify\n"
            "    \x1b[34m4\x1b[0m  Fly.io\n"
            "    \x1b[34m5\x1b[0m  Railway\n"
            "    \x1b[34m6\x1b[0m  AWS (Serverless)\n"
            "    \x1b[34m7\x1b[0m  Docker\n"
            "    \x1b[34m8\x1b[0m  Kubernetes\n"
            "    \x1b[34m9\x1b[0m  Custom command\n"
            "    \x1b[34m0\x1b[0m  Skip (no deploy)\n"
            "\n"
            "  Choice [0]: ");
}

// Answers are trimmed; 9 asks a second question for a command, also trimmed; an empty command, end
// of input, out-of-range numbers, other text and 0 give no target.
TEST(DeployMenu, Answers) {
  struct Case {
    std::vector<std::string> answers;
    std::optional<std::string> run;  // nullopt: no target
  };
  const Case cases[] = {
      {{"2"}, "npx vercel --prod"},
      {{" 4 "}, "fly deploy"},
      {{"8"}, "kubectl apply -f k8s/"},
      {{"9", "npm run deploy"}, "npm run deploy"},
      {{"9", "  ./ship.sh --prod  "}, "./ship.sh --prod"},
      {{"9", ""}, std::nullopt},
      {{"9"}, std::nullopt},
      {{"11"}, std::nullopt},
      {{"x"}, std::nullopt},
      {{"0"}, std::nullopt},
      {{""}, std::nullopt},
      {{}, std::nullopt},
  };
  for (const auto& c : cases) {
    Script s{c.answers};
    auto got = pickDeployTargets({}, false, s.io());
    std::string trace = c.answers.empty() ? "<eof>" : c.answers.front();
    if (!c.run) {
      EXPECT_TRUE(got.empty()) << trace;
      continue;
    }
    ASSERT_EQ(got.size(), 1u) << trace;
    EXPECT_EQ(got[0], pushDeploy("deploy", *c.run)) << trace;
    EXPECT_EQ(got[0].Trigger, "push");
    EXPECT_EQ(got[0].OnlyOn, (std::vector<std::string>{"main", "master"}));
  }

  Script custom{{"9", "npm run deploy"}};
  pickDeployTargets({}, false, custom.io());
  EXPECT_TRUE(custom.out.ends_with("\n  Choice [0]:   Deploy command: ")) << custom.out;
}

// Answering "n" to accept-defaults asks for numbers to toggle, then the picker is drawn again;
// names are padded to the longest one so the marker files line up.
TEST(DeployPicker, ExactText) {
  std::vector<detect::DeployTarget> two = {{"vercel", "npx vercel --prod", "vercel.json"},
                                           {"make", "make deploy", "Makefile"}};
  const std::string header =
      "\n  \x1b[34m◆\x1b[0m \x1b[1mDeploy targets\x1b[0m\n"
      "  \x1b[2m│\x1b[0m\n";
  const std::string footer =
      "  \x1b[2m│\x1b[0m\n"
      "  \x1b[2m│\x1b[0m  \x1b[32m●\x1b[0m deploy  \x1b[2m○\x1b[0m skip\n"
      "  \x1b[2m╰\x1b[0m\n";
  const std::string vercelOn =
      "  \x1b[2m│\x1b[0m  \x1b[32m●\x1b[0m  \x1b[2m1\x1b[0m \x1b[1mvercel\x1b[0m  \x1b[2mvercel.json\x1b[0m\n";
  const std::string makeOff =
      "  \x1b[2m│\x1b[0m  \x1b[2m○\x1b[0m  \x1b[2m2\x1b[0m \x1b[2mmake\x1b[0m    \x1b[2mMakefile\x1b[0m\n";
  const std::string makeOn =
      "  \x1b[2m│\x1b[0m  \x1b[32m●\x1b[0m  \x1b[2m2\x1b[0m \x1b[1mmake\x1b[0m    \x1b[2mMakefile\x1b[0m\n";

  Script s{{"n", "2"}};
  auto got = pickDeployTargets(two, false, s.io());
  EXPECT_EQ(names(got), (std::vector<std::string>{"vercel", "make"}));
  EXPECT_EQ(s.out, header + vercelOn + makeOff + footer +
                       "\n  \x1b[2m◇\x1b[0m Accept defaults? [Y/n]: "
                       "  \x1b[2m◇\x1b[0m Toggle (e.g. \x1b[34m3 5\x1b[0m): " +
                       header + vercelOn + makeOn + footer);
}

// Only answers spelling "no" in any case and with spaces ("n", "NO", " No ") lead to toggling;
// anything else, even "nope", accepts the defaults. Toggles outside 1..4 are skipped and a number
// named twice is flipped back.
TEST(DeployPicker, Answers) {
  struct Case {
    std::vector<std::string> answers;
    std::vector<std::string> want;
    size_t renders;
  };
  const Case cases[] = {
      {{"n", "1 3 0 9 x"}, {"make", "fly"}, 2},  // 0, 9 and x are ignored
      {{"NO", "3 3"}, {"vercel", "fly"}, 2},     // named twice flips twice
      {{" No ", "2"}, {"vercel", "docker", "fly"}, 2},
      {{"n", "1 4"}, {}, 2},
      {{"n", ""}, {"vercel", "fly"}, 2},
      {{"n"}, {"vercel", "fly"}, 2},
      {{"yes"}, {"vercel", "fly"}, 1},
      {{"y"}, {"vercel", "fly"}, 1},
      {{""}, {"vercel", "fly"}, 1},
      {{"nope", "1"}, {"vercel", "fly"}, 1},
      {{}, {"vercel", "fly"}, 1},
  };
  for (const auto& c : cases) {
    Script s{c.answers};
    std::string trace = c.answers.empty() ? "<eof>" : c.answers.front();
    EXPECT_EQ(names(pickDeployTargets(kFour, false, s.io())), c.want) << trace;
    size_t renders = 0;
    // Each picker draw prints its header once, so the header count is the number of draws.
    for (size_t at = 0; (at = s.out.find("Deploy targets", at)) != std::string::npos; ++at) ++renders;
    EXPECT_EQ(renders, c.renders) << trace;
  }
}

// --- Terraform-declared pipelines ---

}  // namespace
}  // namespace brisko::generate
