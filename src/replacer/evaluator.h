// Substitutes variable values into a parsed template.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "replacer/block.h"

namespace replacer {

// Variable name to value.
using Variables = std::map<std::string, std::string, std::less<>>;

// The value of a variable, or nullopt when it has none. The returned view must stay valid until
// the lookup is called again or evaluation ends.
using Lookup = std::function<std::optional<std::string_view>(std::string_view name)>;

// The command text: Text blocks as they are, each Tag replaced by its variable's value (empty
// when the variable is not set); then every "\<<" in the whole result, substituted values
// included, becomes "<<". Never fails.
std::string Evaluate(const Variables& vars, const Blocks& blocks);
std::string Evaluate(const Lookup& lookup, const Blocks& blocks);

}  // namespace replacer
