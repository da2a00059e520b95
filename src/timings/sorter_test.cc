/*
 * Checks the order and the weights that the sorters give to test items. Successful sorts are
 * compared as whole lists, so a right order with a wrong weight fails too. Alphabetical and
 * ByWeight are first built directly, the latter with a weight callback that the test controls. The
 * last test goes through Sorter::New with weights from NewTestTimings, which writes to the default
 * logger, so it first swaps that logger for a buffer.
 */
#include "timings/sorter.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <optional>
#include <ostream>

#include "console/logger.h"
#include "console/writer.h"

namespace timings {

// Stays in the namespace of WeightedItem, outside the unnamed one: comparing vectors calls == from
// inside the standard library, which finds this overload only by argument-dependent lookup.
bool operator==(const WeightedItem& a, const WeightedItem& b) {
  return a.item == b.item && a.weight == b.weight;
}

std::ostream& operator<<(std::ostream& os, const WeightedItem& w) {
  return os << "{" << w.item << " " << w.weight << "}";
}

namespace {

using Items = std::vector<WeightedItem>;
using Record = timings::Test;

TEST(AlphabeticalTest, SortsBytewise) {
  struct Case {
    std::string name;
    std::vector<std::string> items;
    std::vector<std::string> want;
  };
  const Case kCases[] = {
      {"upper case first", {"b", "B", "a"}, {"B", "a", "b"}},
      {"prefix first", {"ab", "a", "a/b", "a.b"}, {"a", "a.b", "a/b", "ab"}},
      {"bytes above 0x7f after ASCII",
       {"\xc3\xa9t\xc3\xa9", "z", "E"},
       {"E", "z", "\xc3\xa9t\xc3\xa9"}},
      {"duplicates kept", {"b", "a", "b"}, {"a", "b", "b"}},
      {"empty item", {"a", ""}, {"", "a"}},
      {"no items", {}, {}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const Alphabetical sorter(c.items);
    base::Result<Items> got = sorter.SortedItems();
    ASSERT_TRUE(got.ok()) << got.error().Message();
    Items want;
    for (const std::string& item : c.want) want.push_back({item, 1});
    EXPECT_EQ(want, *got);
  }
}

TEST(ByWeightTest, HeaviestFirstStable) {
  struct Case {
    std::string name;
    std::vector<std::string> items;
    std::map<std::string, int64_t> weights;
    Items want;
  };
  // The 18 equal items matter: libstdc++'s std::sort handles up to 16 elements by insertion sort
  // alone, so a shorter list could keep its order even with an unstable sort. The extremes catch a
  // comparison by subtraction, since INT64_MAX - INT64_MIN overflows.
  const Case kCases[] = {
      {"ties keep input order",
       {"a", "b", "c", "d"},
       {{"a", 5}, {"b", 9}, {"c", 5}, {"d", 1}},
       {{"b", 9}, {"a", 5}, {"c", 5}, {"d", 1}}},
      {"all equal: input order, not names",
       {"d", "b", "c", "a", "e", "f", "g", "h", "i", "j", "k", "l", "m", "n", "o", "p", "q", "r"},
       {},
       {{"d", 0},
        {"b", 0},
        {"c", 0},
        {"a", 0},
        {"e", 0},
        {"f", 0},
        {"g", 0},
        {"h", 0},
        {"i", 0},
        {"j", 0},
        {"k", 0},
        {"l", 0},
        {"m", 0},
        {"n", 0},
        {"o", 0},
        {"p", 0},
        {"q", 0},
        {"r", 0}}},
      {"extremes and negatives",
       {"neg", "max", "zero", "min"},
       {{"neg", -1}, {"max", INT64_MAX}, {"min", INT64_MIN}},
       {{"max", INT64_MAX}, {"zero", 0}, {"neg", -1}, {"min", INT64_MIN}}},
      {"duplicate items", {"a", "b", "a"}, {{"a", 1}, {"b", 2}}, {{"b", 2}, {"a", 1}, {"a", 1}}},
      {"no items", {}, {}, {}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const std::map<std::string, int64_t>& weights = c.weights;
    // Items absent from the map weigh 0, which puts "zero" between INT64_MAX and -1. The map has
    // no transparent comparison, hence the std::string made for each lookup.
    const ByWeight sorter(c.items, [&weights](std::string_view item) -> base::Result<int64_t> {
      auto it = weights.find(std::string(item));
      return it == weights.end() ? 0 : it->second;
    });
    base::Result<Items> got = sorter.SortedItems();
    ASSERT_TRUE(got.ok()) << got.error().Message();
    EXPECT_EQ(c.want, *got);
  }
}

TEST(ByWeightTest, FirstWeightErrorStops) {
  const base::Error first = base::Error::New("no weight for b");
  const base::Error second = base::Error::New("no weight for c");
  std::vector<std::string> asked;
  // Notes each request, which shows where the sorter stops: "b" fails, and "c", which has an error
  // of its own, must not be asked for.
  const ByWeight sorter({"a", "b", "c", "d"}, [&](std::string_view item) -> base::Result<int64_t> {
    asked.emplace_back(item);
    if (item == "b") return first;
    if (item == "c") return second;
    return 1;
  });
  base::Result<Items> got = sorter.SortedItems();
  EXPECT_EQ(first, got.error());
  EXPECT_EQ("no weight for b", got.error().Message());
  EXPECT_EQ((std::vector<std::string>{"a", "b"}), asked);
}

// Hides the process-wide logger's output while timings are built.
class QuietLog {
 public:
  // The old logger is saved in the initialiser list, before the body replaces it; the other way
  // round the destructor would restore the buffer.
  QuietLog() : saved_(console::Default()) {
    auto sink = std::make_shared<console::BufferWriter>();
    console::SetDefault(console::NewLogger(sink, sink, false));
  }
  ~QuietLog() { console::SetDefault(saved_); }
  QuietLog(const QuietLog&) = delete;
  QuietLog& operator=(const QuietLog&) = delete;

 private:
  console::Logger saved_;
};

TEST(SorterNewTest, ChoosesByTimings) {
  // Must precede kCases: NewTestTimings fetches the default logger and logs while that table is
  // built.
  QuietLog quiet;
  // Inside a TEST body the bare name Test means the base class ::testing::Test, hence the alias
  // Record. The run times sort to 1, 2, 3 s and position (3 + 3) / 4 = 1 gives a default of 1 s,
  // so "fast" ties with "b", "a" and "c", and the four keep their input order.
  const std::vector<Record> records = {
      {"", "", "slow", 3.0f}, {"", "", "fast", 1.0f}, {"", "", "mid", 2.0f}};
  const std::vector<std::string> atoms = {"b", "fast", "a", "slow", "mid", "c"};
  struct Case {
    std::string name;
    std::optional<TimingsResult> timings;  // none: no timings given
    Items want;
  };
  const Case kCases[] = {
      {"no timings: by name",
       std::nullopt,
       {{"a", 1}, {"b", 1}, {"c", 1}, {"fast", 1}, {"mid", 1}, {"slow", 1}}},
      {"no timing data: unit weights keep the input order",
       NewTestTimings(nullptr, atoms),
       {{"b", 1}, {"fast", 1}, {"a", 1}, {"slow", 1}, {"mid", 1}, {"c", 1}}},
      // Atoms without data weigh the lower quartile of the matched ones (1 s).
      {"timings: TimeFor, heaviest first",
       NewTestTimings(&records, atoms),
       {{"slow", 3000000},
        {"mid", 2000000},
        {"b", 1000000},
        {"fast", 1000000},
        {"a", 1000000},
        {"c", 1000000}}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    // The sorter owns what it needs: the caller's timings may go away before sorting.
    auto timings = c.timings ? std::make_unique<TestTimings>(c.timings->timings) : nullptr;
    std::unique_ptr<Sorter> sorter = Sorter::New({atoms, timings.get()});
    timings.reset();
    base::Result<Items> got = sorter->SortedItems();
    ASSERT_TRUE(got.ok()) << got.error().Message();
    EXPECT_EQ(c.want, *got);
  }
}

}  // namespace
}  // namespace timings
