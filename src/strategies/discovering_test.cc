/*
 * Runs Discoverer against real shell commands in a temporary workspace and checks the returned
 * atoms or error, the console text and the recorded span together. A fake clock makes the elapsed
 * time predictable. The second test pins down the kind of error that output without atoms gives,
 * not only its text.
 */
#include "strategies/discovering.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "strategies/test_util.h"
#include "testsuite/errors.h"
#include "workspace/test_util.h"

namespace strategies {
namespace {

using testing::Console;
using ::testing::ElementsAreArray;
using testing::FakeClock;
using testing::RecordingReporter;
using testing::ShellCommand;

TEST(DiscovererTest, RunsTheDiscoverCommand) {
  struct Case {
    const char* name;
    const char* command;
    bool verbose;
    std::vector<std::string> atoms;  // when it succeeds
    std::string err;                 // when it fails
    std::string out;
  };
  // The last row prints an atom before it exits with 4, yet expects 0 atoms: the output of a
  // failed command does not count. The row for true shows that exit status 0 without output is an
  // error too.
  const Case kCases[] = {
      {"atoms in output order, duplicates kept",
       "printf 'b\\na\\nb\\n'",
       false,
       {"b", "a", "b"},
       "",
       "==> Discovering...\n"
       "==> Discovered 3 test atoms in 1.5s\n\n"},
      {"one debug line per atom when verbose",
       "printf 'b\\na\\nb\\n'",
       true,
       {"b", "a", "b"},
       "",
       "==> Discovering...\n"
       "--> Discovered b\n"
       "--> Discovered a\n"
       "--> Discovered b\n"
       "==> Discovered 3 test atoms in 1.5s\n\n"},
      {"no atoms",
       "true",
       true,
       {},
       "no tests discovered",
       "==> Discovering...\n"
       "==> Discovered 0 test atoms in 1.5s\n\n"},
      {"failing command",
       "echo a; exit 4",
       false,
       {},
       "'discover' [1] Tarnwick received a non-zero exit code from the test runner: exit status 4",
       "==> Discovering...\n"
       "==> Discovered 0 test atoms in 1.5s\n\n"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    workspace::testing::TempTree tree;
    auto fs = workspace::NewFS(tree.path(), tree.path());
    ASSERT_TRUE(fs.ok()) << fs.error().Message();
    Console console(c.verbose);
    // Discover reads the clock once before the command and once for the summary, so the expected
    // 1.5s needs the two readings 1500 ms apart.
    FakeClock clock(std::chrono::milliseconds(1500));
    auto reporter = std::make_shared<RecordingReporter>();
    const base::Context ctx = observability::WithReporter(base::Context::Background(), reporter);
    testsuite::Testsuite suite;
    suite.discover = ShellCommand(c.command);

    Discoverer discoverer(console.logger, fs->get(), clock.AsClock());
    base::Result<std::vector<std::string>> atoms = discoverer.Discover(ctx, suite);

    if (c.err.empty()) {
      ASSERT_TRUE(atoms.ok()) << atoms.error().Message();
      EXPECT_THAT(*atoms, ElementsAreArray(c.atoms));
    } else {
      ASSERT_FALSE(atoms.ok());
      EXPECT_EQ(atoms.error().Message(), c.err);
    }
    EXPECT_EQ(console.Out(), c.out);
    EXPECT_EQ(console.Err(), "");

    const auto spans = reporter->Spans("strategies: discover");
    ASSERT_EQ(spans.size(), 1u);
    EXPECT_TRUE(spans[0].finished);
    // The span has to carry the same error as the caller gets, or an empty one on success.
    EXPECT_EQ(spans[0].err.Message(), atoms.ok() ? "" : atoms.error().Message());
    EXPECT_EQ(spans[0].attributes.at("meta.keep.span"), observability::Value(true));
    // In the failing rows c.atoms is empty, so this also checks that discovered_count is written
    // as 0 and not left out.
    EXPECT_EQ(spans[0].attributes.at("com.tarnwick.info"),
              observability::Value(observability::Fields{
                  {"discovered_count", static_cast<int64_t>(c.atoms.size())}}));
  }
}

TEST(DiscovererTest, NoAtomsIsTheNoTestsDiscoveredError) {
  workspace::testing::TempTree tree;
  auto fs = workspace::NewFS(tree.path(), tree.path());
  ASSERT_TRUE(fs.ok());
  Console console;
  testsuite::Testsuite suite;
  // One empty line and one of two spaces: the command succeeds, but blank lines are not atoms.
  suite.discover = ShellCommand("printf '\\n  \\n'");
  base::Result<std::vector<std::string>> atoms =
      Discoverer(console.logger, fs->get()).Discover(base::Context::Background(), suite);
  ASSERT_FALSE(atoms.ok());
  EXPECT_TRUE(base::Is(atoms.error(), testsuite::kErrNoTestsDiscovered));
  EXPECT_TRUE(base::As<testsuite::DiscoverError>(atoms.error()));
}

}  // namespace
}  // namespace strategies
