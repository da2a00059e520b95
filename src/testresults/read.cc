#include "testresults/read.h"

#include <fmt/format.h>

#include <string>

#include "testresults/normalize.h"
#include "xml/source.h"

namespace testresults {
namespace {

constexpr size_t kMaxErrors = 19;

bool IsContextError(const base::Error& err) {
  return base::Is(err, base::kCanceled) || base::Is(err, base::kDeadlineExceeded);
}

}  // namespace

std::vector<base::Error> ExtractXML(const base::Context& ctx, xml::Source* source,
                                    const CaseCallback& callback) {
  std::vector<base::Error> errs;
  junit::Scanner scanner;
  if (base::Error err = scanner.Start(ctx, source)) {
    errs.push_back(err);
    return errs;
  }
  for (;;) {
    junit::ScanResult r = scanner.Scan();
    if (r.err) {
      errs.push_back(r.err);
      if (IsContextError(r.err)) break;
    } else if (r.test_case != nullptr) {
      if (base::Error err = callback(*r.test_case)) errs.push_back(err);
    } else {
      break;
    }
    if (errs.size() == kMaxErrors) {
      errs.push_back(base::Error::New("too many errors, probably not junit"));
      break;
    }
  }
  scanner.Drain();
  return errs;
}

base::Result<TestResults> ReadXMLResults(const base::Context& ctx, workspace::FS& fs,
                                         std::string_view path) {
  base::Result<std::unique_ptr<xml::FdSource>> source = xml::FdSource::Open(std::string(path));
  if (!source.ok()) return base::Errorf("error opening junit file: {}", source.error());

  const workspace::DirFS working = fs.Working();
  NameNormalizer names(&working);
  TestResults results;
  const std::vector<base::Error> errs =
      ExtractXML(ctx, source->get(), [&](const junit::Case& c) -> base::Error {
        TestResult& r = results.emplace_back();
        r.classname = names.Normalize(c.class_name);
        r.file = names.Normalize(c.file);
        r.test_name = names.Normalize(c.name);
        r.run_time = SecondsToDuration(c.duration);
        r.result = c.result;
        r.rerun_attempt = c.rerun_attempt;
        r.test_atom = c.test_atom;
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
