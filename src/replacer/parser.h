// Parses a command template into blocks.
#pragma once

#include <string_view>

#include "base/error.h"
#include "replacer/block.h"

namespace replacer {

// The blocks of text: runs of literal text (">>" outside a tag included) become Text blocks,
// each "<< name >>" a Tag with the name trimmed of white space. A name starts with an ASCII
// letter and goes on with ASCII letters, digits, "-", "_", "?" and single inner dots
// ("outputs.junit"); an all-blank name is allowed and gives an empty Tag.
// Fails with the first problem found, a ParseError (base::As<ParseError>); no partial result.
base::Result<Blocks> Parse(std::string_view text);

}  // namespace replacer
