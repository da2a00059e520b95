#include "testresults/read.h"

#include <fmt/format.h>
#include <sys/stat.h>

#include <algorithm>
#include <string>

#include "testresults/normalize.h"
#include "xml/source.h"

namespace testresults {
namespace {

constexpr size_t kMaxErrors = 19;

// A guess at the number of cases from the size of the report, so that the results are not
// copied again and again as they grow: real reports spend 100 bytes or more per case. Only
// address space is reserved; the memory is touched as results arrive. Capped, so that a report
// of mostly captured output does not reserve much in vain.
size_t ExpectedCases(std::string_view path) {
  struct stat st;
  if (::stat(std::string(path).c_str(), &st) != 0 || st.st_size <= 0) return 0;
  constexpr size_t kBytesPerCase = 100;
  constexpr size_t kMaxReserved = size_t{1} << 20;
  return std::min(static_cast<size_t>(st.st_size) / kBytesPerCase, kMaxReserved);
}

bool IsContextError(const base::Error& err) {
  return base::Is(err, base::kCanceled) || base::Is(err, base::kDeadlineExceeded);
}

}  // namespace

std::vector<base::Error> ExtractXML(const base::Context& ctx, xml::Source* source,
                                    const CaseCallback& callback) {
  class Collector : public junit::Visitor {
   public:
    explicit Collector(const CaseCallback& callback) : callback_(callback) {}
    bool OnCase(const junit::Case& c) override {
      if (base::Error err = callback_(c)) return Add(err);
      return true;
    }
    bool OnError(const base::Error& err) override {
      return Add(err) && !IsContextError(err);
    }
    std::vector<base::Error> errs;

   private:
    // False once the list is full.
    bool Add(const base::Error& err) {
      errs.push_back(err);
      if (errs.size() < kMaxErrors) return true;
      errs.push_back(base::Error::New("too many errors, probably not junit"));
      return false;
    }
    const CaseCallback& callback_;
  } collector(callback);
  junit::Scan(ctx, source, collector);
  return std::move(collector.errs);
}

base::Result<TestResults> ReadXMLResults(const base::Context& ctx, workspace::FS& fs,
                                         std::string_view path) {
  base::Result<std::unique_ptr<xml::FdSource>> source = xml::FdSource::Open(std::string(path));
  if (!source.ok()) return base::Errorf("error opening junit file: {}", source.error());

  const workspace::DirFS working = fs.Working();
  NameNormalizer names(&working);
  TestResults results;
  results.reserve(ExpectedCases(path));
  const std::vector<base::Error> errs =
      ExtractXML(ctx, source->get(), [&](const junit::Case& c) -> base::Error {
        TestResult r;
        r.classname = names.Normalize(c.class_name, NameNormalizer::kClassname);
        r.file = names.Normalize(c.file, NameNormalizer::kFile);
        r.test_name = names.Normalize(c.name, NameNormalizer::kTestName);
        r.run_time = SecondsToDuration(c.duration);
        r.result = c.result;
        r.rerun_attempt = c.rerun_attempt;
        r.test_atom = c.test_atom;
        r.failure = c.failure;
        results.Add(r);
        return nullptr;
      });
  if (!errs.empty()) {
    std::string list;
    for (const base::Error& err : errs) {
      if (!list.empty()) list += ' ';
      list += err.Message();
    }
    return base::Error::New(fmt::format("error parsing junit xml: [{}]", list));
  }
  return results;
}

}  // namespace testresults
