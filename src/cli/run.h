// The program's entry: start-up, then a suite run or the doctor.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "analytics/client.h"
#include "base/context.h"
#include "base/error.h"
#include "cli/config.h"
#include "cli/remote.h"
#include "console/logger.h"
#include "console/writer.h"
#include "doctor/checklist.h"
#include "service/service.h"
#include "suiterunner/suiterunner.h"
#include "testsuite/suite.h"
#include "workspace/fs.h"

namespace cli {

// Runs the program with the arguments after the program name and returns the exit status:
// 0 on success, 1 when the chosen mode failed, 80 for a command-line error.
int ExecuteCommand(const std::vector<std::string>& args);

// With test impact analysis on and without --local, the remote service needs a token and a
// project; prints what is missing and returns the error.
base::Error CheckRemoteFlags(const CliConfig& cfg, const testsuite::Testsuite& suite,
                             const console::Logger& logger);

// The run's strategies: discover; select every atom, or with test impact analysis the atoms a
// change impacts; run them in partitions (or not at all with the selection mode none), with
// automatic reruns when the suite asks for them; analyse them when analysis is enabled; keep
// impact and selection data in the workspace's .tarnwick directory with --local, else impact
// data at the remote service and selection state in the workspace. Calls remote only in that
// last case, once. Fails when the store cannot be made (a state or impact file name leaving
// .tarnwick). fs must outlive the runner.
base::Result<suiterunner::SuiteRunner> NewSuiteRunner(const CliConfig& cfg,
                                                      const testsuite::Testsuite& suite,
                                                      const console::Logger& logger,
                                                      workspace::FS* fs,
                                                      std::shared_ptr<analytics::Client> analytics,
                                                      const RemoteFactory& remote);

// The guides of the action items that err (or an error it wraps) offers, each printed as one
// error line; nothing when the guides cannot be rendered.
void PrintActionItems(const base::Error& err, const console::Logger& logger);

// Whether the service holds impact data with at least one file for the state's suite; false
// without test impact analysis, without a token or project, and on any error.
bool HasStoredAnalysisRemotely(const base::Context& ctx, const CliConfig& cfg,
                               const RemoteFactory& remote, const doctor::State& state);

// "<type>/<org>/<project>" of the three vcs flags when all are set, else empty.
std::string VcsSlug(const CliConfig& cfg);

// The properties of the "testsuite_plugin_run" event of a run of suite that ended with err
// (null on success) after elapsed since start-up.
analytics::Properties RunEventProperties(const CliConfig& cfg, const testsuite::Testsuite& suite,
                                         const base::Error& err, std::chrono::nanoseconds elapsed);

// The properties of the "testsuite_plugin_doctor" event of a doctor that ended with err.
analytics::Properties DoctorEventProperties(const CliConfig& cfg, const base::Error& err,
                                            std::chrono::nanoseconds elapsed);

// What the run and doctor events need: the client, and when start-up began.
struct Telemetry {
  std::shared_ptr<analytics::Client> client = std::make_shared<analytics::DisabledClient>();
  std::chrono::steady_clock::time_point start;
};

// The doctor for cfg's suite: interactive on the terminal, else plain text to out. A failed
// check is not an error; a renderer that cannot be made is ("failed to create doctor renderer").
// With telemetry enabled, tracks "testsuite_plugin_doctor" however it ends.
base::Error ExecuteDoctor(const CliConfig& cfg, const RemoteFactory& remote, bool interactive,
                          console::Writer& out, const Telemetry& telemetry);

// One suite run with an installed logger, then the guides of its error's action items; returns
// the run's error. Calls remote only when the run keeps impact data at the remote service. With
// telemetry enabled, a run that got past reading the suite and the flag check tracks
// "testsuite_plugin_run".
base::Error ExecuteRun(const CliConfig& cfg, const console::Logger& logger,
                       const RemoteFactory& remote, const Telemetry& telemetry);

}  // namespace cli
