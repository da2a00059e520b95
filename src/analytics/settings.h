// The analytics values fixed when the program is built (see client.h for their names).
#pragma once

#include <string>

namespace analytics {

struct BuildSettings {
  std::string write_key;     // empty: analytics disabled
  std::string endpoint;      // the event service's base address
  std::string anonymous_id;  // the anonymous user of every event
};

// The compiled settings. Only a build with TT_ANALYTICS_ENDPOINT_OVERRIDE lets a non-empty
// TARNWICK_ANALYTICS_ENDPOINT in the environment replace the endpoint, so that a release build
// never sends its write key anywhere but its configured endpoint.
BuildSettings CompiledSettings();

}  // namespace analytics
