// Writing node trees as YAML text.
#pragma once

#include <string>

#include "base/error.h"
#include "yaml/node.h"

namespace yaml {

// node as one YAML document: block style with 4-space indentation, mapping entries in their
// order, lines never folded. Texts are written plain unless that would read back as something
// else ("true", "10", "" and "a: b" are quoted; so are "yes", "no", "on" and "off", which older
// readers take as booleans), so reading the output gives an equivalent tree. Multi-line texts are
// written as literal blocks where they can be.
// Node styles are ignored. Tags other than those the text implies are written out. Null scalars
// are written as null.
// Errors: texts or tags that are not valid UTF-8, tags that libyaml cannot write so that they read
// back (a local or "!!" tag with ',', '[' or ']' in it: "yaml: cannot write the tag <tag>"), and
// trees nested deeper than kMaxDepth.
base::Result<std::string> Emit(const Node& node);

}  // namespace yaml
