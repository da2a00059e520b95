// The template language of the guide pages: a small engine of our own for exactly what the pages
// use. `{{ .Prop }}`, `{{ . }}`, function calls with literal, prop and parenthesised arguments,
// `if`/`else if`/`else`/`end`, `range`/`end`, the built-ins eq, gt, len, or and slice, and the
// trim markers `{{-` and `-}}` (a dash then white space, or white space then a dash).
//
//   doctor::TemplateSet set({{"join", JoinFunc}});
//   if (auto err = set.Parse("action/validation/max.md", text)) ...  // "<name>:<line>: ..."
//   std::string out;
//   if (auto err = set.Execute("action/validation/max.md", props, &out)) ...
//
// Not thread-safe while parsing; Execute may be called from several threads once parsing is done.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/error.h"
#include "testsuite/action.h"

namespace doctor {

// A prop that an item does not carry: prints "<no value>", is false, and reaches functions as
// an empty value.
struct Missing {
  friend bool operator==(Missing, Missing) = default;
};
using Value = std::variant<Missing, bool, int64_t, std::string, std::vector<std::string>>;

// A function the pages may call by name. Its error is reported with the page and line.
using TemplateFunc = std::function<base::Result<Value>(std::span<const Value> args)>;
using TemplateFuncs = std::map<std::string, TemplateFunc, std::less<>>;

// The text a value prints as: a text unchanged, an integer in decimal, a list as "[a b]",
// "<no value>" for Missing.
std::string PrintValue(const Value& value);
// False for Missing, false, 0, the empty text and the empty list.
bool Truth(const Value& value);

class TemplateSet {
 public:
  // funcs: the functions beside the built-ins (a name of a built-in replaces it).
  explicit TemplateSet(TemplateFuncs funcs = {});
  ~TemplateSet();
  TemplateSet(TemplateSet&&) noexcept;
  TemplateSet& operator=(TemplateSet&&) noexcept;

  // Parses text as the template called name (replacing one of that name). Fails with
  // "<name>:<line>: <what>", e.g. `action/a.md:3: unexpected {{end}}`.
  base::Error Parse(std::string_view name, std::string_view text);

  bool Has(std::string_view name) const;
  std::vector<std::string> Names() const;

  // Appends the output of template name run with data. Fails with `no such template "<name>"`
  // or "<name>:<line>: <what>" (a function's failure, a wrong argument); out may then hold
  // part of the output.
  base::Error Execute(std::string_view name, const testsuite::Props& data, std::string* out) const;

  struct Node;

 private:
  TemplateFuncs funcs_;
  std::map<std::string, std::shared_ptr<const std::vector<Node>>, std::less<>> templates_;
};

}  // namespace doctor
