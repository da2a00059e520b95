// Lists the variables a template refers to.
#pragma once

#include <string>
#include <vector>

#include "replacer/block.h"

namespace replacer {

// The names of the Tags, each once, in the order of their first appearance (callers must not
// rely on the order). An empty Tag ("<< >>") contributes the empty name.
std::vector<std::string> Analyze(const Blocks& blocks);

}  // namespace replacer
