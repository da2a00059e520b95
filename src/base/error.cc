/*
 * Builds error nodes on top of existing ones and searches the resulting chains. Wrapping makes a
 * new node that shares the old errors as causes, so the originals stay unchanged. Is and TypeOf
 * pass a test to Find, which goes depth-first, so the order in which causes are stored decides
 * which match comes first.
 */
#include "base/error.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace base {

namespace {
// Causes() returns a reference, so a null error needs a list that outlives the call.
const std::vector<Error> kNoCauses;

// Keeps the message and causes of another error but answers a different type label.
class TypedNode : public ErrorNode {
 public:
  // The single cause is inner itself, not a copy of its causes, so Is still finds inner by
  // identity.
  TypedNode(Error inner, std::string type) : ErrorNode(inner.Message(), {inner}, std::move(type)) {}
};

class WarningSentinelNode final : public ErrorNode {
 public:
  WarningSentinelNode(std::string message, std::string type)
      : ErrorNode(std::move(message), {}, std::move(type)) {}
  // Compares nodes, so a different error whose text is "warning" does not match.
  bool Matches(const Error& target) const override { return target == kWarning; }
};
}  // namespace

const Error kWarning = Error::New("warning");
const Error kErrNotExist = Error::New("file does not exist");
const Error kErrPermission = Error::New("permission denied");
const Error kErrExist = Error::New("file already exists");

Error Error::New(std::string message) {
  return Error(std::make_shared<const ErrorNode>(std::move(message)));
}

std::string Error::Message() const { return node_ ? node_->Message() : std::string(); }

const std::vector<Error>& Error::Causes() const { return node_ ? node_->causes() : kNoCauses; }

Error Wrap(std::string message, std::vector<Error> causes, std::string type) {
  return Error(
      std::make_shared<const ErrorNode>(std::move(message), std::move(causes), std::move(type)));
}

Error Join(std::vector<Error> errs) {
  std::vector<Error> kept;
  std::string message;
  for (Error& e : errs) {
    if (!e) continue;
    // Tests kept, not message: an empty first message still gets its separator, so "" and "b" give
    // "\nb".
    if (!kept.empty()) message += '\n';
    message += e.Message();
    kept.push_back(std::move(e));
  }
  if (kept.empty()) return nullptr;
  return Wrap(std::move(message), std::move(kept));
}

bool Is(const Error& err, const Error& target) {
  // A null error equals only another null one, and Matches is not called with a null target.
  if (!err || !target) return err == target;
  return Find(err, [&target](const Error& e) {
           return e == target || e.node()->Matches(target);
         }) != nullptr;
}

std::string TypeOf(const Error& err) {
  std::string type;
  // Every visited node overwrites type, so it ends up empty when no label is found.
  Find(err, [&type](const Error& e) {
    type = e.node()->Type();
    return !type.empty();
  });
  return type;
}

Error WrapWarning(const Error& err) {
  if (!err) return nullptr;
  // The marker has no type label, so TypeOf passes over it and reaches the label of err.
  Error marker = Wrap("", {kWarning});
  return Wrap(err.Message(), {marker, err});
}

Error NewWarningSentinel(std::string message, std::string type) {
  return MakeError<WarningSentinelNode>(std::move(message), std::move(type));
}

Error WithType(const Error& err, std::string type) {
  if (!err) return nullptr;
  return MakeError<TypedNode>(err, std::move(type));
}

Error ErrnoError(std::string_view context, int errnum) {
  std::vector<Error> causes;
  switch (errnum) {
    case ENOENT:
    case ENOTDIR:
      causes.push_back(kErrNotExist);
      break;
    case EACCES:
    case EPERM:
      causes.push_back(kErrPermission);
      break;
    case EEXIST:
      causes.push_back(kErrExist);
      break;
    default:
      break;
  }
  std::string message(context);
  if (!message.empty()) message += ": ";
  // Lower-case like the rest of our messages ("no such file or directory").
  std::string text = std::strerror(errnum);
  // Changes just the first letter, and only within ASCII: "No such file" becomes "no such file".
  if (!text.empty() && text[0] >= 'A' && text[0] <= 'Z')
    text[0] = static_cast<char>(text[0] - 'A' + 'a');
  message += text;
  return MakeError<ErrnoNode>(std::move(message), errnum, std::move(causes));
}

void ResultMisuse(const char* what, const Error& err) {
  if (err) {
    std::fprintf(stderr, "fatal: %s: %s\n", what, err.Message().c_str());
  } else {
    std::fprintf(stderr, "fatal: %s\n", what);
  }
  // abort() need not flush open streams.
  std::fflush(stderr);
  std::abort();
}

}  // namespace base
