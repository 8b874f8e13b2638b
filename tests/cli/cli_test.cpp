/*
 * Tests for the terminal output helpers: the one-line status printers, checked printing, the
 * header, the progress bar, tables, visible-width measuring and the spinner. Most tests run a
 * printer through captureOut and compare the exact bytes, colour escape sequences included.
 * PrintChecked is also run with descriptor 1 pointed at /dev/full so its write fails. The spinner
 * test swaps the standard-error terminal probe and restores it when done.
 */
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "base/term.h"
#include "cli/cli.h"

namespace brisko::cli {
namespace {

// Runs fn with standard output captured and returns what it printed. The fflush is needed because
// text still in the stdio buffer would otherwise be missed by the capture.
std::string captureOut(const std::function<void()>& fn) {
  testing::internal::CaptureStdout();
  fn();
  std::fflush(stdout);
  return testing::internal::GetCapturedStdout();
}

// Joins s n times, and n <= 0 gives an empty string. std::string(n, c) cannot repeat a multi-byte
// character such as "═", which is why this helper exists.
std::string repeat(std::string_view s, int n) {
  std::string r;
  for (int i = 0; i < n; ++i) r += s;
  return r;
}

TEST(Cli, LinePrinters) {
  // Each printer indents two spaces and colours its mark. Success, Error and Warn colour the
  // message too, and Warn still wraps an empty message in the colour codes.
  EXPECT_EQ(captureOut([] { Success("ok"); }), "  \x1b[32m✓\x1b[0m \x1b[32mok\x1b[0m\n");
  EXPECT_EQ(captureOut([] { Error("bad"); }), "  \x1b[31m✗\x1b[0m \x1b[31mbad\x1b[0m\n");
  EXPECT_EQ(captureOut([] { Warn(""); }), "  \x1b[33m●\x1b[0m \x1b[33m\x1b[0m\n");
  EXPECT_EQ(captureOut([] { Info("note"); }), "  \x1b[34mi\x1b[0m note\n");
  EXPECT_EQ(captureOut([] { Step(2, 5, "build"); }), "  \x1b[34m[2/5]\x1b[0m build\n");
}

TEST(Cli, PrintCheckedReportsAFailedWrite) {
  // With a working standard output, the text is written unchanged and the returned status is true.
  EXPECT_EQ(captureOut([] { EXPECT_TRUE(PrintChecked("{}\n")); }), "{}\n");

  // Standard output on a full device: the text cannot be written and the caller hears of it.
  std::fflush(stdout);
  // The real standard output is kept so it can be put back after descriptor 1 is pointed at
  // /dev/full, where every write fails for lack of space.
  int saved = ::dup(1);
  int full = ::open("/dev/full", O_WRONLY);
  ASSERT_GE(full, 0);
  ::dup2(full, 1);
  Status st = PrintChecked("{}\n");
  // This flush runs while descriptor 1 is still /dev/full, so any bytes left in the buffer fail
  // there instead of appearing later on the restored output.
  std::fflush(stdout);
  ::dup2(saved, 1);
  ::close(saved);
  ::close(full);
  ASSERT_FALSE(st);
  // The message names /dev/stdout and the system error text.
  EXPECT_EQ(st.error().message(), "write /dev/stdout: no space left on device");
}

TEST(Cli, HeaderPadding) {
  // Returns the length of the padding run on the second line: skip the 4-byte bold sequence, then
  // measure up to the first reset.
  auto padOf = [](const std::string& title) {
    std::string out = captureOut([&] { Header(title); });
    auto second = out.substr(out.find('\n') + 1);
    // Second line: Bold(padding) + Bold(title).
    auto start = second.find("\x1b[1m") + 4;
    return second.find("\x1b[0m", start) - start;
  };
  // These agree with (40 - length) / 2, but never less than 1: 10 gives 15, 36 gives 2, 37 gives
  // 1, and 60 would go negative and so also gives 1.
  EXPECT_EQ(padOf(std::string(37, 'x')), 1u);
  EXPECT_EQ(padOf(std::string(60, 'x')), 1u);
  EXPECT_EQ(padOf(std::string(36, 'x')), 2u);
  EXPECT_EQ(padOf(std::string(10, 'x')), 15u);
  std::string out = captureOut([] { Header("Brisko Run"); });
  // Whatever the title, the first line is a bold rule of 40 "═".
  EXPECT_EQ(out.substr(0, out.find('\n')), "\x1b[1m" + repeat("═", 40) + "\x1b[0m");
}

TEST(Cli, ProgressBar) {
  // The bar is 30 cells wide. With a total of 0 there is no green part at all, only the dim one,
  // and the percentage is 0.
  EXPECT_EQ(ProgressBar(3, 0, "x"), "  x [" + Dim(repeat("░", 30)) + "] 0%");
  EXPECT_EQ(ProgressBar(9, 9, "x"), "  x [" + Green(repeat("█", 30)) + Dim("") + "] 100%");
  // 7 of 9 fills 30*7/9 = 23.3, so 23 cells, leaves 7 empty, and shows 77%, with the fraction
  // dropped.
  EXPECT_EQ(ProgressBar(7, 9, "p"), "  p [" + Green(repeat("█", 23)) + Dim(repeat("░", 7)) + "] 77%");
  // Values beyond the total clamp the bar to full, and a negative value clamps it to empty. The
  // percentage is not clamped, giving 200% and -50%.
  EXPECT_EQ(ProgressBar(12, 6, "p"), "  p [" + Green(repeat("█", 30)) + Dim("") + "] 200%");
  EXPECT_EQ(ProgressBar(-3, 6, "p"), "  p [" + Green("") + Dim(repeat("░", 30)) + "] -50%");
}

TEST(Cli, Table) {
  std::string out = captureOut([] { Table({"NAME", "STATUS"}, {}); });
  // With no rows, each rule is as wide as its heading.
  EXPECT_EQ(out, Bold("  NAME  STATUS") + "\n  " + Dim(repeat("─", 4) + "  " + repeat("─", 6)) + "\n");
  out = captureOut([] { Table({"A", "B"}, {{"long-name", "é", "extra"}, {"x"}}); });
  // "é" takes one column though it is two bytes; extra cells are padded to 10.
  EXPECT_EQ(out, Bold("  A          B") + "\n  " + Dim(repeat("─", 9) + "  " + repeat("─", 1)) + "\n" +
                     "  long-name  é  extra     \n" + "  x        \n");
  // Coloured cells are measured and padded by what shows, so each column starts under
  // its heading.
  out = captureOut([] { Table({"Check", "Status", "Duration"}, {{"./unit", Green("pass"), "12ms"}}); });
  // The widths here are Check 6 (from "./unit"), Status 6 and Duration 8. The green "pass" takes 4
  // columns, so 2 spaces of padding plus the 2-space gap follow it.
  EXPECT_EQ(out, Bold("  Check   Status  Duration") + "\n  " +
                     Dim(repeat("─", 6) + "  " + repeat("─", 6) + "  " + repeat("─", 8)) + "\n" +
                     "  ./unit  " + Green("pass") + "    12ms    \n");
}

TEST(Cli, VisibleWidth) {
  // Each case pairs a text with the columns it takes on screen. Escape sequences count as zero
  // columns and each UTF-8 character counts as one.
  const std::pair<std::string, size_t> cases[] = {
      {"", 0},
      {"plain", 5},
      {Green("pass"), 4},
      {Bold(Red("FAIL")) + " x", 6},
      {"\x1b[38;5;208morange\x1b[0m", 6},        // parameters before the final byte
      {"\x1b]8;;https://x.example\x1b\\link\x1b]8;;\a", 4},  // a hyperlink (OSC)
      {"é✓─", 3},                                  // two- and three-byte characters
      {"\x1b[", 0},                                // cut short: nothing shows
  };
  for (const auto& [text, width] : cases) EXPECT_EQ(VisibleWidth(text), width) << text;
}

TEST(Cli, SpinnerWithoutTerminal) {
  // The probe says standard error is not a terminal, so the spinner prints plain lines instead of
  // animating.
  term::setStderrProbe([] { return false; });
  testing::internal::CaptureStderr();
  {
    Spinner never;
    never.Stop(true);  // never started: prints nothing
  }
  Spinner s;
  s.Start("Working");
  s.Stop(false);
  std::string err = testing::internal::GetCapturedStderr();
  // This puts the real terminal check back for later tests.
  term::setStderrProbe(nullptr);
  // Start prints a dot line and Stop(false) prints a cross-mark line with the same message, both
  // on standard error.
  EXPECT_EQ(err, "  " + Yellow("·") + " Working\n  " + std::string(CrossMark) + " Working\n");
}

}  // namespace
}  // namespace brisko::cli
