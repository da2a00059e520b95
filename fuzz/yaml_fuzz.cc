// Reads every document of arbitrary bytes, decodes every node with every helper, and checks that
// writing a document and reading it back gives an equivalent tree.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "yaml/decode.h"
#include "yaml/emit.h"
#include "yaml/reader.h"

namespace {

[[noreturn]] void Fail(const char* what, const std::string& detail) {
  std::fprintf(stderr, "%s\n%s\n", what, detail.c_str());
  std::abort();
}

// Every helper must either succeed or fail with a DecodeError; none may fail on a null node.
void CheckDecoded(const base::Error& err, const yaml::Node& node) {
  if (!err) return;
  if (node.IsNull()) Fail("decoding a null node failed", err.Message());
  if (base::As<yaml::DecodeError>(err) == nullptr) Fail("not a DecodeError", err.Message());
  if (err.Message().rfind("yaml: unmarshal errors:\n  line ", 0) != 0) {
    Fail("unexpected decode error text", err.Message());
  }
}

void DecodeAll(const yaml::Node& node) {
  CheckDecoded(yaml::DecodeText(node).error(), node);
  CheckDecoded(yaml::DecodeBool(node).error(), node);
  CheckDecoded(yaml::DecodeInt(node).error(), node);
  CheckDecoded(yaml::DecodeTextList(node).error(), node);
  CheckDecoded(yaml::DecodeTextMap(node).error(), node);
  auto mapping = yaml::DecodeMapping(node);
  CheckDecoded(mapping.error(), node);
  if (mapping.ok()) {
    for (const yaml::Field& f : mapping->fields) {
      if (mapping->Find(f.key) == nullptr) Fail("field not found by its key", f.key);
    }
  }
  for (const yaml::Node& item : node.items()) DecodeAll(item);
  for (const yaml::Node::Entry& e : node.entries()) {
    DecodeAll(e.key);
    DecodeAll(e.value);
  }
}

void CheckLoadError(const base::Error& err) {
  if (base::Is(err, yaml::kErrNotDocument)) return;
  auto le = base::As<yaml::LoadError>(err);
  if (le == nullptr) Fail("not a LoadError", err.Message());
  if (le->line() < 1 || le->column() < 1) Fail("load error without a position", err.Message());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  yaml::DocumentReader reader(std::string(reinterpret_cast<const char*>(data), size));
  for (;;) {
    auto doc = reader.Next();
    if (!doc.ok()) {
      CheckLoadError(doc.error());
      if (reader.Next().error() != doc.error()) Fail("error did not stick", doc.error().Message());
      return 0;
    }
    if (!doc->has_value()) return 0;
    const yaml::Node& root = **doc;
    DecodeAll(root);

    auto text = yaml::Emit(root);
    if (!text.ok()) {
      // The one documented refusal: tags that libyaml would write in a form it cannot read.
      if (text.error().Message().rfind("yaml: cannot write the tag ", 0) == 0) continue;
      Fail("cannot write a document that was read", text.error().Message());
    }
    auto back = yaml::LoadAll(*text);
    if (!back.ok()) Fail("cannot read what was written", back.error().Message() + "\n" + *text);
    if (back->size() != 1) Fail("written document reads as several", *text);
    if (!yaml::Equivalent(root, back->front())) Fail("round trip changed the tree", *text);
  }
}
