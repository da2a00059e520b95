/*
 * Fills a fresh BuildSettings from compile-time macros on each call, so an override, where
 * compiled in, is read anew.
 */
#include "analytics/settings.h"

#include <cstdlib>

namespace analytics {

BuildSettings CompiledSettings() {
  BuildSettings s{TT_ANALYTICS_WRITE_KEY, TT_ANALYTICS_ENDPOINT, TT_ANALYTICS_ANONYMOUS_ID};
#ifdef TT_ANALYTICS_ENDPOINT_OVERRIDE
  if (const char* e = std::getenv("TARNWICK_ANALYTICS_ENDPOINT"); e != nullptr && *e != '\0') {
    s.endpoint = e;
  }
#endif
  return s;
}

}  // namespace analytics
