#include "yaml/emit.h"

#include <fmt/format.h>
#include <yaml.h>

#include <climits>

#include "yaml/reader.h"

namespace yaml {

namespace {

bool IsOldBool(std::string_view s) {
  for (std::string_view w : {"y", "Y", "yes", "Yes", "YES", "on", "On", "ON", "n", "N", "no", "No",
                             "NO", "off", "Off", "OFF"}) {
    if (s == w) return true;
  }
  return false;
}

// libyaml writes a tag as a handle ("!" or "!!") and a suffix whenever one fits, and copies
// ',', '[' and ']' of the suffix as they are; its reader ends a shorthand tag at those, so such a
// tag would not read back. Tags that no handle fits are written verbatim, where they are fine.
bool WritableTag(std::string_view long_tag) {
  constexpr std::string_view kYamlPrefix = "tag:yaml.org,2002:";
  std::string_view suffix;
  if (long_tag.size() > kYamlPrefix.size() &&
      long_tag.substr(0, kYamlPrefix.size()) == kYamlPrefix) {
    suffix = long_tag.substr(kYamlPrefix.size());
  } else if (long_tag.size() > 1 && long_tag[0] == '!') {
    suffix = long_tag.substr(1);
  }
  return suffix.find_first_of(",[]") == std::string_view::npos;
}

const yaml_char_t* Chars(const std::string& s) {
  return reinterpret_cast<const yaml_char_t*>(s.c_str());
}

class Emitter {
 public:
  Emitter() {
    if (yaml_emitter_initialize(&emitter_) == 0) return;
    initialized_ = true;
    yaml_emitter_set_output(&emitter_, &Emitter::Write, this);
    yaml_emitter_set_encoding(&emitter_, YAML_UTF8_ENCODING);
    yaml_emitter_set_unicode(&emitter_, 1);
    yaml_emitter_set_indent(&emitter_, 4);
    yaml_emitter_set_width(&emitter_, -1);  // never fold long lines
    yaml_emitter_set_break(&emitter_, YAML_LN_BREAK);
  }
  ~Emitter() {
    if (initialized_) yaml_emitter_delete(&emitter_);
  }
  Emitter(const Emitter&) = delete;
  Emitter& operator=(const Emitter&) = delete;

  base::Result<std::string> Document(const Node& root) {
    if (!initialized_) return base::Error::New("yaml: out of memory");
    yaml_event_t e;
    yaml_stream_start_event_initialize(&e, YAML_UTF8_ENCODING);
    TT_RETURN_IF_ERROR(Put(e));
    yaml_document_start_event_initialize(&e, nullptr, nullptr, nullptr, /*implicit=*/1);
    TT_RETURN_IF_ERROR(Put(e));
    TT_RETURN_IF_ERROR(Emit(root, 0));
    yaml_document_end_event_initialize(&e, /*implicit=*/1);
    TT_RETURN_IF_ERROR(Put(e));
    yaml_stream_end_event_initialize(&e);
    TT_RETURN_IF_ERROR(Put(e));
    return std::move(out_);
  }

 private:
  static int Write(void* data, unsigned char* buffer, size_t size) {
    static_cast<Emitter*>(data)->out_.append(reinterpret_cast<const char*>(buffer), size);
    return 1;
  }

  // The emitter owns the event from here on, also when it fails.
  base::Error Put(yaml_event_t& e) {
    if (yaml_emitter_emit(&emitter_, &e) != 0) return nullptr;
    return base::Error::New(fmt::format(
        "yaml: {}", emitter_.problem != nullptr ? emitter_.problem : "cannot write the document"));
  }

  static base::Error Invalid(const Node& node) {
    return base::Error::New(fmt::format(
        "yaml: cannot write a {} node whose text or tag is not valid UTF-8", node.tag()));
  }

  static base::Error BadTag(const Node& node) {
    return base::Error::New(fmt::format("yaml: cannot write the tag {}", node.tag()));
  }

  base::Error Emit(const Node& node, int depth) {
    yaml_event_t e;
    switch (node.kind()) {
      case Kind::kScalar:
        return Scalar(node);
      case Kind::kSequence:
      case Kind::kMapping: {
        if (depth + 1 > kMaxDepth) {
          return base::Error::New(
              fmt::format("yaml: cannot write a document nested deeper than {}", kMaxDepth));
        }
        const bool mapping = node.IsMapping();
        const std::string_view plain_tag = mapping ? kMapTag : kSeqTag;
        const bool implicit = node.tag().empty() || node.tag() == plain_tag;
        const std::string tag = LongTag(node.tag());
        if (!implicit && !WritableTag(tag)) return BadTag(node);
        const yaml_char_t* t = implicit ? nullptr : Chars(tag);
        int ok = mapping ? yaml_mapping_start_event_initialize(&e, nullptr, t, implicit,
                                                               YAML_BLOCK_MAPPING_STYLE)
                         : yaml_sequence_start_event_initialize(&e, nullptr, t, implicit,
                                                                YAML_BLOCK_SEQUENCE_STYLE);
        if (ok == 0) return Invalid(node);
        TT_RETURN_IF_ERROR(Put(e));
        if (mapping) {
          for (const Node::Entry& entry : node.entries()) {
            TT_RETURN_IF_ERROR(Emit(entry.key, depth + 1));
            TT_RETURN_IF_ERROR(Emit(entry.value, depth + 1));
          }
          yaml_mapping_end_event_initialize(&e);
        } else {
          for (const Node& item : node.items()) TT_RETURN_IF_ERROR(Emit(item, depth + 1));
          yaml_sequence_end_event_initialize(&e);
        }
        return Put(e);
      }
    }
    return nullptr;
  }

  base::Error Scalar(const Node& node) {
    std::string value = node.value();
    const std::string& tag = node.tag();
    int plain_implicit = 0;
    int quoted_implicit = 0;
    yaml_scalar_style_t style = YAML_ANY_SCALAR_STYLE;
    if (tag.empty()) {
      plain_implicit = quoted_implicit = 1;
    } else if (tag == kNullTag) {
      value = "null";
      plain_implicit = 1;
    } else if (tag == kStrTag) {
      // A text that would read back as another type must be quoted; quoting makes it a text.
      // The old boolean words are quoted too, for readers that still take them as booleans.
      quoted_implicit = 1;
      if (ResolvePlain(value) != kStrTag || IsOldBool(value)) {
        style = YAML_DOUBLE_QUOTED_SCALAR_STYLE;
      } else {
        plain_implicit = 1;
        // Multi-line texts (commands, mostly) read best as literal blocks; the emitter falls
        // back to quotes where a block cannot hold the text.
        if (value.find('\n') != std::string::npos) style = YAML_LITERAL_SCALAR_STYLE;
      }
    } else if (ResolvePlain(value) == tag) {
      plain_implicit = 1;  // "10" as !!int, "true" as !!bool: plain reads back the same
    }
    if (value.size() > static_cast<size_t>(INT_MAX)) {
      return base::Error::New("yaml: cannot write a text longer than 2 GiB");
    }
    const std::string long_tag = LongTag(tag);
    if (plain_implicit == 0 && quoted_implicit == 0 && !WritableTag(long_tag)) return BadTag(node);
    yaml_event_t e;
    if (yaml_scalar_event_initialize(&e, nullptr, tag.empty() ? nullptr : Chars(long_tag),
                                     Chars(value), static_cast<int>(value.size()), plain_implicit,
                                     quoted_implicit, style) == 0) {
      return Invalid(node);
    }
    return Put(e);
  }

  yaml_emitter_t emitter_{};
  bool initialized_ = false;
  std::string out_;
};

}  // namespace

base::Result<std::string> Emit(const Node& node) {
  Emitter emitter;
  return emitter.Document(node);
}

}  // namespace yaml
