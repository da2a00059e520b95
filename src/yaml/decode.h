// Decoding nodes into values.
//
// A null node decodes to the zero value of every type ("", false, 0, empty list or map). A node
// of the wrong kind or form fails with a DecodeError, whose text names the line, the node's tag,
// its text when it is a scalar, and the type wanted:
//
//   yaml: unmarshal errors:
//     line 2: cannot unmarshal !!seq into string
//     line 4: cannot unmarshal !!str `ten` into int
//
// Helpers that decode several nodes (lists, maps) report every failing node, not just the first.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "yaml/node.h"

namespace yaml {

class DecodeError : public base::ErrorNode {
 public:
  // Each problem is one line of the message, such as "line 2: cannot unmarshal !!seq into int".
  explicit DecodeError(std::vector<std::string> problems);
  std::string Message() const override;
  const std::vector<std::string>& problems() const { return problems_; }

 private:
  std::vector<std::string> problems_;
};

// The error for a node that cannot become the type named by into ("string", "[]string", ...).
base::Error TypeMismatch(const Node& node, std::string_view into);

// One DecodeError with the problems of all DecodeErrors among errs, in order; null when all are
// null. Errors of other kinds are joined after it (base::Join).
base::Error MergeDecodeErrors(std::vector<base::Error> errs);

// The text of any scalar, whatever its tag ("" for null). Collections fail.
base::Result<std::string> DecodeText(const Node& node);

// !!bool scalars (true, True, TRUE, false, ...), and the YAML 1.1 forms y, yes, on, n, no, off
// (in lower, capitalised or upper case) when written plain. Anything else fails.
base::Result<bool> DecodeBool(const Node& node);

// !!int scalars (decimal with an optional sign, 0o octal, 0x hexadecimal) that fit 64 bits.
base::Result<int64_t> DecodeInt(const Node& node);

// A sequence of scalars (a null node gives an empty list).
base::Result<std::vector<std::string>> DecodeTextList(const Node& node);

// A mapping of scalars to scalars, merge keys applied.
base::Result<std::map<std::string, std::string>> DecodeTextMap(const Node& node);

// A mapping seen as text keys to nodes: keys decoded as texts, merge keys ("<<: *base") applied
// (keys written in the mapping win over merged ones, and earlier merged mappings over later
// ones), and a key written twice reported as an error.
struct Field {
  std::string key;
  Node key_node;
  Node value;
};
struct Mapping {
  std::vector<Field> fields;  // in document order, merged fields where their merge key stands

  // The value under key, or null.
  const Node* Find(std::string_view key) const;
};
// into names the wanted type in the error for a node that is not a mapping.
base::Result<Mapping> DecodeMapping(const Node& node, std::string_view into = "map");

}  // namespace yaml
