/*
 * Checks that a container's texts outlive the containers and strings they came from, then the time
 * arithmetic, then the atom and failure queries. R and At build single results from literals,
 * while Transient fills a container from strings that are destroyed as it goes. Most query tests
 * run a table of small cases and use SCOPED_TRACE, so a mismatch reports which case it came from.
 */
#include "testresults/results.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <cmath>
#include <limits>

namespace testresults {
namespace {

using std::chrono::nanoseconds;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// A result; the texts are literals, so the views stay valid.
TestResult R(std::string_view classname, std::string_view file, std::string_view name,
             std::string_view result, int64_t ns = 0) {
  TestResult r;
  r.classname = classname;
  r.file = file;
  r.test_name = name;
  // Finds the outcome by its printed name. A name that matches none of the five leaves the
  // default, so a misspelt result would count as a success.
  for (Outcome o : {Outcome::kSuccess, Outcome::kFailure, Outcome::kSkipped, Outcome::kSystemOut,
                    Outcome::kSystemErr}) {
    if (OutcomeName(o) == result) r.result = o;
  }
  r.run_time = nanoseconds(ns);
  return r;
}

// Results whose texts live only as long as the call: the container must copy them.
TestResults Transient(int count, std::string_view prefix, Outcome result) {
  TestResults out;
  for (int i = 0; i < count; ++i) {
    // The texts repeat at different rates to exercise the shared tables: 300 results give 30 class
    // names and 60 files, but 300 test names. Even results use their file as atom, odd ones have
    // none.
    const std::string classname = fmt::format("{}.Class{}", prefix, i / 10);
    const std::string file = fmt::format("{}/file{}.go", prefix, i / 5);
    const std::string name = fmt::format("{}_test_{}", prefix, i);
    const std::string atom = i % 2 == 0 ? file : "";
    const std::string failure = result == Outcome::kFailure ? fmt::format("why {}", i % 4) : "";
    out.Add({classname, file, name, nanoseconds(i), result, i % 3, atom, failure});
  }
  return out;
}

TEST(ResultsTest, ContainersOwnTheirTextsAcrossCopiesAndMerges) {
  TestResults merged;
  TestResults copy;
  {
    TestResults first = Transient(300, "a", Outcome::kSuccess);
    TestResults second = Transient(200, "b", Outcome::kFailure);
    // The copy is taken before first grows again, so it must stay at 300 results while first goes
    // on writing to an arena both refer to.
    copy = first;
    first.Add(R("late", "", "added after the copy", "skipped"));
    merged.Append(first);
    merged.Append(second);
    // The 200 names differ and all of them failed, so this list repeats second in full. It is a
    // temporary, gone after this statement, and its texts must survive it.
    merged.Append(second.UniqueFailed());
    // Until here merged has only shared the texts of others; this is the first call that makes it
    // copy bytes into an arena of its own.
    merged.Add(merged[0]);  // a result of the container itself
  }
  // The originals are gone; every view must still read what was added.
  ASSERT_EQ(copy.size(), 300u);
  // The layout checked below: 0 to 299 from first, 300 the late result, 301 to 500 from second,
  // 501 to 700 its failures, and 701 the repeat of result 0.
  ASSERT_EQ(merged.size(), 300u + 1 + 200 + 200 + 1);
  const TestResults want_a = Transient(300, "a", Outcome::kSuccess);
  const TestResults want_b = Transient(200, "b", Outcome::kFailure);
  for (size_t i = 0; i < 300; ++i) {
    ASSERT_EQ(copy[i], want_a[i]);
    ASSERT_EQ(merged[i], want_a[i]);
  }
  EXPECT_EQ(merged[300], R("late", "", "added after the copy", "skipped"));
  for (size_t i = 0; i < 200; ++i) {
    ASSERT_EQ(merged[301 + i], want_b[i]);
    ASSERT_EQ(merged[501 + i], want_b[i]);
  }
  EXPECT_EQ(merged[701], want_a[0]);
  // Result 3 is odd and has no atom. Result 4 is even, and 4 / 5 is 0, so its atom is file0.
  EXPECT_EQ(merged[3].test_atom, "");
  EXPECT_EQ(merged[4].test_atom, "a/file0.go");
}

TEST(ResultsTest, LargeBlocksHoldTheirResults) {
  // Room for 100,000 records and a test name of 5 MiB: both come from large blocks.
  const std::string long_name(5 << 20, 'n');
  TestResults big;
  big.reserve(100000);
  big.Add(R("C", "f", "first", "success", 1));
  big.Add(R("C", "f", long_name, "failure", 2));
  TestResults copy = big;
  copy.Append(big);
  // Drops the container that made the blocks; from here on they live only through the references
  // copy holds.
  big = TestResults{};
  ASSERT_EQ(copy.size(), 4u);
  EXPECT_EQ(copy[1].test_name, long_name);
  EXPECT_EQ(copy[3], copy[1]);
  EXPECT_EQ(copy[2].test_name, "first");
  // Rows 1 and 3 are the same failed test, since big was appended to a copy of itself. One is
  // listed, the earlier.
  ASSERT_EQ(copy.UniqueFailed().size(), 1u);
  EXPECT_EQ(copy.UniqueFailed()[0], copy[1]);
}

TEST(ResultsTest, SecondsToDuration) {
  struct TestCase {
    double seconds;
    int64_t want;
  };
  // Both signs of 1e-10 give 0, which shows truncation toward zero and not downward, and 2.5 ns
  // becomes 2. The product for 1e300 overflows to infinity in double, so it takes the same path as
  // INFINITY.
  const TestCase kCases[] = {
      {1.5, 1500000000},
      {0, 0},
      {-0.25, -250000000},
      {1e-10, 0},
      {-1e-10, 0},
      {2.5e-9, 2},
      {1e300, std::numeric_limits<int64_t>::max()},
      {-1e300, std::numeric_limits<int64_t>::min()},
      {INFINITY, std::numeric_limits<int64_t>::max()},
      {NAN, 0},
  };
  for (const TestCase& c : kCases) {
    SCOPED_TRACE(c.seconds);
    EXPECT_EQ(SecondsToDuration(c.seconds).count(), c.want);
  }
}

TEST(ResultsTest, TotalTime) {
  EXPECT_EQ(TestResults{}.TotalTime(), nanoseconds(0));
  EXPECT_EQ((TestResults{R("a", "", "x", "success", 5), R("a", "", "y", "failure", 7)}.TotalTime()),
            nanoseconds(12));
  // max + 1 does not fit in 64 bits, so the total must stay at max and not wrap to a negative
  // number.
  const int64_t max = std::numeric_limits<int64_t>::max();
  EXPECT_EQ((TestResults{R("a", "", "x", "success", max), R("a", "", "y", "success", 1)}
                 .TotalTime()
                 .count()),
            max);
}

TEST(ResultsTest, FindFailedTestAtoms) {
  struct TestCase {
    const char* name;
    TestResults results;
    std::vector<std::string> atoms;
    std::vector<std::string> want;
  };
  // In the order case the first result goes to N by its name. The second has class A and file F;
  // the class is tried first, so A has a success and F has nothing. That is why F is returned
  // along with the failed N, and A is not.
  const TestCase kCases[] = {
      {"atom without results is returned",
       {R("A", "", "t1", "success"), R("A", "", "t2", "success")},
       {"A", "B"},
       {"B"}},
      {"failed atoms and atoms without results",
       {R("A", "", "t1", "success"), R("A", "", "t2", "failure"), R("C", "", "t3", "success")},
       {"A", "B", "C"},
       {"A", "B"}},
      {"the test name is tried first, then the class name, then the file",
       {R("A", "f", "N", "failure"), R("A", "F", "t", "success")},
       {"A", "N", "F"},
       {"N", "F"}},
      {"file as atom",
       {R("", "pkg/a_test.go", "t", "failure")},
       {"pkg/a_test.go"},
       {"pkg/a_test.go"}},
      {"skipped and output results are not failures",
       {R("A", "", "t", "skipped"), R("B", "", "t", "system-out")},
       {"A", "B"},
       {}},
      {"a failure on a rerun counts",
       {R("A", "", "t", "success"), R("A", "", "t", "failure")},
       {"A", "A"},
       {"A"}},
  };
  for (const TestCase& c : kCases) {
    SCOPED_TRACE(c.name);
    base::Result<std::vector<std::string>> got = c.results.FindFailedTestAtoms(c.atoms);
    // An empty list is still a success: it says that each atom has a result and none failed.
    ASSERT_TRUE(got.ok()) << got.error().Message();
    EXPECT_EQ(*got, c.want);
  }
}

TEST(ResultsTest, FindFailedTestAtomsErrors) {
  base::Result<std::vector<std::string>> none = TestResults{}.FindFailedTestAtoms({"A"});
  EXPECT_EQ(none.error(), kErrNoTestResults);
  EXPECT_EQ(none.error().Message(), "no test results found");

  base::Result<std::vector<std::string>> unknown =
      TestResults{R("X", "", "t", "failure")}.FindFailedTestAtoms({"A"});
  // A warning still makes the Result not ok. Wrapping hides the plain error from a direct
  // comparison, so base::Is looks for both it and the warning mark, and the message must come
  // through unchanged.
  ASSERT_FALSE(unknown.ok());
  EXPECT_TRUE(base::Is(unknown.error(), kErrNoAtomResults));
  EXPECT_TRUE(base::Is(unknown.error(), base::kWarning));
  EXPECT_EQ(unknown.error().Message(), "could not find JUnit XML result for any test atoms");
}

TEST(ResultsTest, UniqueFailed) {
  struct TestCase {
    const char* name;
    TestResults results;
    std::vector<std::string> want;  // test names
  };
  // R leaves the rerun attempt at 0, so the order within each list alone decides which result came
  // last. In the case that failed twice, t stays ahead of u because its first failure is row 0.
  const TestCase kCases[] = {
      {"failure then success of the same test",
       {R("C", "f", "t", "failure"), R("C", "f", "t", "success")},
       {}},
      {"success then failure: the failure came last",
       {R("C", "f", "t", "success"), R("C", "f", "t", "failure")},
       {"t"}},
      {"failed twice, listed once",
       {R("C", "f", "t", "failure"), R("C", "f", "u", "failure"), R("C", "f", "t", "failure")},
       {"t", "u"}},
      {"another file is another test",
       {R("C", "f", "t", "failure"), R("C", "g", "t", "success")},
       {"t"}},
      {"skipped is not success", {R("C", "f", "t", "failure"), R("C", "f", "t", "skipped")}, {"t"}},
  };
  for (const TestCase& c : kCases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> got;
    for (const TestResult r : c.results.UniqueFailed()) got.emplace_back(r.test_name);
    EXPECT_EQ(got, c.want);
  }
  // The first failure is the one kept.
  TestResults twice{R("C", "f", "t", "failure", 1), R("C", "f", "t", "failure", 2)};
  // The two failures differ only in run time, which tells which record was kept.
  ASSERT_EQ(twice.UniqueFailed().size(), 1u);
  EXPECT_EQ(twice.UniqueFailed()[0].run_time, nanoseconds(1));
}

// A result of a rerun attempt.
TestResult At(int64_t attempt, std::string_view classname, std::string_view name,
              std::string_view result) {
  // The file is fixed, so tests made here differ by class name and test name alone.
  TestResult r = R(classname, "f", name, result);
  r.rerun_attempt = attempt;
  return r;
}

TEST(ResultsTest, FailuresSplitIntoFailedForGoodAndFlaky) {
  struct TestCase {
    const char* name;
    TestResults results;
    std::vector<std::string> failed;  // UniqueFailed: classname.name
    std::vector<std::string> flaky;
  };
  // In the case where attempts order results, t passes in attempt 1 at row 0 and fails in attempt
  // 0 at row 1, so the pass is later and t is flaky. Without attempts, t fails at row 0 and passes
  // at row 2, while u passes at row 1 and fails at row 3: t is flaky and u has failed.
  const TestCase kCases[] = {
      {"fail then pass is flaky",
       {At(0, "C", "t", "failure"), At(0, "C", "u", "success"), At(1, "C", "t", "success")},
       {},
       {"C.t"}},
      {"fail in every attempt is a failure only",
       {At(0, "C", "t", "failure"), At(1, "C", "t", "failure"), At(2, "C", "t", "failure")},
       {"C.t"},
       {}},
      {"passing only is neither", {At(0, "C", "t", "success"), At(1, "C", "t", "success")}, {}, {}},
      {"pass, then fail on the last rerun, is a failure",
       {At(0, "C", "t", "success"), At(1, "C", "t", "failure")},
       {"C.t"},
       {}},
      {"fail, pass, fail again is a failure",
       {At(0, "C", "t", "failure"), At(1, "C", "t", "success"), At(2, "C", "t", "failure")},
       {"C.t"},
       {}},
      {"pass, fail, pass is flaky",
       {At(0, "C", "t", "success"), At(1, "C", "t", "failure"), At(2, "C", "t", "success")},
       {},
       {"C.t"}},
      {"the same name in two classes is two tests",
       {At(0, "A", "t", "failure"), At(0, "B", "t", "failure"), At(1, "B", "t", "success"),
        At(1, "A", "t", "failure")},
       {"A.t"},
       {"B.t"}},
      {"attempts order results, not their place in the list",
       {At(1, "C", "t", "success"), At(0, "C", "t", "failure"), At(2, "C", "u", "success"),
        At(1, "C", "u", "failure")},
       {},
       {"C.t", "C.u"}},
      {"without attempts the report order counts",
       {At(0, "C", "t", "failure"), At(0, "C", "u", "success"), At(0, "C", "t", "success"),
        At(0, "C", "u", "failure")},
       {"C.u"},
       {"C.t"}},
      {"a pass with output is a pass",
       {At(0, "C", "t", "failure"), At(1, "C", "t", "system-out"), At(0, "C", "u", "failure"),
        At(1, "C", "u", "system-err")},
       {},
       {"C.t", "C.u"}},
      {"skipped is not a pass", {At(0, "C", "t", "failure"), At(1, "C", "t", "skipped")}, {"C.t"}, {}},
      {"each test once, in report order of its first failure",
       {At(0, "C", "u", "failure"), At(0, "C", "t", "failure"), At(1, "C", "t", "failure"),
        At(1, "C", "u", "failure"), At(2, "C", "t", "success"), At(2, "C", "u", "success")},
       {},
       {"C.u", "C.t"}},
  };
  // The class name is part of the label because one case has a test t in two classes, with a
  // different verdict for each.
  const auto names = [](const TestResults& results) {
    std::vector<std::string> out;
    for (const TestResult r : results) out.push_back(fmt::format("{}.{}", r.classname, r.test_name));
    return out;
  };
  for (const TestCase& c : kCases) {
    SCOPED_TRACE(c.name);
    // Both lists are checked for each case, so a test that landed in both or in neither would
    // show.
    EXPECT_EQ(names(c.results.UniqueFailed()), c.failed);
    EXPECT_EQ(names(c.results.Flaky()), c.flaky);
  }
  // The first failure is the record a flaky test is listed with.
  const TestResults twice{At(0, "C", "t", "failure"), At(1, "C", "t", "failure"),
                          At(2, "C", "t", "success")};
  ASSERT_EQ(twice.Flaky().size(), 1u);
  EXPECT_EQ(twice.Flaky()[0].rerun_attempt, 0);
}

TEST(ResultsTest, MapAtomResults) {
  const TestResults results{R("A", "F", "N", "success", 1), R("A", "x", "y", "failure", 2),
                            R("Q", "F", "z", "success", 3), R("none", "", "w", "success", 4)};
  // The second result goes to A by its class, and the third to F because neither z nor Q is an
  // atom. The fourth matches nothing and is left out, and U has no result, so it is unknown.
  base::Result<TestAtomResults> got = results.MapAtomResults({"A", "N", "F", "U"});
  ASSERT_TRUE(got.ok()) << got.error().Message();
  // The first result names both N and F and A: the name wins.
  ASSERT_EQ(got->mapped.size(), 3u);
  // operator[] adds a missing key to the map, so the size is checked before these lookups.
  EXPECT_THAT(got->mapped["N"], ElementsAre(results[0]));
  EXPECT_THAT(got->mapped["A"], ElementsAre(results[1]));
  EXPECT_THAT(got->mapped["F"], ElementsAre(results[2]));
  EXPECT_TRUE(got->unknown == base::Set<std::string>{"U"});

  // With N and F no longer given, the first result falls back to its class, so A is found and
  // nothing is unknown.
  base::Result<TestAtomResults> all = results.MapAtomResults({"A"});
  ASSERT_TRUE(all.ok());
  EXPECT_TRUE(all->unknown.Empty());

  base::Result<TestAtomResults> no_atoms = TestResults{}.MapAtomResults({});
  ASSERT_TRUE(no_atoms.ok());
  EXPECT_THAT(no_atoms->mapped, IsEmpty());

  // The same empty container fails once an atom is asked for, unlike the call above without atoms.
  EXPECT_EQ(TestResults{}.MapAtomResults({"A"}).error(), kErrNoTestResults);
}

}  // namespace
}  // namespace testresults
