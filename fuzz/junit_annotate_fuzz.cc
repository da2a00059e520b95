// Annotates arbitrary bytes. Whenever the input reads as a JUnit report without error and the
// annotation succeeds, the annotated document must read without error and give the same test
// results: exactly the same without atoms; with atoms taken from the report, the same apart from
// the atom and attempt of annotated cases.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "check.h"
#include "junit/scanner.h"
#include "testresults/annotate.h"
#include "testresults/read.h"
#include "testresults/results.h"
#include "xml/source.h"
#include "xml/writer.h"

namespace {

// Passed to each annotation run, so the comparison at the end knows the one value that a changed
// attempt may have.
constexpr int64_t kAttempt = 3;

using fuzz::Check;

struct Read {
  testresults::TestResults results;
  size_t errors = 0;
};

// Copies each scanned case into a TestResult, in scan order, and counts the errors the scan
// returns. The message of a case is not copied, so the comparisons below cannot notice a change to
// it.
Read ReadAll(std::string_view doc) {
  xml::StringSource src(doc);
  Read out;
  out.errors = testresults::ExtractXML(base::Context::Background(), &src,
                                       [&](const junit::Case& c) -> base::Error {
                                         testresults::TestResult r;
                                         r.classname = c.class_name;
                                         r.file = c.file;
                                         r.test_name = c.name;
                                         r.run_time = testresults::SecondsToDuration(c.duration);
                                         r.result = c.result;
                                         r.rerun_attempt = c.rerun_attempt;
                                         r.test_atom = c.test_atom;
                                         out.results.Add(r);
                                         // A null error reports no failure for this case, so the
                                         // callback adds nothing to the error count.
                                         return nullptr;
                                       })
                   .size();
  return out;
}

bool Annotate(std::string_view doc, const std::vector<std::string>& atoms, int64_t attempt,
              std::string* out) {
  xml::StringSource in(doc);
  xml::StringSink sink(out);
  return testresults::AnnotateReport(&in, &sink, nullptr, atoms, attempt).ok();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view doc(reinterpret_cast<const char*>(data), size);
  const Read before = ReadAll(doc);
  // A document that already reads with errors gives no baseline to compare the annotated output
  // with.
  if (before.errors != 0) return 0;

  std::string plain;
  if (!Annotate(doc, {}, kAttempt, &plain)) return 0;  // e.g. end tags that do not match
  const Read plain_read = ReadAll(plain);
  Check(plain_read.errors == 0, "output without atoms reads without error");
  Check(plain_read.results == before.results, "output without atoms gives the same results");

  // At most four atoms, alternating by position: results 0 and 2 give their class name, 1 and 3
  // their test name. A report without results leaves the list empty, and the second run then
  // repeats the first.
  std::vector<std::string> atoms;
  for (const testresults::TestResult r : before.results) {
    if (atoms.size() >= 4) break;
    atoms.emplace_back(atoms.size() % 2 == 0 ? r.classname : r.test_name);
  }
  std::string annotated;
  // The same document was annotated without atoms above, so a failure here could only come from
  // the atoms.
  Check(Annotate(doc, atoms, kAttempt, &annotated), "annotation with atoms succeeds as well");
  const Read after = ReadAll(annotated);
  Check(after.errors == 0, "annotated output reads without error");
  // Must come before the loop, which uses one index for both lists.
  Check(after.results.size() == before.results.size(), "same number of results");
  for (size_t i = 0; i < before.results.size(); ++i) {
    testresults::TestResult got = after.results[i];
    const testresults::TestResult want = before.results[i];
    // An accepted difference is reset in the copy, so that the final comparison covers the
    // remaining fields.
    if (got.test_atom != want.test_atom) {
      bool known = false;
      for (const std::string& a : atoms) known = known || a == got.test_atom;
      Check(known, "an added atom is one of the atoms");
      got.test_atom = want.test_atom;
    }
    // Checked apart from the atom, so either may change alone. If the attempt was 0, a 3 passes
    // and is set back to 0, while a 2 aborts.
    if (got.rerun_attempt != want.rerun_attempt) {
      Check(got.rerun_attempt == kAttempt, "an added attempt is the attempt");
      got.rerun_attempt = want.rerun_attempt;
    }
    Check(got == want, "annotation changes nothing but atoms and attempts");
  }
  return 0;
}
