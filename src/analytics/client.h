// The usage analytics client as the rest of the program sees it: properties added while a run
// goes on are merged into the next event.
#pragma once

#include <memory>

#include "observability/observability.h"

namespace analytics {

// Property names and values of analytics events.
using Properties = observability::Fields;

class Client {
 public:
  virtual ~Client() = default;
  // Merges properties into those of the next event (a name already set takes the new value).
  virtual void SetProperty(const Properties& properties) = 0;
};

// The client used when analytics is disabled: every operation does nothing.
class DisabledClient : public Client {
 public:
  void SetProperty(const Properties&) override {}
};

}  // namespace analytics
