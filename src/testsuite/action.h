// Action items: the guidance an error (or a doctor check) offers, rendered from an embedded
// guide page with its props.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <variant>
#include <vector>

#include "base/error.h"

namespace testsuite {

using PropValue = std::variant<std::string, int64_t, std::vector<std::string>>;
using Props = std::map<std::string, PropValue>;

struct TemplatedAction {
  std::string title;
  std::string sub_title;
  std::string template_name;  // an embedded guide page, e.g. "action/validation/max.md"
  Props props;

  friend bool operator==(const TemplatedAction&, const TemplatedAction&) = default;
};

// An error kind that can explain itself.
class Actioner {
 public:
  virtual ~Actioner() = default;
  virtual std::vector<TemplatedAction> ActionItems() const = 0;
};

// The first error in err's chain (depth-first) that offers action items, or null.
const Actioner* FindActioner(const base::Error& err);

}  // namespace testsuite
