/*
 * Packs results into small rows on the way in and unpacks them on the way out. Add turns texts
 * into table ids through Intern and DetailId, and operator[] looks those ids up to build a
 * TestResult of views. Containers share text by holding each other's arenas in kept_. An id has
 * meaning only with the tables it came from, so rows move between containers with their ids
 * translated, as in Append, or after the tables were copied, as in EmptyWithTexts.
 */
#include "testresults/results.h"

#include <cmath>
#include <functional>
#include <limits>
#include <unordered_map>
#include <unordered_set>

#include "base/arena.h"

namespace testresults {

const base::Error kErrNoTestResults = base::Error::New("no test results found");
const base::Error kErrNoAtomResults =
    base::Error::New("could not find JUnit XML result for any test atoms");

namespace {

// The identity of a test across attempts.
struct TestKey {
  std::string_view classname;
  std::string_view file;
  std::string_view test_name;
  bool operator==(const TestKey&) const = default;
};

struct TestKeyHash {
  size_t operator()(const TestKey& k) const {
    const std::hash<std::string_view> h;
    size_t seed = h(k.classname);
    seed ^= h(k.file) + 0x9e3779b97f4a7c15ull + (seed << 6) + (seed >> 2);
    seed ^= h(k.test_name) + 0x9e3779b97f4a7c15ull + (seed << 6) + (seed >> 2);
    return seed;
  }
};

TestKey KeyOf(const TestResult& r) { return {r.classname, r.file, r.test_name}; }

// The atom a result belongs to: its test name, else its class name, else its file.
const std::string_view* AtomOf(const TestResult& r,
                               const std::unordered_set<std::string_view>& atoms) {
  for (const std::string_view* field : {&r.test_name, &r.classname, &r.file}) {
    if (atoms.count(*field) != 0) return field;
  }
  return nullptr;
}

}  // namespace

class TestResults::Arena : public base::Arena {};

TestResults::TestResults(std::initializer_list<TestResult> results) {
  rows_.reserve(results.size());
  for (const TestResult& r : results) Add(r);
}

// arena_ is left null, so the first Copy made here starts a new arena and two containers never
// write to the same one. The ids in the rows hold because the tables come along.
TestResults::TestResults(const TestResults& other)
    : rows_(other.rows_),
      texts_(other.texts_),
      ids_(other.ids_),
      last_(other.last_),
      details_(other.details_),
      detail_ids_(other.detail_ids_),
      last_detail_(other.last_detail_),
      kept_(other.kept_) {
  // The other container may go on writing to its arena, but never where a view already points.
  if (other.arena_) kept_.push_back(other.arena_);
}

TestResults& TestResults::operator=(const TestResults& other) {
  // The copy is complete before the noexcept move replaces anything, so a failed allocation leaves
  // this container as it was.
  if (this != &other) *this = TestResults(other);
  return *this;
}

TestResult TestResults::operator[](size_t i) const {
  const Row& row = rows_[i];
  const Detail& detail = DetailOf(row);
  TestResult r;
  r.classname = texts_[row.classname];
  r.file = texts_[row.file];
  r.test_name = std::string_view(row.test_name, row.test_name_size);
  r.run_time = std::chrono::nanoseconds(row.run_time_ns);
  r.result = detail.result;
  r.rerun_attempt = detail.rerun_attempt;
  r.test_atom = texts_[detail.test_atom];
  r.failure = texts_[detail.failure];
  return r;
}

std::string_view TestResults::Copy(std::string_view s) {
  // The arena is made on first use, so a container filled by Append alone needs none. It goes into
  // kept_ at once because Keep and EmptyWithTexts pass on kept_, not arena_.
  if (!arena_) {
    arena_ = std::make_shared<Arena>();
    kept_.push_back(arena_);
  }
  return arena_->Copy(s);
}

uint32_t TestResults::Intern(std::string_view s, Field field, bool kept) {
  // Id 0 stands for the empty text and is never put in ids_. As last_ starts at 0 and s is not
  // empty below, an unused slot cannot match.
  if (s.empty()) return 0;
  if (texts_[last_[field]] == s) return last_[field];
  uint32_t id;
  if (auto it = ids_.find(s); it != ids_.end()) {
    id = it->second;
  } else {
    id = static_cast<uint32_t>(texts_.size());
    // The table and the map key both view the stored bytes, not the caller's buffer. With kept
    // set, s must already lie in an arena of kept_.
    const std::string_view text = kept ? s : Copy(s);
    texts_.push_back(text);
    ids_.emplace(text, id);
  }
  last_[field] = id;
  return id;
}

size_t TestResults::DetailHash::operator()(const Detail& d) const {
  uint64_t h = static_cast<uint64_t>(d.rerun_attempt) * 0x9e3779b97f4a7c15ull;
  h ^= (uint64_t{d.test_atom} << 32 | d.failure) + 0x9e3779b97f4a7c15ull + (h << 6) + (h >> 2);
  h ^= static_cast<uint64_t>(d.result) + 0x9e3779b97f4a7c15ull + (h << 6) + (h >> 2);
  return static_cast<size_t>(h);
}

uint32_t TestResults::DetailId(const Detail& d) {
  if (!details_.empty() && details_[last_detail_] == d) return last_detail_;
  // The candidate id is the current size, and pushing only when the map took it keeps each id
  // equal to its index in details_.
  auto [it, added] = detail_ids_.try_emplace(d, static_cast<uint32_t>(details_.size()));
  if (added) details_.push_back(d);
  last_detail_ = it->second;
  return last_detail_;
}

void TestResults::Add(const TestResult& r) {
  static_assert(sizeof(Row) == 32);
  Row row;
  // Names are copied on each call, even repeated ones. r may be a result of this same container,
  // since its views point at arena bytes that stay put when the vectors grow.
  const std::string_view name = Copy(r.test_name);
  row.test_name = name.data();
  row.test_name_size = static_cast<uint32_t>(name.size());
  row.run_time_ns = r.run_time.count();
  row.classname = Intern(r.classname, kClassname);
  row.file = Intern(r.file, kFile);
  Detail detail;
  detail.rerun_attempt = r.rerun_attempt;
  detail.test_atom = Intern(r.test_atom, kTestAtom);
  detail.failure = Intern(r.failure, kFailure);
  detail.result = r.result;
  row.detail = DetailId(detail);
  rows_.push_back(row);
}

void TestResults::Keep(const TestResults& other) {
  for (const auto& arena : other.kept_) {
    bool known = false;
    for (const auto& mine : kept_) known = known || mine == arena;
    if (!known) kept_.push_back(arena);
  }
}

void TestResults::Append(const TestResults& other) {
  // Growing rows_ while looping over it would invalidate the loop, so a self-append works from a
  // copy. The copy has another address, so this recurses once.
  if (&other == this) {
    const TestResults copy(other);
    Append(copy);
    return;
  }
  Keep(other);
  // Other's ids in this container's table; its texts are kept alive, so they are not copied.
  std::vector<uint32_t> ids(other.texts_.size(), 0);
  for (uint32_t id = 1; id < other.texts_.size(); ++id) {
    // The kClassname slot serves for texts of any field, since Intern compares the text before
    // trusting a slot. If other holds "", x, y and this table holds "", y, then ids becomes 0, 2,
    // 1.
    ids[id] = Intern(other.texts_[id], kClassname, /*kept=*/true);
  }
  std::vector<uint32_t> details(other.details_.size(), 0);
  for (size_t id = 0; id < other.details_.size(); ++id) {
    Detail d = other.details_[id];
    d.test_atom = ids[d.test_atom];
    d.failure = ids[d.failure];
    details[id] = DetailId(d);
  }
  rows_.reserve(rows_.size() + other.rows_.size());
  for (Row row : other.rows_) {
    row.classname = ids[row.classname];
    row.file = ids[row.file];
    row.detail = details[row.detail];
    rows_.push_back(row);
  }
}

TestResults TestResults::EmptyWithTexts() const {
  TestResults out;
  // The tables are copied whole so that rows of this container can be pushed into out unchanged.
  out.texts_ = texts_;
  out.ids_ = ids_;
  out.details_ = details_;
  out.detail_ids_ = detail_ids_;
  out.last_detail_ = last_detail_;
  out.kept_ = kept_;
  return out;
}

bool operator==(const TestResults& a, const TestResults& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    // Compared by text, as two containers may number the same texts differently.
    if (a[i] != b[i]) return false;
  }
  return true;
}

std::chrono::nanoseconds SecondsToDuration(double seconds) {
  using Rep = std::chrono::nanoseconds::rep;
  const double ns = seconds * 1e9;
  // NaN fails both limit tests below, and casting it to an integer is undefined, so it is caught
  // first.
  if (std::isnan(ns)) return std::chrono::nanoseconds(0);
  // 2^63 is exactly representable; anything at or beyond it does not fit.
  constexpr double kLimit = 9223372036854775808.0;
  if (ns >= kLimit) return std::chrono::nanoseconds(std::numeric_limits<Rep>::max());
  if (ns <= -kLimit) return std::chrono::nanoseconds(std::numeric_limits<Rep>::min());
  return std::chrono::nanoseconds(static_cast<Rep>(ns));
}

std::chrono::nanoseconds TestResults::TotalTime() const {
  using Rep = std::chrono::nanoseconds::rep;
  Rep total = 0;
  for (const Row& r : rows_) {
    Rep sum;
    if (__builtin_add_overflow(total, r.run_time_ns, &sum)) {
      // A sum overflows only when both numbers share a sign, so the sign of the row's time tells
      // which limit was passed. Clamping is per step: max + 1 gives max, and a following -1 gives
      // max - 1.
      sum = r.run_time_ns > 0 ? std::numeric_limits<Rep>::max() : std::numeric_limits<Rep>::min();
    }
    total = sum;
  }
  return std::chrono::nanoseconds(total);
}

base::Result<std::vector<std::string>> TestResults::FindFailedTestAtoms(
    const std::vector<std::string>& atoms) const {
  if (empty()) return kErrNoTestResults;
  const std::unordered_set<std::string_view> atom_set(atoms.begin(), atoms.end());
  std::unordered_set<std::string_view> found;
  std::unordered_set<std::string_view> failed;
  for (const TestResult r : *this) {
    const std::string_view* atom = AtomOf(r, atom_set);
    if (atom == nullptr) continue;
    found.insert(*atom);
    if (r.result == Outcome::kFailure) failed.insert(*atom);
  }
  if (found.empty()) return base::WrapWarning(kErrNoAtomResults);
  std::vector<std::string> out;
  std::unordered_set<std::string_view> listed;
  for (const std::string& atom : atoms) {
    // A result counts for one atom: if its class A and its name N are both given, it goes to N,
    // and A is listed unless another result belongs to it. insert comes last, so it marks just the
    // atoms returned.
    if ((failed.count(atom) != 0 || found.count(atom) == 0) && listed.insert(atom).second) {
      out.push_back(atom);
    }
  }
  return out;
}

// The first pass finds each test's first failure, last failure and last pass; the second copies
// the first-failure rows out. Outputs must come from EmptyWithTexts, as rows keep their ids, and a
// null output drops its half.
void TestResults::SplitFailures(TestResults* failed, TestResults* flaky) const {
  constexpr size_t kNone = ~size_t{0};
  // Whether row i came after row j: a later attempt, or later in the report within one attempt
  // (reruns are appended after the run they repeat; a report whose cases matched no atom carries
  // attempt 0 in every run).
  const auto after = [this](size_t i, size_t j) {
    const int64_t a = DetailOf(rows_[i]).rerun_attempt;
    const int64_t b = DetailOf(rows_[j]).rerun_attempt;
    if (a != b) {
      return a > b;
    }
    return i > j;
  };
  struct History {
    size_t first_failure = kNone;
    size_t last_failure = kNone;
    size_t last_pass = kNone;
  };
  std::unordered_map<TestKey, History, TestKeyHash> tests;
  for (size_t i = 0; i < rows_.size(); ++i) {
    const Outcome result = DetailOf(rows_[i]).result;
    const bool failure = result == Outcome::kFailure;
    if (!failure && result != Outcome::kSuccess && result != Outcome::kSystemOut &&
        result != Outcome::kSystemErr) {
      continue;
    }
    History& h = tests[KeyOf((*this)[i])];
    size_t& last = failure ? h.last_failure : h.last_pass;
    // Rows may be out of attempt order. With a pass of attempt 1 in row 0 and a failure of attempt
    // 0 in row 1, the pass still counts as later.
    if (last == kNone || after(i, last)) last = i;
    if (failure && h.first_failure == kNone) h.first_failure = i;
  }
  for (size_t i = 0; i < rows_.size(); ++i) {
    if (DetailOf(rows_[i]).result != Outcome::kFailure) continue;
    // find cannot miss, because the first pass made an entry for every failed row.
    const History& h = tests.find(KeyOf((*this)[i]))->second;
    if (h.first_failure != i) continue;
    const bool made_good = h.last_pass != kNone && after(h.last_pass, h.last_failure);
    TestResults* out = made_good ? flaky : failed;
    if (out != nullptr) out->rows_.push_back(rows_[i]);
  }
}

TestResults TestResults::UniqueFailed() const {
  TestResults out = EmptyWithTexts();
  SplitFailures(&out, nullptr);
  return out;
}

TestResults TestResults::Flaky() const {
  TestResults out = EmptyWithTexts();
  SplitFailures(nullptr, &out);
  return out;
}

base::Result<TestAtomResults> TestResults::MapAtomResults(
    const std::vector<std::string>& atoms) const {
  // Checked before the empty container, so asking for no atoms succeeds even without results.
  if (atoms.empty()) return TestAtomResults{};
  if (empty()) return kErrNoTestResults;
  const std::unordered_set<std::string_view> atom_set(atoms.begin(), atoms.end());
  TestAtomResults out;
  for (const TestResult r : *this) {
    if (const std::string_view* atom = AtomOf(r, atom_set)) {
      auto it = out.mapped.find(*atom);
      if (it == out.mapped.end()) it = out.mapped.emplace(std::string(*atom), std::vector<TestResult>()).first;
      it->second.push_back(r);
    }
  }
  for (const std::string& atom : atoms) {
    if (out.mapped.count(atom) == 0) out.unknown.Add(atom);
  }
  return out;
}

}  // namespace testresults
