// Whether a read suite is acceptable before anything runs.
#pragma once

#include "base/error.h"
#include "testsuite/suite.h"

namespace testsuite {

// Structural rules first (all failures together, as a warning-marked ValidationError), then
// ValidateCommands. An empty name fails with kErrNoSuiteName alone. The suite is not changed.
base::Error ValidateSuite(Testsuite suite);

// Which variables each command may and must use; one joined error of warning-marked
// CommandValidationErrors in the order discover, run, file-mapper, analysis, analysis-baseline.
base::Error ValidateCommands(Testsuite suite);

}  // namespace testsuite
