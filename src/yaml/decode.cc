/*
 * Turns YAML nodes into strings, booleans, integers, lists and maps, and reports failures as lines
 * of a DecodeError. The scalar decoders look at a node's tag and text and return a value or a
 * TypeMismatch. The list and map decoders call them for each item, carry on past failures, and
 * hand the collected errors to MergeDecodeErrors; a single error there replaces the whole result.
 * DecodeTextMap builds on DecodeMapping, which applies merge keys by calling itself on the merged
 * mappings.
 */
#include "yaml/decode.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <charconv>
#include <limits>
#include <optional>
#include <set>
#include <utility>

namespace yaml {

namespace {

base::Error Problem(std::string problem) {
  return base::MakeError<DecodeError>(std::vector<std::string>{std::move(problem)});
}

// Long texts are cut to their first 7 bytes (at a character boundary) and "...".
std::string Excerpt(std::string_view value) {
  // Up to 10 bytes pass whole, as 7 bytes and the dots would be no shorter.
  if (value.size() <= 10) return std::string(value);
  // If byte 7 is a UTF-8 continuation byte, the cut moves back to the start of that character.
  // Seven é take 14 bytes, and byte 7 is the second half of the fourth, so n drops to 6 and three
  // é remain.
  size_t n = 7;
  while (n > 0 && (static_cast<unsigned char>(value[n]) & 0xC0) == 0x80) --n;
  return std::string(value.substr(0, n)) + "...";
}

bool IsOneOf(std::string_view s, std::initializer_list<std::string_view> words) {
  for (std::string_view w : words) {
    if (s == w) return true;
  }
  return false;
}

// The tag decides, not the text: a quoted '<<' is an ordinary key.
bool IsMergeKey(const Node& key) { return key.IsScalar() && key.tag() == kMergeTag; }

}  // namespace

DecodeError::DecodeError(std::vector<std::string> problems)
    : ErrorNode(""), problems_(std::move(problems)) {}

std::string DecodeError::Message() const {
  return "yaml: unmarshal errors:\n  " + fmt::format("{}", fmt::join(problems_, "\n  "));
}

base::Error TypeMismatch(const Node& node, std::string_view into) {
  std::string value;
  if (node.IsScalar()) value = " `" + Excerpt(node.value()) + "`";
  return Problem(
      fmt::format("line {}: cannot unmarshal {}{} into {}", node.line(), node.tag(), value, into));
}

base::Error MergeDecodeErrors(std::vector<base::Error> errs) {
  std::vector<std::string> problems;
  std::vector<base::Error> others;
  for (base::Error& err : errs) {
    if (!err) continue;
    // Only the node the error holds directly is tested, so a DecodeError wrapped in another kind
    // of error is kept whole among the others.
    if (const auto* d = dynamic_cast<const DecodeError*>(err.node())) {
      problems.insert(problems.end(), d->problems().begin(), d->problems().end());
    } else {
      others.push_back(std::move(err));
    }
  }
  if (!problems.empty()) {
    // The combined DecodeError goes first, even if another kind of error came before it in errs.
    others.insert(others.begin(), base::MakeError<DecodeError>(std::move(problems)));
  }
  // A lone error is returned as it is, not wrapped in a join, so it still compares equal to the
  // original.
  if (others.size() == 1) return others.front();
  return base::Join(std::move(others));
}

base::Result<std::string> DecodeText(const Node& node) {
  if (!node.IsScalar()) return TypeMismatch(node, "string");
  // Checked before the text is used, so a null gives "" however it is spelled, ~ included.
  if (node.IsNull()) return std::string();
  return node.value();
}

base::Result<bool> DecodeBool(const Node& node) {
  if (node.IsScalar()) {
    if (node.IsNull()) return false;
    const std::string& v = node.value();
    const bool plain = node.style() == Style::kPlain || node.style() == Style::kAny;
    // The YAML 1.1 words count only where the writer did not quote them, or asked for a bool.
    const bool old_forms = node.tag() == kBoolTag || (node.tag() == kStrTag && plain);
    // The core words need the bool tag. A quoted "true" is tagged !!str and falls through to the
    // mismatch.
    if (node.tag() == kBoolTag && IsOneOf(v, {"true", "True", "TRUE"})) return true;
    if (node.tag() == kBoolTag && IsOneOf(v, {"false", "False", "FALSE"})) return false;
    if (old_forms && IsOneOf(v, {"y", "Y", "yes", "Yes", "YES", "on", "On", "ON"})) return true;
    if (old_forms && IsOneOf(v, {"n", "N", "no", "No", "NO", "off", "Off", "OFF"})) return false;
  }
  return TypeMismatch(node, "bool");
}

base::Result<int64_t> DecodeInt(const Node& node) {
  if (node.IsNull()) return int64_t{0};
  if (!node.IsScalar() || node.tag() != kIntTag) return TypeMismatch(node, "int");
  std::string_view s = node.value();
  bool negative = false;
  int base = 10;
  // A sign and a base prefix exclude each other. In -0x1 the base stays 10, parsing stops at the
  // x, and the end check below rejects it. A leading zero alone means nothing: 007 is 7.
  if (!s.empty() && (s[0] == '-' || s[0] == '+')) {
    negative = s[0] == '-';
    s.remove_prefix(1);
  } else if (s.size() > 2 && s[0] == '0' && (s[1] == 'o' || s[1] == 'x')) {
    base = s[1] == 'o' ? 8 : 16;
    s.remove_prefix(2);
  }
  uint64_t magnitude = 0;
  // from_chars accepts neither a plus sign nor a base prefix, which is why both are stripped
  // first.
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), magnitude, base);
  // The negative side reaches one further: 2^63 is allowed after a minus sign, but only 2^63 - 1
  // without one.
  const uint64_t limit =
      negative ? uint64_t{1} << 63 : uint64_t{std::numeric_limits<int64_t>::max()};
  if (s.empty() || ec != std::errc() || end != s.data() + s.size() || magnitude > limit) {
    return TypeMismatch(node, "int");
  }
  // Two's complement: the negation of 2^63 as unsigned is the most negative int64.
  return negative ? static_cast<int64_t>(~magnitude + 1) : static_cast<int64_t>(magnitude);
}

base::Result<std::vector<std::string>> DecodeTextList(const Node& node) {
  std::vector<std::string> out;
  if (node.IsNull()) return out;
  if (!node.IsSequence()) return TypeMismatch(node, "[]string");
  std::vector<base::Error> errs;
  for (const Node& item : node.items()) {
    base::Result<std::string> text = DecodeText(item);
    if (text.ok()) {
      out.push_back(std::move(*text));
    } else {
      errs.push_back(text.error());
    }
  }
  TT_RETURN_IF_ERROR(MergeDecodeErrors(std::move(errs)));
  return out;
}

base::Result<std::map<std::string, std::string>> DecodeTextMap(const Node& node) {
  std::map<std::string, std::string> out;
  base::Result<Mapping> mapping = DecodeMapping(node, "map[string]string");
  // On success this entry is null, which MergeDecodeErrors skips.
  std::vector<base::Error> errs{mapping.error()};
  if (mapping.ok()) {
    for (const Field& f : mapping->fields) {
      base::Result<std::string> text = DecodeText(f.value);
      if (text.ok()) {
        out[f.key] = std::move(*text);
      } else {
        errs.push_back(text.error());
      }
    }
  }
  TT_RETURN_IF_ERROR(MergeDecodeErrors(std::move(errs)));
  return out;
}

const Node* Mapping::Find(std::string_view key) const {
  for (const Field& f : fields) {
    // The pointer leads into fields, so it is valid only while this Mapping lives and fields is
    // unchanged.
    if (f.key == key) return &f.value;
  }
  return nullptr;
}

base::Result<Mapping> DecodeMapping(const Node& node, std::string_view into) {
  Mapping out;
  if (node.IsNull()) return out;
  if (!node.IsMapping()) return TypeMismatch(node, into);
  std::vector<base::Error> errs;

  // Keys written in this mapping, with the line of their first occurrence.
  std::map<std::string, int> written;
  std::vector<std::optional<std::string>> keys;  // per entry; nullopt for merges and bad keys
  // This pass must finish before any merging, because a written key wins even when it stands below
  // the merge key.
  for (const Node::Entry& e : node.entries()) {
    keys.emplace_back();
    if (IsMergeKey(e.key)) continue;
    base::Result<std::string> key = DecodeText(e.key);
    if (!key.ok()) {
      errs.push_back(key.error());
      continue;
    }
    auto [it, inserted] = written.emplace(*key, e.key.line());
    if (!inserted) {
      errs.push_back(Problem(fmt::format("line {}: mapping key \"{}\" already defined at line {}",
                                         e.key.line(), *key, it->second)));
      continue;
    }
    keys.back() = std::move(*key);
  }

  std::set<std::string> merged;
  for (size_t i = 0; i < node.entries().size(); ++i) {
    const Node::Entry& e = node.entries()[i];
    if (keys[i]) {
      out.fields.push_back(Field{std::move(*keys[i]), e.key, e.value});
      continue;
    }
    // An empty slot without a merge key is a key that failed above and is already reported.
    if (!IsMergeKey(e.key)) continue;
    std::vector<const Node*> sources;
    if (e.value.IsMapping()) {
      sources.push_back(&e.value);
    } else if (e.value.IsSequence()) {
      for (const Node& item : e.value.items()) sources.push_back(&item);
    }
    // Starts false without sources, so a scalar value or an empty sequence is rejected too.
    bool all_mappings = !sources.empty();
    for (const Node* s : sources) all_mappings = all_mappings && s->IsMapping();
    if (!all_mappings) {
      errs.push_back(Problem(fmt::format(
          "line {}: map merge requires map or sequence of maps as the value", e.value.line())));
      continue;
    }
    for (const Node* s : sources) {
      // The recursive call applies merge keys inside the source and reports its duplicate keys.
      base::Result<Mapping> sub = DecodeMapping(*s, into);
      if (!sub.ok()) {
        errs.push_back(sub.error());
        continue;
      }
      for (Field& f : sub->fields) {
        // The first source to bring a key wins. For [*more, *base] with timeout 9 in the first and
        // 5 in the second, insert fails on the second and 9 stays.
        if (written.count(f.key) != 0 || !merged.insert(f.key).second) continue;
        out.fields.push_back(std::move(f));
      }
    }
  }
  TT_RETURN_IF_ERROR(MergeDecodeErrors(std::move(errs)));
  return out;
}

}  // namespace yaml
