// The parsed form of a template: a list of blocks.
#pragma once

#include <string>
#include <variant>
#include <vector>

namespace replacer {

// Literal text, still holding its "\<<" escapes (evaluation removes them).
struct Text {
  std::string value;
  friend bool operator==(const Text&, const Text&) = default;
};

// A placeholder: the variable name, trimmed; may be empty ("<< >>").
struct Tag {
  std::string value;
  friend bool operator==(const Tag&, const Tag&) = default;
};

// Visit with std::visit, one overload per kind.
using Block = std::variant<Text, Tag>;
using Blocks = std::vector<Block>;

}  // namespace replacer
