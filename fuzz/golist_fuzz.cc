// Arbitrary bytes as go list output: the reader must return a listing or an error, never crash
// or throw, and every file it returns must be a clean path.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "check.h"
#include "testsuite/golist.h"
#include "workspace/path.h"

using fuzz::Check;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view content(reinterpret_cast<const char*>(data), size);
  auto listing = testsuite::golist::ParseContent(content);
  if (!listing.ok()) {
    Check(!listing.error().Message().empty(), "error text");
    return 0;
  }
  for (const auto& [import_path, files] : *listing) {
    for (const auto* list : {&files.tests, &files.sources}) {
      for (const std::string& file : *list) {
        Check(file.empty() || workspace::CleanPath(file) == file, "clean file path");
      }
    }
  }
  return 0;
}
