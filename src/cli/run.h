// The program's entry: start-up, then a suite run or the doctor.
#pragma once

#include <string>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "cli/config.h"
#include "console/logger.h"
#include "testsuite/suite.h"

namespace cli {

// Runs the program with the arguments after the program name and returns the exit status:
// 0 on success, 1 when the chosen mode failed, 80 for a command-line error.
int ExecuteCommand(const std::vector<std::string>& args);

// With test impact analysis on and without --local, the remote service needs a token and a
// project; prints what is missing and returns the error.
base::Error CheckRemoteFlags(const CliConfig& cfg, const testsuite::Testsuite& suite,
                             const console::Logger& logger);

// One suite run with an installed logger; returns the run's error.
base::Error ExecuteRun(const CliConfig& cfg, const console::Logger& logger);

}  // namespace cli
