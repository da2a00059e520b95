// Parses arbitrary bytes as a command template; evaluates what parses and renders what fails.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/utf8.h"
#include "replacer/analyzer.h"
#include "replacer/evaluator.h"
#include "replacer/parse_error.h"
#include "replacer/parser.h"
#include "replacer/scanner.h"

namespace {

std::string UnescapeAll(std::string_view text) {
  std::string out;
  for (size_t i = 0; i < text.size();) {
    if (text.substr(i, 3) == "\\<<") {
      out += "<<";
      i += 3;
    } else {
      out += text[i++];
    }
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);

  // Every token is found at its position, counted in characters, and positions only grow (the
  // escaped backslash of "\\<<" is the one character no token covers).
  auto tokens = replacer::Scan(text);
  size_t last = 0;
  for (const auto& token : tokens) {
    std::string_view rest = text.substr(base::CutRunes(text, token.char_pos).size());
    if (token.char_pos < last || rest.substr(0, token.lexeme.size()) != token.lexeme) {
      __builtin_trap();
    }
    last = token.char_pos + base::RuneCount(token.lexeme);
  }
  const size_t pos = base::RuneCount(text);
  if (tokens.back().type != replacer::TokenType::kEof || tokens.back().char_pos != pos) {
    __builtin_trap();
  }

  auto blocks = replacer::Parse(text);
  if (!blocks.ok()) {
    auto err = base::As<replacer::ParseError>(blocks.error());
    if (!err || err->token().char_pos > pos) __builtin_trap();
    (void)err->String();
    return 0;
  }
  const replacer::Variables vars = {
      {"test.atoms", "pkg/a pkg/b \\<< x"}, {"outputs.junit", "/tmp/j-1.xml"}, {"a", "<<"}};
  std::string out = replacer::Evaluate(vars, *blocks);
  // Without tags a template evaluates to itself with its escapes removed.
  if (replacer::Analyze(*blocks).empty() && out != UnescapeAll(text)) __builtin_trap();
  return 0;
}
