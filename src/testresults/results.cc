#include "testresults/results.h"

#include <cmath>
#include <functional>
#include <limits>
#include <unordered_set>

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
const std::string* AtomOf(const TestResult& r, const std::unordered_set<std::string>& atoms) {
  for (const std::string* field : {&r.test_name, &r.classname, &r.file}) {
    if (atoms.count(*field) != 0) return field;
  }
  return nullptr;
}

}  // namespace

std::chrono::nanoseconds SecondsToDuration(double seconds) {
  using Rep = std::chrono::nanoseconds::rep;
  const double ns = seconds * 1e9;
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
  for (const TestResult& r : *this) {
    Rep sum;
    if (__builtin_add_overflow(total, r.run_time.count(), &sum)) {
      sum = r.run_time.count() > 0 ? std::numeric_limits<Rep>::max()
                                   : std::numeric_limits<Rep>::min();
    }
    total = sum;
  }
  return std::chrono::nanoseconds(total);
}

base::Result<std::vector<std::string>> TestResults::FindFailedTestAtoms(
    const std::vector<std::string>& atoms) const {
  if (empty()) return kErrNoTestResults;
  const std::unordered_set<std::string> atom_set(atoms.begin(), atoms.end());
  std::unordered_set<std::string_view> found;
  std::unordered_set<std::string_view> failed;
  for (const TestResult& r : *this) {
    const std::string* atom = AtomOf(r, atom_set);
    if (atom == nullptr) continue;
    found.insert(*atom);
    if (r.result == "failure") failed.insert(*atom);
  }
  if (found.empty()) return base::WrapWarning(kErrNoAtomResults);
  std::vector<std::string> out;
  std::unordered_set<std::string_view> listed;
  for (const std::string& atom : atoms) {
    if ((failed.count(atom) != 0 || found.count(atom) == 0) && listed.insert(atom).second) {
      out.push_back(atom);
    }
  }
  return out;
}

TestResults TestResults::UniqueFailed() const {
  std::unordered_set<TestKey, TestKeyHash> passed;
  for (const TestResult& r : *this) {
    if (r.result == "success") passed.insert(KeyOf(r));
  }
  std::unordered_set<TestKey, TestKeyHash> taken;
  TestResults out;
  for (const TestResult& r : *this) {
    if (r.result != "failure") continue;
    const TestKey key = KeyOf(r);
    if (passed.count(key) != 0 || !taken.insert(key).second) continue;
    out.push_back(r);
  }
  return out;
}

base::Result<TestAtomResults> TestResults::MapAtomResults(
    const std::vector<std::string>& atoms) const {
  if (atoms.empty()) return TestAtomResults{};
  if (empty()) return kErrNoTestResults;
  const std::unordered_set<std::string> atom_set(atoms.begin(), atoms.end());
  TestAtomResults out;
  for (const TestResult& r : *this) {
    if (const std::string* atom = AtomOf(r, atom_set)) out.mapped[*atom].push_back(r);
  }
  for (const std::string& atom : atoms) {
    if (out.mapped.count(atom) == 0) out.unknown.Add(atom);
  }
  return out;
}

}  // namespace testresults
