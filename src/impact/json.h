// The JSON forms of impact data, selection data and patches.
//
//   impact data:    {"version":1,"files":{"1":{"path":"a.go","hash":"9f.."}},"edges":{"t":["1"]}}
//   selection data: {"version":7,"files":{"go.mod":{"hash":"3c.."}},
//                    "test_atoms":{"t":{"result":"success"}}}
//   patch:          {"key":"k","version":1,"change_files":[{"path":"a.go","hash":"9f.."}],
//                    "remove_files":["b.go"],"replace_edges":[{"test_atom":"t","files":["a.go"]}]}
//
// A file's "path" is left out when empty; file identifiers are decimal text; an empty
// change_files, remove_files or replace_edges is written as null. Encoding is compact; text that
// is not UTF-8 is written with U+FFFD in place of the bad bytes.
//
// Decoding reads one JSON value (what follows it is not looked at) into the given record: keys
// that are absent or null leave the field as it was, unknown keys are skipped. Syntax errors and
// values of the wrong type fail with a message that says where ("parse error at line 1,
// column 9: ...", "\"version\": expected an integer, found a string").
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"
#include "impact/data.h"
#include "impact/patch.h"

namespace impact {

// How DecodeData words its errors.
struct DecodeOptions {
  // The whole value, as messages name it ("impact data: expected an object, found an array").
  std::string_view name = "impact data";
};

std::string EncodeData(const Data& data);
// On failure data may hold part of what was read; decode into fresh data to keep a record whole.
base::Error DecodeData(std::string_view json, Data* data, const DecodeOptions& options = {});

std::string EncodeSelectionData(const SelectionData& data);
base::Error DecodeSelectionData(std::string_view json, SelectionData* data);

std::string EncodePatch(const PatchImpactAnalysis& patch);
// file_count is not part of the JSON form and stays 0.
base::Result<PatchImpactAnalysis> DecodePatch(std::string_view json);

}  // namespace impact
