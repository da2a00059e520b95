// The error a template fails to parse with.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"
#include "replacer/token.h"

namespace replacer {

enum class ErrorType {
  kExpectedIdentifier,       // no name after "<<"
  kExpectedValidIdentifier,  // the name has characters a variable name cannot have
  kIdentifierTooLong,        // the name is longer than 2048 bytes
  kExpectedTagEnd,           // "<<" and a name without ">>"
};

// The user-facing message of the kind, e.g. "Expected valid identifier.".
std::string_view ErrorMessage(ErrorType type);

// The kind's symbol, e.g. "EXPECTED_VALID_IDENTIFIER".
std::string_view Symbol(ErrorType type);

// Found with base::As<replacer::ParseError>(err). Its message is the terse form
// "error parsing: <symbol> at <token>"; String() is the display for users.
class ParseError : public base::ErrorNode {
 public:
  ParseError(ErrorType type, Token token, std::string expression);

  ErrorType error_type() const { return error_type_; }
  // The token the error is reported at.
  const Token& token() const { return token_; }
  // The whole template text.
  const std::string& expression() const { return expression_; }

  // For an identifier that is too long: the message, a newline and the whole template.
  // Otherwise three lines: the message, the template line holding the token, and a marker line
  // with one "^" under each character of the token (none at the end of the template). Columns
  // count characters.
  std::string String() const;

 private:
  ErrorType error_type_;
  Token token_;
  std::string expression_;
};

}  // namespace replacer
