// Errors as values.
//
// base::Error is a shared pointer to an immutable error node; a null Error means success. It is
// cheap to copy. A node carries a message, zero or more causes (the chain), and optionally a type
// label ("command", "no_timing_data", ...). Kinds with fields derive from ErrorNode and are made
// with MakeError<T>(...); base::As<T>(err) finds them anywhere in the chain.
//
//   Error e = Errorf("failed to open {}: {}", path, cause);  // wraps cause, like Go's %w
//   if (Is(e, kErrFileNotExist)) ...                           // identity, depth-first
//   if (auto rc = As<RunCommandError>(e)) ...                  // first node of a kind
//
// Nothing in this program throws across a module boundary: exceptions from libraries are caught
// at the call that raises them and turned into an Error.
#pragma once

#include <fmt/format.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

namespace base {

class ErrorNode;

class [[nodiscard]] Error {
 public:
  // Success.
  Error() = default;
  Error(std::nullptr_t) {}  // NOLINT: `return nullptr;` reads as success
  explicit Error(std::shared_ptr<const ErrorNode> node) : node_(std::move(node)) {}

  // A leaf error with this message and no cause (Go's errors.New).
  static Error New(std::string message);

  bool ok() const { return node_ == nullptr; }
  explicit operator bool() const { return node_ != nullptr; }

  // The full text of the error; empty for success.
  std::string Message() const;

  // The direct causes of this error (empty for leaves and success).
  const std::vector<Error>& Causes() const;

  const ErrorNode* node() const { return node_.get(); }
  const std::shared_ptr<const ErrorNode>& shared_node() const { return node_; }

  // Identity: two errors are the same when they are the same node.
  friend bool operator==(const Error& a, const Error& b) { return a.node_ == b.node_; }

 private:
  std::shared_ptr<const ErrorNode> node_;
};

// One node of an error chain. Derive to add fields; override Message() when the text is computed
// from the fields, Type() to label a kind, and Matches() to make Is() succeed for a sentinel other
// than the node itself (Go's Is method).
class ErrorNode {
 public:
  explicit ErrorNode(std::string message, std::vector<Error> causes = {}, std::string type = {})
      : message_(std::move(message)), causes_(std::move(causes)), type_(std::move(type)) {}
  virtual ~ErrorNode() = default;
  ErrorNode(const ErrorNode&) = delete;
  ErrorNode& operator=(const ErrorNode&) = delete;

  virtual std::string Message() const { return message_; }
  virtual std::string Type() const { return type_; }
  virtual bool Matches(const Error& /*target*/) const { return false; }

  const std::vector<Error>& causes() const { return causes_; }

 protected:
  std::string message_;
  std::vector<Error> causes_;
  std::string type_;
};

template <typename T, typename... Args>
Error MakeError(Args&&... args) {
  static_assert(std::is_base_of_v<ErrorNode, T>);
  return Error(std::make_shared<const T>(std::forward<Args>(args)...));
}

// Wraps causes under a message (the message normally already contains their text).
Error Wrap(std::string message, std::vector<Error> causes, std::string type = {});

// Formats like fmt::format and keeps every base::Error argument as a cause: the Go "%w" verb.
// Pass err.Message() instead of err to print an error without wrapping it.
template <typename... Args>
Error Errorf(fmt::format_string<Args...> format, Args&&... args) {
  std::vector<Error> causes;
  auto collect = [&causes](const auto& arg) {
    if constexpr (std::is_same_v<std::decay_t<decltype(arg)>, Error>) {
      if (arg) causes.push_back(arg);
    }
  };
  (collect(args), ...);
  return Wrap(fmt::format(format, std::forward<Args>(args)...), std::move(causes));
}

// Joins errors: the null ones are dropped, null when all are null, else an error whose message
// is the messages separated by line feeds and whose causes are the errors.
Error Join(std::vector<Error> errs);

// True when target (by identity, or by a node's Matches) is err or anywhere in its chain,
// searched depth-first. Is(nullptr, nullptr) is true, as in Go.
bool Is(const Error& err, const Error& target);

// The first node of kind T in the chain (depth-first), or null.
template <typename T>
std::shared_ptr<const T> As(const Error& err);

// Calls visit on every node depth-first (the error itself first); stops when visit returns true
// and returns that node, else null.
template <typename Visit>
const Error* Find(const Error& err, Visit&& visit);

// The first non-empty type label in the chain, depth-first; empty when there is none.
std::string TypeOf(const Error& err);

// The sentinel that marks an error as a problem of the user's configuration (a warning) rather
// than a fault of the program.
extern const Error kWarning;

// Returns null for null; otherwise an error with the same message whose chain holds a warning
// marker (wrapping kWarning) and err, so Is/As on err still succeed.
Error WrapWarning(const Error& err);

// A new sentinel that is itself a warning: Is(sentinel, kWarning) holds, through any wrapping,
// and Is(err, sentinel) still finds it by identity. It matches kWarning instead of holding it as
// a cause, so sentinels of other files can be built with it during static initialisation, before
// kWarning itself may exist. type: the type label it answers (see TypeOf), empty for none.
Error NewWarningSentinel(std::string message, std::string type = {});

// An error with the same message and causes as err but the given type label (used by typed
// warnings such as command failures).
Error WithType(const Error& err, std::string type);

// Maps errno to an error in exactly one place: "<context>: <strerror>", with a sentinel cause for
// the common cases callers test for (kErrNotExist, kErrPermission, kErrExist).
Error ErrnoError(std::string_view context, int errnum);
extern const Error kErrNotExist;
extern const Error kErrPermission;
extern const Error kErrExist;

// Node that ErrnoError produces; callers may need the raw errno.
class ErrnoNode : public ErrorNode {
 public:
  ErrnoNode(std::string message, int errnum, std::vector<Error> causes)
      : ErrorNode(std::move(message), std::move(causes)), errnum_(errnum) {}
  int errnum() const { return errnum_; }

 private:
  int errnum_;
};

// ---- Result ----------------------------------------------------------------------------------

// Ends the program after a misuse of Result: prints "fatal: <what>" (and the error's text, if
// any) to stderr and aborts, whatever the build mode.
[[noreturn]] void ResultMisuse(const char* what, const Error& err);

// A value or an error. Construct from a value for success or from a non-null Error for failure.
// Building a Result from a null Error, and reading the value of a failed Result, are bugs: both
// stop the program in every build mode instead of reading as success or as undefined memory.
template <typename T>
class [[nodiscard]] Result {
 public:
  Result(T value) : value_(std::move(value)) {}     // NOLINT: implicit by design
  Result(Error error) : error_(std::move(error)) {  // NOLINT: implicit by design
    if (!error_) ResultMisuse("base::Result built from a null base::Error", error_);
  }
  template <typename U, typename = std::enable_if_t<std::is_convertible_v<U&&, T> &&
                                                    !std::is_same_v<std::decay_t<U>, Error> &&
                                                    !std::is_same_v<std::decay_t<U>, T>>>
  Result(U&& value) : value_(T(std::forward<U>(value))) {}  // NOLINT

  bool ok() const { return !error_; }
  const Error& error() const { return error_; }

  T& value() & { return Checked(); }
  const T& value() const& { return Checked(); }
  T&& value() && { return std::move(Checked()); }
  T& operator*() & { return Checked(); }
  const T& operator*() const& { return Checked(); }
  T&& operator*() && { return std::move(Checked()); }
  T* operator->() { return &Checked(); }
  const T* operator->() const { return &Checked(); }

 private:
  T& Checked() {
    if (!value_) ResultMisuse("value of a failed base::Result", error_);
    return *value_;
  }
  const T& Checked() const { return const_cast<Result*>(this)->Checked(); }

  std::optional<T> value_;
  Error error_;
};

#define TT_CONCAT_INNER(a, b) a##b
#define TT_CONCAT(a, b) TT_CONCAT_INNER(a, b)

// Returns the error of expr (an Error) from the enclosing function when it is not null.
#define TT_RETURN_IF_ERROR(expr)    \
  do {                              \
    ::base::Error tt_err_ = (expr); \
    if (tt_err_) return tt_err_;    \
  } while (0)

// Evaluates expr (a Result<T>); on error returns it, else moves the value into lhs.
#define TT_ASSIGN_OR_RETURN(lhs, expr) \
  TT_ASSIGN_OR_RETURN_IMPL(TT_CONCAT(tt_result_, __LINE__), lhs, expr)
#define TT_ASSIGN_OR_RETURN_IMPL(tmp, lhs, expr) \
  auto tmp = (expr);                             \
  if (!tmp.ok()) return tmp.error();             \
  lhs = std::move(tmp).value()

// ---- templates -------------------------------------------------------------------------------

template <typename Visit>
const Error* Find(const Error& err, Visit&& visit) {
  if (!err) return nullptr;
  if (visit(err)) return &err;
  for (const Error& cause : err.Causes()) {
    if (const Error* found = Find(cause, visit)) return found;
  }
  return nullptr;
}

template <typename T>
std::shared_ptr<const T> As(const Error& err) {
  const Error* found =
      Find(err, [](const Error& e) { return dynamic_cast<const T*>(e.node()) != nullptr; });
  if (!found) return nullptr;
  return std::dynamic_pointer_cast<const T>(found->shared_node());
}

}  // namespace base

template <>
struct fmt::formatter<base::Error> : fmt::formatter<std::string> {
  template <typename Ctx>
  auto format(const base::Error& err, Ctx& ctx) const {
    return fmt::formatter<std::string>::format(err ? err.Message() : std::string("<nil>"), ctx);
  }
};
