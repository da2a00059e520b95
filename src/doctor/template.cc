/*
 * Compiles and runs a small template language in the style of Go's text/template: text with
 * {{...}} actions that print values, branch, loop over lists and call functions. Parse sends a
 * page through Split, which separates text from actions, and TreeParser, which uses Lex and
 * ExprParser on the actions and nests the result into nodes kept under the page's name. Execute
 * walks those nodes with an Executor, which evaluates expressions against the props and appends to
 * the output. Function names are checked during parsing, so the later lookup relies on the same
 * function table. Syntax and evaluation errors come back prefixed with page name and line.
 */
#include "doctor/template.h"

#include <fmt/format.h>

#include <cctype>
#include <charconv>
#include <optional>
#include <utility>

namespace doctor {

namespace {

// The one definition of white space here: for trimming literals, for recognising trim markers and
// for separating tokens.
bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

std::string_view TrimLeft(std::string_view s) {
  while (!s.empty() && IsSpace(s.front())) s.remove_prefix(1);
  return s;
}

std::string_view TrimRight(std::string_view s) {
  while (!s.empty() && IsSpace(s.back())) s.remove_suffix(1);
  return s;
}

}  // namespace

// An expression: an operand or a call of a named function with its arguments.
struct Expr {
  // kField, kString and kCall use text, kInt uses number, kBool uses flag, and kCall also uses
  // args. For example, gt (len .Atoms) 10 becomes a kCall "gt" whose args are a kCall "len",
  // holding the kField "Atoms", and the kInt 10.
  enum class Kind { kDot, kField, kString, kInt, kBool, kCall };
  Kind kind = Kind::kDot;
  std::string text;  // field or function name, or the string literal
  int64_t number = 0;
  bool flag = false;
  std::vector<Expr> args;
};

// Which fields count depends on kind: text for kText, expr for kPrint, branches and else_body for
// the two control kinds. For an action, line is where it opens, and evaluation errors report it.
struct TemplateSet::Node {
  enum class Kind { kText, kPrint, kIf, kRange };
  Kind kind = Kind::kText;
  int line = 0;
  std::string text;
  Expr expr;  // kPrint
  // kIf: one (condition, body) per if / else if; kRange: the list and the body.
  std::vector<std::pair<Expr, std::vector<Node>>> branches;
  // For kIf, run when no condition is true; for kRange, run when the list is empty or missing. It
  // stays empty when the action has no {{else}}.
  std::vector<Node> else_body;
};

using Node = TemplateSet::Node;

// Printing never fails: a missing prop becomes a visible marker, and a list is joined with spaces
// inside brackets, so the elements a and b print as [a b].
std::string PrintValue(const Value& value) {
  struct {
    std::string operator()(Missing) const { return "<no value>"; }
    std::string operator()(bool b) const { return b ? "true" : "false"; }
    std::string operator()(int64_t i) const { return std::to_string(i); }
    std::string operator()(const std::string& s) const { return s; }
    std::string operator()(const std::vector<std::string>& list) const {
      return "[" + fmt::format("{}", fmt::join(list, " ")) + "]";
    }
  } visit;
  return std::visit(visit, value);
}

// Decides {{if}} and the function "or". An absent prop and an empty one both count as false, so a
// page can guard an optional section with {{if .Stderr}}. The string "0" is true; only the integer
// 0 is false.
bool Truth(const Value& value) {
  struct {
    bool operator()(Missing) const { return false; }
    bool operator()(bool b) const { return b; }
    bool operator()(int64_t i) const { return i != 0; }
    bool operator()(const std::string& s) const { return !s.empty(); }
    bool operator()(const std::vector<std::string>& list) const { return !list.empty(); }
  } visit;
  return std::visit(visit, value);
}

namespace {

const char* TypeName(const Value& v) {
  // The case numbers are the positions of the alternatives in Value, so a change to that variant's
  // order has to be repeated here. The names are used in error messages only.
  switch (v.index()) {
    case 0:
      return "no value";
    case 1:
      return "bool";
    case 2:
      return "int";
    case 3:
      return "string";
    default:
      return "list";
  }
}

// ---- Parsing -----------------------------------------------------------------------------------

// One piece of a page: literal text, or the inside of an action with its line.
struct Piece {
  bool action = false;
  // For an action this excludes the braces and the dashes of the trim markers.
  std::string text;
  int line = 0;
};

int CountLines(std::string_view s) {
  int n = 0;
  for (char c : s) n += c == '\n';
  return n;
}

// Splits text into literal text and actions, applying the trim markers.
base::Result<std::vector<Piece>> Split(std::string_view name, std::string_view text) {
  // Each pass takes the literal up to the next "{{" and then the action itself. For "a\n{{- .X
  // -}}\n b" the first pass yields the text "a" and the action " .X " and sets trim_next, so the
  // remaining "\n b" becomes "b". A literal that is empty after trimming yields no piece.
  std::vector<Piece> pieces;
  int line = 1;
  bool trim_next = false;
  size_t pos = 0;
  while (true) {
    size_t open = text.find("{{", pos);
    std::string_view literal = text.substr(pos, open == std::string_view::npos ? open : open - pos);
    // Counted before trimming: newlines that a trim marker removes still belong to the page, and
    // skipping them would shift the line reported for later actions.
    line += CountLines(literal);
    if (trim_next) literal = TrimLeft(literal);
    if (open == std::string_view::npos) {
      if (!literal.empty()) pieces.push_back({false, std::string(literal), line});
      break;
    }
    size_t start = open + 2;
    // "{{-" trims only when white space follows, so "{{-3}}" stays a number.
    if (start + 1 < text.size() && text[start] == '-' && IsSpace(text[start + 1])) {
      literal = TrimRight(literal);
      ++start;
    }
    if (!literal.empty()) pieces.push_back({false, std::string(literal), line});
    // Find the closing braces outside string literals.
    size_t i = start;
    std::optional<size_t> close;
    // Two characters are compared at a time, so the scan ends one before the last. Quoted strings
    // are jumped over whole, which lets a string contain "}}" without closing the action.
    while (i + 1 < text.size()) {
      char c = text[i];
      if (c == '"' || c == '`') {
        size_t j = i + 1;
        while (j < text.size() && text[j] != c) {
          // In a "..." string a backslash takes the next character with it, so \" does not end the
          // string. The newline check keeps such strings on one line; raw `...` strings have no
          // escapes and may span several.
          if (c == '"' && text[j] == '\\') ++j;
          if (c == '"' && j < text.size() && text[j] == '\n') break;
          ++j;
        }
        if (j >= text.size() || text[j] != c) {
          return base::Errorf("{}:{}: unterminated quoted string", name, line);
        }
        i = j + 1;
        continue;
      }
      if (c == '}' && text[i + 1] == '}') {
        close = i;
        break;
      }
      ++i;
    }
    // line has not moved past the action yet, so this names the line on which the action opens.
    if (!close) return base::Errorf("{}:{}: unclosed action", name, line);
    std::string_view inside = text.substr(start, *close - start);
    trim_next = false;
    // The closing marker needs white space before its dash. {{.A -}} trims the text that follows,
    // while in {{.A-}} the dash stays part of the expression.
    if (inside.size() >= 2 && inside.back() == '-' && IsSpace(inside[inside.size() - 2])) {
      inside.remove_suffix(1);
      trim_next = true;
    }
    pieces.push_back({true, std::string(inside), line});
    // An action may contain newlines. They are added only after the piece has recorded its opening
    // line.
    line += CountLines(inside);
    pos = *close + 2;
  }
  return pieces;
}

// Tokens of an action.
struct Token {
  // kIdent covers keywords, function names, true and false; the parsers tell them apart. The text
  // of a kField has no leading dot, and the text of a kString is already unescaped.
  enum class Kind { kDot, kField, kIdent, kString, kNumber, kOpen, kClose };
  Kind kind;
  std::string text;
};

// Errors here carry no position; TreeParser adds page name and line. White space separates tokens
// but is not required: "3abc" gives the number 3 and the identifier abc.
base::Result<std::vector<Token>> Lex(std::string_view s) {
  std::vector<Token> tokens;
  size_t i = 0;
  while (i < s.size()) {
    char c = s[i];
    if (IsSpace(c)) {
      ++i;
    } else if (c == '(') {
      tokens.push_back({Token::Kind::kOpen, "("});
      ++i;
    } else if (c == ')') {
      tokens.push_back({Token::Kind::kClose, ")"});
      ++i;
    } else if (c == '.') {
      // A dot with no name after it stands for the current element. There is no nested field
      // access: .A.B gives two field tokens, so {{.A.B}} is refused as an argument to a
      // non-function.
      size_t j = i + 1;
      while (j < s.size() && (std::isalnum(static_cast<unsigned char>(s[j])) || s[j] == '_')) ++j;
      if (j == i + 1) {
        tokens.push_back({Token::Kind::kDot, "."});
      } else {
        tokens.push_back({Token::Kind::kField, std::string(s.substr(i + 1, j - i - 1))});
      }
      i = j;
    } else if (c == '"') {
      std::string value;
      size_t j = i + 1;
      // Escapes must be skipped the same way as in Split, or the two would disagree on where the
      // string ends.
      for (; j < s.size() && s[j] != '"'; ++j) {
        if (s[j] != '\\') {
          value += s[j];
          continue;
        }
        // A backslash at the very end leaves j at s.size(), which the check after the loop reports
        // as unterminated.
        if (++j == s.size()) break;
        switch (s[j]) {
          case 'n':
            value += '\n';
            break;
          case 't':
            value += '\t';
            break;
          case '"':
            value += '"';
            break;
          case '\\':
            value += '\\';
            break;
          default:
            return base::Errorf("unknown escape sequence \\{}", s[j]);
        }
      }
      if (j >= s.size()) return base::Error::New("unterminated quoted string");
      tokens.push_back({Token::Kind::kString, std::move(value)});
      i = j + 1;
    } else if (c == '`') {
      size_t j = s.find('`', i + 1);
      if (j == std::string_view::npos) return base::Error::New("unterminated raw quoted string");
      tokens.push_back({Token::Kind::kString, std::string(s.substr(i + 1, j - i - 1))});
      i = j + 1;
    } else if (std::isdigit(static_cast<unsigned char>(c)) || c == '-') {
      // A lone "-" also becomes a number token; ParseOperand refuses it when converting.
      size_t j = i + 1;
      while (j < s.size() && std::isdigit(static_cast<unsigned char>(s[j]))) ++j;
      tokens.push_back({Token::Kind::kNumber, std::string(s.substr(i, j - i))});
      i = j;
    } else if (std::isalpha(static_cast<unsigned char>(c)) || c == '_') {
      size_t j = i + 1;
      while (j < s.size() && (std::isalnum(static_cast<unsigned char>(s[j])) || s[j] == '_')) ++j;
      tokens.push_back({Token::Kind::kIdent, std::string(s.substr(i, j - i))});
      i = j;
    } else {
      return base::Errorf("unexpected \"{}\" in command", c);
    }
  }
  return tokens;
}

class ExprParser {
 public:
  // Tokens and functions are held by reference and must outlive the parser. pos lets the caller
  // start after a keyword.
  ExprParser(const std::vector<Token>& tokens, size_t pos, const TemplateFuncs& funcs)
      : tokens_(tokens), pos_(pos), funcs_(funcs) {}

  // The whole rest of the tokens as one expression.
  base::Result<Expr> ParseAll() {
    // Catches {{if}} or {{range}} with nothing after the keyword. ParseCommand reads a token at
    // once and must not be entered without one.
    if (pos_ == tokens_.size()) return base::Error::New("missing value for command");
    auto expr = ParseCommand();
    if (!expr.ok()) return expr.error();
    // ParseCommand succeeds only at the end or in front of a ")", so a token left over here is a
    // closing parenthesis that was never opened.
    if (pos_ != tokens_.size()) {
      return base::Errorf("unexpected \"{}\" in command", tokens_[pos_].text);
    }
    return expr;
  }

 private:
  // A function call with its arguments, or a single operand; stops at ")" or the end.
  base::Result<Expr> ParseCommand() {
    const Token& first = tokens_[pos_];
    if (first.kind == Token::Kind::kIdent && first.text != "true" && first.text != "false") {
      ++pos_;
      if (!funcs_.contains(first.text)) {
        return base::Errorf("function \"{}\" not defined", first.text);
      }
      Expr call{Expr::Kind::kCall, first.text, 0, false, {}};
      // Each operand up to ")" or the end becomes an argument of this call. In len slice .A the
      // function slice is therefore called without arguments and .A goes to len; a nested call
      // with arguments needs parentheses.
      while (pos_ < tokens_.size() && tokens_[pos_].kind != Token::Kind::kClose) {
        auto arg = ParseOperand();
        if (!arg.ok()) return arg.error();
        call.args.push_back(std::move(*arg));
      }
      return call;
    }
    auto operand = ParseOperand();
    if (!operand.ok()) return operand.error();
    if (pos_ < tokens_.size() && tokens_[pos_].kind != Token::Kind::kClose) {
      return base::Errorf("can't give argument to non-function {}", first.text);
    }
    return operand;
  }

  base::Result<Expr> ParseOperand() {
    // Requires a remaining token. The loop in ParseCommand tests for one, and both callers of
    // ParseCommand do so before entering it.
    const Token& t = tokens_[pos_++];
    switch (t.kind) {
      case Token::Kind::kDot:
        return Expr{Expr::Kind::kDot, {}, 0, false, {}};
      case Token::Kind::kField:
        return Expr{Expr::Kind::kField, t.text, 0, false, {}};
      case Token::Kind::kString:
        return Expr{Expr::Kind::kString, t.text, 0, false, {}};
      case Token::Kind::kNumber: {
        int64_t n = 0;
        auto [end, ec] = std::from_chars(t.text.data(), t.text.data() + t.text.size(), n);
        // ec reports text without digits and values outside int64_t; comparing end makes sure that
        // the whole token was used.
        if (ec != std::errc() || end != t.text.data() + t.text.size()) {
          return base::Errorf("bad number syntax: \"{}\"", t.text);
        }
        return Expr{Expr::Kind::kInt, {}, n, false, {}};
      }
      case Token::Kind::kIdent:
        if (t.text == "true" || t.text == "false") {
          return Expr{Expr::Kind::kBool, {}, 0, t.text == "true", {}};
        }
        if (!funcs_.contains(t.text)) return base::Errorf("function \"{}\" not defined", t.text);
        return Expr{Expr::Kind::kCall, t.text, 0, false, {}};
      case Token::Kind::kOpen: {
        if (pos_ == tokens_.size() || tokens_[pos_].kind == Token::Kind::kClose) {
          return base::Error::New("missing value for parenthesized pipeline");
        }
        auto inner = ParseCommand();
        if (!inner.ok()) return inner.error();
        // ParseCommand stops at ")" or at the end, so once the end is ruled out the token at pos_
        // is the closing parenthesis.
        if (pos_ == tokens_.size()) return base::Error::New("unclosed left paren");
        ++pos_;  // ")"
        return inner;
      }
      case Token::Kind::kClose:
        return base::Error::New("unexpected right paren");
    }
    return base::Error::New("unexpected token");
  }

  const std::vector<Token>& tokens_;
  size_t pos_;
  const TemplateFuncs& funcs_;
};

// Builds the node tree from the pieces.
class TreeParser {
 public:
  // Takes over the pieces, but keeps a view of the name and a reference to the functions, which
  // must both outlive the parser.
  TreeParser(std::string_view name, std::vector<Piece> pieces, const TemplateFuncs& funcs)
      : name_(name), pieces_(std::move(pieces)), funcs_(funcs) {}

  // At the top level only the end of the page may end the list. An {{end}} or {{else}} handed back
  // through stop belongs to no open action and is reported at its own line.
  base::Result<std::vector<Node>> Parse() {
    std::vector<Node> nodes;
    Stop stop;
    if (auto err = ParseList(&nodes, &stop)) return err;
    if (stop.kind != Stop::kEof)
      return Fail(stop.line, fmt::format("unexpected {{{{{}}}}}", stop.word));
    return nodes;
  }

 private:
  // What ended a list of nodes.
  struct Stop {
    // line and word let the caller report a terminator it does not accept.
    enum Kind { kEof, kEnd, kElse, kElseIf } kind = kEof;
    int line = 0;
    std::string word;
    Expr cond;  // kElseIf
  };

  base::Error Fail(int line, std::string_view what) const {
    return base::Errorf("{}:{}: {}", name_, line, what);
  }

  // Adds the position that ExprParser does not know. from is 0 for a printed value, 1 after if or
  // range, and 2 after else if.
  base::Result<Expr> ParseExpr(const std::vector<Token>& tokens, size_t from, int line) const {
    auto expr = ExprParser(tokens, from, funcs_).ParseAll();
    if (!expr.ok()) return Fail(line, expr.error().Message());
    return expr;
  }

  // Consumes pieces up to and including the action that ends the list, and leaves it to the caller
  // to decide whether that ending is allowed. Nesting is recursive: an if or range goes to
  // ParseControl, which calls back here for its bodies, and pos_ is shared by all levels.
  base::Error ParseList(std::vector<Node>* nodes, Stop* stop) {
    while (pos_ < pieces_.size()) {
      const Piece& piece = pieces_[pos_++];
      if (!piece.action) {
        nodes->push_back(Node{Node::Kind::kText, piece.line, piece.text, {}, {}, {}});
        continue;
      }
      auto tokens = Lex(piece.text);
      if (!tokens.ok()) return Fail(piece.line, tokens.error().Message());
      // An action such as {{ }} has no tokens, and front() below needs one.
      if (tokens->empty()) return Fail(piece.line, "missing value for command");
      const Token& first = tokens->front();
      bool keyword = first.kind == Token::Kind::kIdent;
      // Keywords are tested before functions, so a registered function named like a keyword could
      // not begin an action.
      if (keyword && first.text == "end") {
        if (tokens->size() != 1) return Fail(piece.line, "unexpected arguments to end");
        *stop = Stop{Stop::kEnd, piece.line, "end", {}};
        return nullptr;
      }
      if (keyword && first.text == "else") {
        if (tokens->size() == 1) {
          *stop = Stop{Stop::kElse, piece.line, "else", {}};
          return nullptr;
        }
        if ((*tokens)[1].kind != Token::Kind::kIdent || (*tokens)[1].text != "if") {
          return Fail(piece.line, "unexpected arguments to else");
        }
        auto cond = ParseExpr(*tokens, 2, piece.line);
        if (!cond.ok()) return cond.error();
        *stop = Stop{Stop::kElseIf, piece.line, "else if", std::move(*cond)};
        return nullptr;
      }
      if (keyword && (first.text == "if" || first.text == "range")) {
        auto node = ParseControl(first.text == "if", *tokens, piece.line);
        if (!node.ok()) return node.error();
        nodes->push_back(std::move(*node));
        continue;
      }
      // Known keywords of the wider template language are named as unsupported; otherwise they
      // would be looked up as functions and reported as undefined.
      if (keyword &&
          (first.text == "with" || first.text == "define" || first.text == "block" ||
           first.text == "template" || first.text == "break" || first.text == "continue")) {
        return Fail(piece.line, fmt::format("unsupported action \"{}\"", first.text));
      }
      auto expr = ParseExpr(*tokens, 0, piece.line);
      if (!expr.ok()) return expr.error();
      nodes->push_back(Node{Node::Kind::kPrint, piece.line, {}, std::move(*expr), {}, {}});
    }
    *stop = Stop{};
    return nullptr;
  }

  // Builds one node for a whole chain. {{if .A}}x{{else if .B}}y{{else}}z{{end}} gives the
  // branches (.A, x) and (.B, y) and the else_body z, all closed by the single {{end}}. A range
  // ends up with exactly one branch, because {{else if}} is refused there, and Executor relies on
  // that when it reads branches[0].
  base::Result<Node> ParseControl(bool is_if, const std::vector<Token>& tokens, int line) {
    const char* word = is_if ? "if" : "range";
    auto cond = ParseExpr(tokens, 1, line);
    if (!cond.ok()) return cond.error();
    Node node{is_if ? Node::Kind::kIf : Node::Kind::kRange, line, {}, {}, {}, {}};
    Expr current = std::move(*cond);
    while (true) {
      std::vector<Node> body;
      Stop stop;
      if (auto err = ParseList(&body, &stop)) return err;
      node.branches.emplace_back(std::move(current), std::move(body));
      // Reported at the line of the opening action, since the end of the page would not tell which
      // one was left open.
      if (stop.kind == Stop::kEof)
        return Fail(line, fmt::format("unexpected EOF: {{{{{}}}}} has no {{{{end}}}}", word));
      if (stop.kind == Stop::kEnd) return node;
      if (stop.kind == Stop::kElseIf) {
        if (!is_if) return Fail(stop.line, "{{else if}} inside {{range}}");
        current = std::move(stop.cond);
        continue;
      }
      // {{else}}: the last part, up to {{end}}.
      Stop after;
      if (auto err = ParseList(&node.else_body, &after)) return err;
      if (after.kind == Stop::kEof)
        return Fail(line, fmt::format("unexpected EOF: {{{{{}}}}} has no {{{{end}}}}", word));
      // Only {{end}} may follow the else part; a second {{else}} or an {{else if}} is an error at
      // its own line.
      if (after.kind != Stop::kEnd)
        return Fail(after.line,
                    fmt::format("unexpected {{{{{}}}}} after {{{{else}}}}", after.word));
      return node;
    }
  }

  std::string_view name_;
  std::vector<Piece> pieces_;
  size_t pos_ = 0;
  const TemplateFuncs& funcs_;
};

// ---- Built-in functions ------------------------------------------------------------------------

base::Result<Value> BuiltinEq(std::span<const Value> args) {
  // True when the first argument equals one of the others. They are tried from left to right and a
  // match ends the search: eq "a" "a" 3 is true, while eq "a" 3 "a" fails on the differing types.
  if (args.size() < 2) return base::Error::New("missing argument for comparison");
  const Value& a = args[0];
  if (std::holds_alternative<std::vector<std::string>>(a)) {
    return base::Error::New("invalid type for comparison");
  }
  for (const Value& b : args.subspan(1)) {
    if (std::holds_alternative<std::vector<std::string>>(b)) {
      return base::Error::New("invalid type for comparison");
    }
    // A missing prop equals nothing but another missing one.
    if (std::holds_alternative<Missing>(a) || std::holds_alternative<Missing>(b)) {
      // At least one side is missing here, so equal indexes mean that both are. A missing prop
      // against a real value is merely unequal, not a type error, so pages can compare optional
      // props.
      if (a.index() == b.index()) return Value(true);
      continue;
    }
    if (a.index() != b.index()) return base::Error::New("incompatible types for comparison");
    if (a == b) return Value(true);
  }
  return Value(false);
}

base::Result<Value> BuiltinGt(std::span<const Value> args) {
  if (args.size() != 2)
    return base::Errorf("wrong number of args for gt: want 2 got {}", args.size());
  const Value& a = args[0];
  const Value& b = args[1];
  // A missing prop is not read as 0: gt .N 3 fails when N is absent. gt (len .Atoms) 10 works
  // without the prop, because len turns a missing value into 0.
  if (a.index() != b.index()) return base::Error::New("incompatible types for comparison");
  if (auto* i = std::get_if<int64_t>(&a)) return Value(*i > std::get<int64_t>(b));
  if (auto* s = std::get_if<std::string>(&a)) return Value(*s > std::get<std::string>(b));
  return base::Error::New("invalid type for comparison");
}

base::Result<Value> BuiltinLen(std::span<const Value> args) {
  if (args.size() != 1)
    return base::Errorf("wrong number of args for len: want 1 got {}", args.size());
  if (std::holds_alternative<Missing>(args[0])) return Value(int64_t{0});
  // Counts bytes, not characters.
  if (auto* s = std::get_if<std::string>(&args[0])) return Value(static_cast<int64_t>(s->size()));
  if (auto* l = std::get_if<std::vector<std::string>>(&args[0])) {
    return Value(static_cast<int64_t>(l->size()));
  }
  return base::Errorf("len of type {}", TypeName(args[0]));
}

base::Result<Value> BuiltinOr(std::span<const Value> args) {
  // Returns the deciding value itself, not a bool, so or .Name "none" supplies a default for a
  // missing or empty prop. The arguments are evaluated before the call, so an error in a later one
  // surfaces even when the first is true.
  if (args.empty()) return base::Error::New("wrong number of args for or: want at least 1 got 0");
  for (const Value& v : args) {
    if (Truth(v)) return v;
  }
  return args.back();
}

base::Result<Value> BuiltinSlice(std::span<const Value> args) {
  if (args.empty())
    return base::Error::New("wrong number of args for slice: want at least 1 got 0");
  if (args.size() > 3) return base::Errorf("too many slice indexes: {}", args.size() - 1);
  const Value& item = args[0];
  size_t size = 0;
  if (auto* s = std::get_if<std::string>(&item)) {
    size = s->size();
  } else if (auto* l = std::get_if<std::vector<std::string>>(&item)) {
    size = l->size();
  } else if (std::holds_alternative<Missing>(item)) {
    // Returned before the indexes are looked at, so slice .Atoms 0 10 on a missing prop gives an
    // empty list and no error.
    return Value(std::vector<std::string>{});
  } else {
    return base::Errorf("can't slice item of type {}", TypeName(item));
  }
  // Start and end default to the whole item; args[1] replaces the start and args[2] the end. With
  // 5 elements, slice x 2 gives those at 2, 3 and 4. The two slots are why more than three
  // arguments are refused above.
  int64_t idx[2] = {0, static_cast<int64_t>(size)};
  for (size_t i = 1; i < args.size(); ++i) {
    auto* n = std::get_if<int64_t>(&args[i]);
    if (!n) return base::Errorf("cannot index slice with type {}", TypeName(args[i]));
    // An end past the size is an error and is not cut back: 0 10 on a list of 3 fails, so a page
    // has to check the length first. An index equal to the size is allowed.
    if (*n < 0 || *n > static_cast<int64_t>(size)) {
      return base::Errorf("index out of range: {}", *n);
    }
    idx[i - 1] = *n;
  }
  if (idx[0] > idx[1]) return base::Errorf("invalid slice index: {} > {}", idx[0], idx[1]);
  if (auto* s = std::get_if<std::string>(&item)) return Value(s->substr(idx[0], idx[1] - idx[0]));
  const auto& list = std::get<std::vector<std::string>>(item);
  return Value(std::vector<std::string>(list.begin() + idx[0], list.begin() + idx[1]));
}

// ---- Execution ---------------------------------------------------------------------------------

Value FromProp(const testsuite::PropValue& prop) {
  // The lambda is instantiated for each prop type, so a type from which Value cannot be built
  // stops the build here.
  return std::visit([](const auto& v) { return Value(v); }, prop);
}

class Executor {
 public:
  Executor(std::string_view name, const TemplateFuncs& funcs, const testsuite::Props& data)
      : name_(name), funcs_(funcs), data_(data) {}

  // dot: the current element, or null at the top (where dot is the props themselves).
  base::Error Run(const std::vector<Node>& nodes, const Value* dot, std::string* out) const {
    // Output is appended as the nodes run, so after an error out still holds what earlier nodes
    // wrote.
    for (const Node& node : nodes) {
      switch (node.kind) {
        case Node::Kind::kText:
          out->append(node.text);
          break;
        case Node::Kind::kPrint: {
          auto value = Eval(node.expr, dot, node.line);
          if (!value.ok()) return value.error();
          out->append(PrintValue(*value));
          break;
        }
        case Node::Kind::kIf: {
          // Starts with the else body, which may be empty. Conditions are evaluated in order and
          // only up to the first true one.
          const std::vector<Node>* chosen = &node.else_body;
          for (const auto& [cond, body] : node.branches) {
            auto value = Eval(cond, dot, node.line);
            if (!value.ok()) return value.error();
            if (Truth(*value)) {
              chosen = &body;
              break;
            }
          }
          if (auto err = Run(*chosen, dot, out)) return err;
          break;
        }
        case Node::Kind::kRange: {
          auto value = Eval(node.branches[0].first, dot, node.line);
          if (!value.ok()) return value.error();
          // A missing prop loops like an empty list, while other values that are not lists are
          // errors. list may point into value, which therefore has to live until the loop is done.
          std::vector<std::string> empty;
          const std::vector<std::string>* list = &empty;
          if (auto* l = std::get_if<std::vector<std::string>>(&*value)) {
            list = l;
          } else if (!std::holds_alternative<Missing>(*value)) {
            return Fail(node.line, fmt::format("range can't iterate over {}", PrintValue(*value)));
          }
          if (list->empty()) {
            // There is no element in this case, so the else body keeps the outer dot; the loop
            // below then does nothing.
            if (auto err = Run(node.else_body, dot, out)) return err;
          }
          for (const std::string& element : *list) {
            // Inside the body the dot is this element, and Eval refuses fields while a dot is set.
            // A page therefore cannot read a prop such as .Command from within a range.
            Value element_value(element);
            if (auto err = Run(node.branches[0].second, &element_value, out)) return err;
          }
          break;
        }
      }
    }
    return nullptr;
  }

 private:
  base::Error Fail(int line, std::string_view what) const {
    return base::Errorf("{}:{}: {}", name_, line, what);
  }

  base::Result<Value> Eval(const Expr& expr, const Value* dot, int line) const {
    switch (expr.kind) {
      case Expr::Kind::kDot:
        if (dot) return *dot;
        return Fail(line, "can't print the props themselves; name one (.Name)");
      case Expr::Kind::kField: {
        if (dot) {
          return Fail(line,
                      fmt::format("can't evaluate field {} in type {}", expr.text, TypeName(*dot)));
        }
        auto it = data_.find(expr.text);
        // A misspelt prop name gives no error here; it shows only as a false condition or as the
        // marker in the output.
        if (it == data_.end()) return Value(Missing{});
        return FromProp(it->second);
      }
      case Expr::Kind::kString:
        return Value(expr.text);
      case Expr::Kind::kInt:
        return Value(expr.number);
      case Expr::Kind::kBool:
        return Value(expr.flag);
      case Expr::Kind::kCall: {
        std::vector<Value> args;
        args.reserve(expr.args.size());
        for (const Expr& arg : expr.args) {
          auto value = Eval(arg, dot, line);
          if (!value.ok()) return value.error();
          args.push_back(std::move(*value));
        }
        // Not compared with end(), because ExprParser accepts only names found in this same table.
        auto it = funcs_.find(expr.text);
        auto result = it->second(args);
        if (!result.ok()) {
          return Fail(line,
                      fmt::format("error calling {}: {}", expr.text, result.error().Message()));
        }
        return result;
      }
    }
    return Fail(line, "bad expression");
  }

  std::string_view name_;
  const TemplateFuncs& funcs_;
  const testsuite::Props& data_;
};

}  // namespace

TemplateSet::TemplateSet(TemplateFuncs funcs) {
  funcs_ = {{"eq", BuiltinEq},
            {"gt", BuiltinGt},
            {"len", BuiltinLen},
            {"or", BuiltinOr},
            {"slice", BuiltinSlice}};
  // Runs after the built-ins are in place, so a caller's function of the same name replaces the
  // built-in.
  for (auto& [name, func] : funcs) funcs_[name] = std::move(func);
}

// Defaulted here, where Node is a complete type; the header only declares it.
TemplateSet::~TemplateSet() = default;
TemplateSet::TemplateSet(TemplateSet&&) noexcept = default;
TemplateSet& TemplateSet::operator=(TemplateSet&&) noexcept = default;

base::Error TemplateSet::Parse(std::string_view name, std::string_view text) {
  auto pieces = Split(name, text);
  if (!pieces.ok()) return pieces.error();
  auto nodes = TreeParser(name, std::move(*pieces), funcs_).Parse();
  if (!nodes.ok()) return nodes.error();
  // Reached only when the whole page has parsed. A failing page leaves the set as it was,
  // including an earlier page of the same name, which a successful parse replaces.
  templates_[std::string(name)] = std::make_shared<const std::vector<Node>>(std::move(*nodes));
  return nullptr;
}

bool TemplateSet::Has(std::string_view name) const { return templates_.contains(name); }

std::vector<std::string> TemplateSet::Names() const {
  std::vector<std::string> names;
  for (const auto& entry : templates_) names.push_back(entry.first);
  return names;
}

base::Error TemplateSet::Execute(std::string_view name, const testsuite::Props& data,
                                 std::string* out) const {
  auto it = templates_.find(name);
  if (it == templates_.end()) return base::Errorf("no such template \"{}\"", name);
  // The null dot marks the top level, where fields are read from data.
  return Executor(name, funcs_, data).Run(*it->second, nullptr, out);
}

}  // namespace doctor
