/*
 * Joins a template's blocks into one string, with tags looked up by name, and unescapes only the
 * finished string, so an escape can form across a block boundary.
 */
#include "replacer/evaluator.h"

#include <type_traits>
#include <variant>

namespace replacer {
namespace {

// Replaces each "\<<" with "<<", scanning left to right without overlap.
std::string Unescape(const std::string& text) {
  constexpr std::string_view kEscaped = "\\<<";
  std::string out;
  out.reserve(text.size());
  size_t from = 0;
  // Each match is 3 bytes long, so copying resumes behind it: for "a\<<b", at is 1, from becomes 4
  // and the result is "a<<b".
  for (size_t at; (at = text.find(kEscaped, from)) != std::string::npos; from = at + 3) {
    out.append(text, from, at - from);
    out += "<<";
  }
  out.append(text, from);
  return out;
}

}  // namespace

std::string Evaluate(const Lookup& lookup, const Blocks& blocks) {
  std::string out;
  for (const Block& block : blocks) {
    std::visit(
        [&](const auto& b) {
          if constexpr (std::is_same_v<std::decay_t<decltype(b)>, Tag>) {
            if (std::optional<std::string_view> value = lookup(b.value)) out += *value;
          } else {
            out += b.value;
          }
        },
        block);
  }
  return Unescape(out);
}

std::string Evaluate(const Variables& vars, const Blocks& blocks) {
  // The returned views point into vars, which outlives this call.
  return Evaluate(Lookup([&vars](std::string_view name) -> std::optional<std::string_view> {
                    auto it = vars.find(name);
                    if (it == vars.end()) return std::nullopt;
                    return it->second;
                  }),
                  blocks);
}

}  // namespace replacer
