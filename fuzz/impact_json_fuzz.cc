// Reads arbitrary bytes as impact data, selection data and a patch.
//
// Impact data is read twice: into empty data, where the quick reader has the first go, and into
// data already holding a record, which the quick reader leaves to the streamed reader. The two
// must agree: both accept with the same result, or both refuse with the same message. Whatever
// a decoder accepts must come back unchanged from its encoder and the decoder again.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "check.h"
#include "impact/data.h"
#include "impact/json.h"
#include "impact/patch.h"

namespace {

using fuzz::Check;

// Only an escape can spell a control character, and the quick reader takes no escapes: when
// the quick reader reads a text, the text cannot touch this record.
const impact::File kSentinel{"\x01sentinel", "\x01sentinel"};
const std::string kSentinelID = "\x01sentinel";

void CheckData(std::string_view text) {
  impact::Data quick_first;
  const base::Error quick_err = impact::DecodeData(text, &quick_first);
  impact::Data streamed;
  streamed.files[kSentinelID] = kSentinel;
  const base::Error streamed_err = impact::DecodeData(text, &streamed);
  Check(!quick_err || !quick_err.Message().empty(), "an error has a text");
  Check(!streamed_err || !streamed_err.Message().empty(), "an error has a text");

  auto sentinel = streamed.files.find(kSentinelID);
  if (sentinel != streamed.files.end() && sentinel->second == kSentinel) {
    streamed.files.erase(sentinel);
    Check(!quick_err == !streamed_err, "the quick and the streamed reader accept the same texts");
    if (quick_err) {
      Check(quick_err.Message() == streamed_err.Message(),
            "the quick and the streamed reader refuse with the same message");
    } else {
      Check(quick_first == streamed, "the quick and the streamed reader read the same data");
    }
  }
  if (quick_err) return;
  Check(quick_first.file_path_index.empty(), "the path index is not read");
  impact::Data again;
  Check(!impact::DecodeData(impact::EncodeData(quick_first), &again),
        "encoded impact data decodes");
  Check(again == quick_first, "impact data survives encoding");
}

void CheckSelectionData(std::string_view text) {
  impact::SelectionData data;
  const base::Error err = impact::DecodeSelectionData(text, &data);
  if (err) {
    Check(!err.Message().empty(), "an error has a text");
    return;
  }
  impact::SelectionData again;
  Check(!impact::DecodeSelectionData(impact::EncodeSelectionData(data), &again),
        "encoded selection data decodes");
  Check(again == data, "selection data survives encoding");
}

void CheckPatch(std::string_view text) {
  base::Result<impact::PatchImpactAnalysis> patch = impact::DecodePatch(text);
  if (!patch.ok()) {
    Check(!patch.error().Message().empty(), "an error has a text");
    return;
  }
  base::Result<impact::PatchImpactAnalysis> again = impact::DecodePatch(impact::EncodePatch(*patch));
  Check(again.ok(), "an encoded patch decodes");
  Check(again->key == patch->key && again->version == patch->version &&
            again->change_files == patch->change_files &&
            again->remove_files == patch->remove_files &&
            again->replace_edges == patch->replace_edges,
        "a patch survives encoding");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  CheckData(text);
  CheckSelectionData(text);
  CheckPatch(text);
  return 0;
}
