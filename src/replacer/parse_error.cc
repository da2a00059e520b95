/*
 * Turns a parse error into text in two ways: a terse message built in the constructor from symbol
 * and token, and a display for users built on demand by String(). The display works from the
 * stored token and a full copy of the template. It converts the token's character position to a
 * byte offset to cut out the line, then counts characters again to place the carets.
 */
#include "replacer/parse_error.h"

#include <fmt/format.h>

#include <algorithm>
#include <utility>

#include "base/utf8.h"

namespace replacer {

std::string_view ErrorMessage(ErrorType type) {
  switch (type) {
    case ErrorType::kExpectedIdentifier:
      return "Expected identifier after '<<'.";
    case ErrorType::kExpectedValidIdentifier:
      return "Expected valid identifier.";
    case ErrorType::kIdentifierTooLong:
      return "Identifiers must be less than 2048 characters.";
    case ErrorType::kExpectedTagEnd:
      return "Unclosed '<<' tag\n('<<' must be escaped as '\\<<')";
  }
  return "";
}

std::string_view Symbol(ErrorType type) {
  switch (type) {
    case ErrorType::kExpectedIdentifier:
      return "EXPECTED_IDENTIFIER";
    case ErrorType::kExpectedValidIdentifier:
      return "EXPECTED_VALID_IDENTIFIER";
    case ErrorType::kIdentifierTooLong:
      return "IDENTIFIER_TOO_LONG";
    case ErrorType::kExpectedTagEnd:
      return "EXPECTED_TAG_END";
  }
  return "";
}

// The base class is initialised before the members, so token.String() still reads the token before
// it is moved from.
ParseError::ParseError(ErrorType type, Token token, std::string expression)
    : ErrorNode(fmt::format("error parsing: {} at {}", Symbol(type), token.String())),
      error_type_(type),
      token_(std::move(token)),
      expression_(std::move(expression)) {}

std::string ParseError::String() const {
  std::string_view message = ErrorMessage(error_type_);
  if (error_type_ == ErrorType::kIdentifierTooLong) {
    return fmt::format("{}\n{}", message, expression_);
  }
  std::string_view expr = expression_;
  // A token past the end (only possible for a hand-made error) is shown at the end.
  size_t at = base::CutRunes(expr, token_.char_pos).size();
  // For "a\nrun <<\nb c>>" with the token at 8, the newline before is at 1, so the line starts at
  // 2; the newline at 8 is passed over, and the marker gets 6 spaces and 4 carets.
  size_t newline_before = expr.substr(0, at).rfind('\n');
  size_t line_start = newline_before == std::string_view::npos ? 0 : newline_before + 1;
  // A newline at the token's own position belongs to the displayed line.
  size_t line_end = at < expr.size() ? expr.find('\n', at + 1) : std::string_view::npos;
  if (line_end == std::string_view::npos) line_end = expr.size();
  size_t column = base::RuneCount(expr.substr(line_start, at - line_start));
  size_t width = base::RuneCount(token_.lexeme);
  return fmt::format("{}\n{}\n{}{}", message, expr.substr(line_start, line_end - line_start),
                     std::string(column, ' '), std::string(width, '^'));
}

}  // namespace replacer
