// The YAML node tree: what the reader builds and the emitter writes.
//
// A Node is a value type. Collections share their children with copies until one of them is
// changed (copy on write), so copying a node is cheap; that is also how aliases are resolved
// without copying the anchored content. Aliases never appear in a tree: an alias is a copy of
// the node its anchor names.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace yaml {

enum class Kind { kScalar, kSequence, kMapping };

// How a node was written. Built nodes have kAny; the emitter ignores styles and picks its own.
enum class Style { kAny, kPlain, kSingleQuoted, kDoubleQuoted, kLiteral, kFolded, kBlock, kFlow };

// Tags in their short form, as in error messages.
inline constexpr std::string_view kStrTag = "!!str";
inline constexpr std::string_view kIntTag = "!!int";
inline constexpr std::string_view kFloatTag = "!!float";
inline constexpr std::string_view kBoolTag = "!!bool";
inline constexpr std::string_view kNullTag = "!!null";
inline constexpr std::string_view kSeqTag = "!!seq";
inline constexpr std::string_view kMapTag = "!!map";
inline constexpr std::string_view kMergeTag = "!!merge";

// The tag a plain (unquoted, untagged) scalar gets, after the YAML 1.2 core schema: "!!null",
// "!!bool", "!!int", "!!float", else "!!str"; and "!!merge" for "<<".
std::string_view ResolvePlain(std::string_view text);

// The short form of a tag: "tag:yaml.org,2002:str" becomes "!!str"; others are kept.
std::string ShortTag(std::string_view tag);
// The long form of a short tag: "!!str" becomes "tag:yaml.org,2002:str"; others are kept.
std::string LongTag(std::string_view tag);

class Node {
 public:
  struct Entry;

  // A null scalar.
  Node() = default;

  // Builders. Positions of built nodes are 0 (unknown).
  static Node Text(std::string value);  // !!str
  static Node Bool(bool value);
  static Node Int(int64_t value);
  static Node Null();
  static Node Scalar(std::string value, std::string tag, Style style = Style::kAny);
  static Node Sequence(std::string tag = std::string(kSeqTag));
  static Node Mapping(std::string tag = std::string(kMapTag));

  Kind kind() const { return kind_; }
  // Short form ("!!str", "!!map", or an explicit tag such as "!custom").
  const std::string& tag() const { return tag_; }
  // The text of a scalar; empty for collections.
  const std::string& value() const { return value_; }
  Style style() const { return style_; }
  // 1-based position of the node's first character; 0 when unknown.
  int line() const { return line_; }
  int column() const { return column_; }

  bool IsScalar() const { return kind_ == Kind::kScalar; }
  bool IsSequence() const { return kind_ == Kind::kSequence; }
  bool IsMapping() const { return kind_ == Kind::kMapping; }
  bool IsNull() const { return kind_ == Kind::kScalar && tag_ == kNullTag; }

  // Items of a sequence; empty for other kinds.
  const std::vector<Node>& items() const;
  // Entries of a mapping in document (or insertion) order; empty for other kinds.
  const std::vector<Entry>& entries() const;

  // The value of the first entry whose key is a scalar with this text, or null. Merge keys are
  // not followed and duplicates are not reported: DecodeMapping does both.
  const Node* Find(std::string_view key) const;

  // Appends to a sequence; returns *this. Must only be called on a sequence.
  Node& Append(Node item);
  // Adds an entry to a mapping (a text key, or any node); returns *this. Keys are not checked for
  // uniqueness. Must only be called on a mapping.
  Node& Add(std::string key, Node value);
  Node& Add(Node key, Node value);

  void SetPosition(int line, int column) {
    line_ = line;
    column_ = column;
  }
  void SetStyle(Style style) { style_ = style; }
  void SetTag(std::string tag) { tag_ = std::move(tag); }

 private:
  Kind kind_ = Kind::kScalar;
  Style style_ = Style::kAny;
  std::string tag_ = std::string(kNullTag);
  std::string value_;
  int line_ = 0;
  int column_ = 0;
  // Shared between copies; replaced by a private copy before a change when shared.
  std::shared_ptr<std::vector<Node>> items_;
  std::shared_ptr<std::vector<Entry>> entries_;
};

struct Node::Entry {
  Node key;
  Node value;
};

// Same kind, tag and text, and the same children in the same order, ignoring styles and
// positions. Null scalars are equal whatever their spelling ("", "~", "null").
bool Equivalent(const Node& a, const Node& b);

}  // namespace yaml
