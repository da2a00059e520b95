/*
 * Builds, searches and compares YAML node trees, and decides which tag a plain scalar gets.
 * Scalars keep their text as given, so the tag alone says how to read it. Children live in vectors
 * shared between copies of a node; Append and Add create the vector on first use and copy it when
 * another node holds it too. ShortTag and LongTag convert between the two spellings of the
 * standard tags.
 */
#include "yaml/node.h"

namespace yaml {

namespace {

constexpr std::string_view kYamlTagPrefix = "tag:yaml.org,2002:";

bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsHex(char c) { return IsDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
bool IsOctal(char c) { return c >= '0' && c <= '7'; }

bool AllOf(std::string_view s, bool (*pred)(char)) {
  // An empty string is refused so that a lone "-", whose sign ResolvePlain strips, is not taken
  // for an integer.
  if (s.empty()) return false;
  for (char c : s) {
    if (!pred(c)) return false;
  }
  return true;
}

// [-+]? ( \. [0-9]+ | [0-9]+ ( \. [0-9]* )? ) ( [eE] [-+]? [0-9]+ )?
bool IsCoreFloat(std::string_view s) {
  size_t i = 0;
  if (i < s.size() && (s[i] == '-' || s[i] == '+')) ++i;
  size_t int_digits = 0;
  while (i < s.size() && IsDigit(s[i])) ++i, ++int_digits;
  size_t frac_digits = 0;
  if (i < s.size() && s[i] == '.') {
    ++i;
    while (i < s.size() && IsDigit(s[i])) ++i, ++frac_digits;
  }
  // A digit is needed on at least one side of the point: ".5" and "1." pass, "." and "-" do not.
  if (int_digits == 0 && frac_digits == 0) return false;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < s.size() && (s[i] == '-' || s[i] == '+')) ++i;
    size_t exp_digits = 0;
    while (i < s.size() && IsDigit(s[i])) ++i, ++exp_digits;
    if (exp_digits == 0) return false;
  }
  return i == s.size();
}

const std::vector<Node> kNoItems;
const std::vector<Node::Entry> kNoEntries;

}  // namespace

std::string_view ResolvePlain(std::string_view s) {
  if (s.empty() || s == "~" || s == "null" || s == "Null" || s == "NULL") return kNullTag;
  if (s == "true" || s == "True" || s == "TRUE" || s == "false" || s == "False" || s == "FALSE") {
    return kBoolTag;
  }
  if (s == "<<") return kMergeTag;
  std::string_view unsigned_part = s;
  if (s[0] == '-' || s[0] == '+') unsigned_part.remove_prefix(1);
  // Integers must be tried before floats, since IsCoreFloat accepts "10" as well.
  if (AllOf(unsigned_part, IsDigit)) return kIntTag;
  // The prefixed forms are matched against s with its sign, so "0x1F" is an integer but "-0x1F" is
  // a text.
  if (s.size() > 2 && s[0] == '0' && s[1] == 'o' && AllOf(s.substr(2), IsOctal)) return kIntTag;
  if (s.size() > 2 && s[0] == '0' && s[1] == 'x' && AllOf(s.substr(2), IsHex)) return kIntTag;
  if (IsCoreFloat(s)) return kFloatTag;
  if (unsigned_part == ".inf" || unsigned_part == ".Inf" || unsigned_part == ".INF" ||
      s == ".nan" || s == ".NaN" || s == ".NAN") {
    return kFloatTag;
  }
  return kStrTag;
}

std::string ShortTag(std::string_view tag) {
  if (tag.substr(0, kYamlTagPrefix.size()) == kYamlTagPrefix) {
    return "!!" + std::string(tag.substr(kYamlTagPrefix.size()));
  }
  return std::string(tag);
}

std::string LongTag(std::string_view tag) {
  if (tag.size() > 2 && tag.substr(0, 2) == "!!") {
    return std::string(kYamlTagPrefix) + std::string(tag.substr(2));
  }
  return std::string(tag);
}

Node Node::Text(std::string value) { return Scalar(std::move(value), std::string(kStrTag)); }

Node Node::Bool(bool value) { return Scalar(value ? "true" : "false", std::string(kBoolTag)); }

Node Node::Int(int64_t value) { return Scalar(std::to_string(value), std::string(kIntTag)); }

Node Node::Null() { return Node(); }

Node Node::Scalar(std::string value, std::string tag, Style style) {
  Node n;
  n.value_ = std::move(value);
  n.tag_ = std::move(tag);
  n.style_ = style;
  return n;
}

Node Node::Sequence(std::string tag) {
  Node n;
  n.kind_ = Kind::kSequence;
  n.tag_ = std::move(tag);
  return n;
}

Node Node::Mapping(std::string tag) {
  Node n;
  n.kind_ = Kind::kMapping;
  n.tag_ = std::move(tag);
  return n;
}

const std::vector<Node>& Node::items() const { return items_ ? *items_ : kNoItems; }

const std::vector<Node::Entry>& Node::entries() const { return entries_ ? *entries_ : kNoEntries; }

// Compares the key's text but not its tag, so "10" also finds a key built with Int(10). The
// returned pointer leads into the entry vector and may go stale when an entry is added to this
// node.
const Node* Node::Find(std::string_view key) const {
  for (const Entry& e : entries()) {
    if (e.key.IsScalar() && e.key.value() == key) return &e.value;
  }
  return nullptr;
}

Node& Node::Append(Node item) {
  if (!items_) {
    items_ = std::make_shared<std::vector<Node>>();
  } else if (items_.use_count() > 1) {
    // Only this level is copied: the nodes in the new vector still share their own children with
    // the old ones.
    items_ = std::make_shared<std::vector<Node>>(*items_);
  }
  items_->push_back(std::move(item));
  return *this;
}

Node& Node::Add(std::string key, Node value) { return Add(Text(std::move(key)), std::move(value)); }

Node& Node::Add(Node key, Node value) {
  if (!entries_) {
    entries_ = std::make_shared<std::vector<Entry>>();
  } else if (entries_.use_count() > 1) {
    entries_ = std::make_shared<std::vector<Entry>>(*entries_);
  }
  entries_->push_back(Entry{std::move(key), std::move(value)});
  return *this;
}

bool Equivalent(const Node& a, const Node& b) {
  if (a.kind() != b.kind() || a.tag() != b.tag()) return false;
  switch (a.kind()) {
    case Kind::kScalar:
      // The tags are equal by now, so a null a means a null b. Other scalars compare by text: the
      // integers 10 and 0xA are not equivalent.
      return a.IsNull() || a.value() == b.value();
    case Kind::kSequence: {
      const auto& x = a.items();
      const auto& y = b.items();
      if (x.size() != y.size()) return false;
      for (size_t i = 0; i < x.size(); ++i) {
        if (!Equivalent(x[i], y[i])) return false;
      }
      return true;
    }
    case Kind::kMapping: {
      const auto& x = a.entries();
      const auto& y = b.entries();
      if (x.size() != y.size()) return false;
      for (size_t i = 0; i < x.size(); ++i) {
        if (!Equivalent(x[i].key, y[i].key) || !Equivalent(x[i].value, y[i].value)) return false;
      }
      return true;
    }
  }
  return false;
}

}  // namespace yaml
