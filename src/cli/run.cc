/*
 * Carries one invocation from its arguments to its exit code. ExecuteCommand parses, sets up
 * logging, the watchdog, signal handling, the lazy remote client and analytics, and then enters
 * either the doctor or a run. A run locates and reads the suite, checks the flags the remote
 * service needs, assembles a SuiteRunner from the suite's options and executes it. Errors come
 * back as values; the same value fills the analytics event and decides the exit code. The remote
 * factory is called only where impact data at the service is needed, so other paths make no
 * client.
 */
#include "cli/run.h"

#include <fmt/format.h>
#include <unistd.h>

#include <chrono>
#include <iostream>
#include <memory>

#include "base/defer.h"
#include "base/duration.h"
#include "base/strings.h"
#include "cli/build_info.h"
#include "cli/modes.h"
#include "doctor/checklist.h"
#include "doctor/program.h"
#include "doctor/renderer.h"
#include "httpclient/httpclient.h"
#include "observability/observability.h"
#include "process/signals.h"
#include "process/watchdog.h"
#include "service/service.h"
#include "store/store.h"
#include "store/timings.h"
#include "strategies/analyzing.h"
#include "strategies/auto_rerun.h"
#include "strategies/discovering.h"
#include "strategies/running.h"
#include "strategies/selecting.h"
#include "suiterunner/trivial.h"
#include "testsuite/action.h"
#include "testsuite/reader.h"
#include "workspace/fs.h"

namespace cli {

namespace {

using std::chrono::duration_cast;
using std::chrono::nanoseconds;
using std::chrono::seconds;

// The whole run, between commands, must finish within this time.
constexpr auto kRunTimeout = std::chrono::hours(4) + std::chrono::minutes(40);


}  // namespace

// Returns nullptr when the run may go on. It gathers what is missing before reporting, so a user
// who gave neither flag sees "--tarnwick-token=STRING, --project-id=UUID" at once instead of one
// per attempt.
base::Error CheckRemoteFlags(const CliConfig& cfg, const testsuite::Testsuite& suite,
                             const console::Logger& logger) {
  // The credentials matter only when impact data is kept at the service, so a local run or a suite
  // without impact analysis passes without them.
  if (!suite.TestImpactAnalysisEnabled() || cfg.local) return nullptr;
  std::vector<std::string> missing;
  if (cfg.tarnwick_token.empty()) missing.push_back("--tarnwick-token=STRING");
  if (cfg.project_id.IsNil()) missing.push_back("--project-id=UUID");
  if (missing.empty()) return nullptr;
  const std::string list = base::Join(missing, ", ");
  logger.Errorf("Missing required flags when '--local' is not set: {}", list);
  logger.Errorf(
      "Run 'tarnwick setup' to configure the Tarnwick CLI and fetch test selection data, or use "
      "the '--local' flag to use the locally stored test selection data.");
  return base::Errorf("missing required flags when '--local' is not set: {}", list);
}

namespace {

// The cast drops the fraction: 1,999,999 ns is reported as 1 ms.
int64_t WholeMilliseconds(std::chrono::nanoseconds d) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
}

// The start must come from the steady clock too; setting the system time during a run then does
// not distort the result.
std::chrono::nanoseconds Since(std::chrono::steady_clock::time_point start) {
  return std::chrono::steady_clock::now() - start;
}

// Failures up to and including the remote flag check return without an analytics event, since the
// event describes a suite that was read and accepted. After that point both a failed setup and a
// failed run are tracked.
base::Error RunSuite(const CliConfig& cfg, const console::Logger& logger,
                     const RemoteFactory& remote, const Telemetry& telemetry) {
  logger.Infof("Running test-suite-subcommand version \"{}\" built \"{}\"", kVersion, kBuildTime);

  auto [ctx, cancel] = base::WithTimeout(base::Context::Background(), kRunTimeout);
  // Cancels the context on every return below, so work still tied to it ends with this function.
  base::Defer release_deadline([&cancel = cancel] { cancel(); });
  // SIGINT, SIGTERM and SIGHUP cancel the run: remote calls end at once, and the store flushes
  // what it has with a context of its own.
  process::SignalCallback cancel_on_signal([cancel = cancel] { cancel(); });
  // A moment has already passed since the deadline was set, so the remainder is just under the
  // full timeout; rounding to whole seconds keeps the log line readable. The dereference relies on
  // WithTimeout having set a deadline.
  const auto remaining = *ctx.Deadline() - base::Context::Clock::now();
  logger.Infof("Testsuite timeout: {}",
               base::FormatDuration(base::RoundDuration(duration_cast<nanoseconds>(remaining),
                                                        duration_cast<nanoseconds>(seconds(1)))));

  std::string working_dir;
  if (auto wd = workspace::WorkingDirectory(); wd.ok()) {
    working_dir = *wd;
  } else {
    logger.Errorf("Failed to get working directory");
  }

  auto anchor = workspace::FindAnchorDir(working_dir, testsuite::kSuiteFile);
  if (!anchor.ok()) {
    logger.Errorf("Missing test suite configuration: {}\n", anchor.error().Message());
    return base::Errorf("missing test suite configuration: {}", anchor.error());
  }

  auto fs = workspace::NewFS(*anchor, working_dir);
  if (!fs.ok()) {
    logger.Errorf("Failed to create file system: {}\n", fs.error().Message());
    return base::Errorf("failed to create file system: {}", fs.error());
  }

  // Has to come before ReadSuite, which takes the resolved modes. Later code reads the modes from
  // the suite's options and no longer from cfg.
  const Modes modes = ResolveModes(cfg.run_tests, cfg.analyze_tests, cfg.tarnwick_branch,
                                   cfg.tarnwick_default_branch);

  std::vector<std::string> unknown_keys;
  auto suite = testsuite::ReadSuite(cfg.suite_name, **fs, modes.test_selection, modes.test_analysis,
                                    &unknown_keys);
  // Printed before the result is checked, so unknown keys are reported even when reading the suite
  // fails.
  for (const std::string& warning : unknown_keys) logger.Warnf("{}", warning);
  if (!suite.ok()) {
    logger.Errorf("Failed to read test suite: {}\n", suite.error().Message());
    return suite.error();
  }

  // Must precede NewSuiteRunner, which makes the remote client while building the store.
  if (base::Error err = CheckRemoteFlags(cfg, *suite, logger)) return err;

  const std::shared_ptr<analytics::Client>& client = telemetry.client;
  // The context by an init-capture: clang before 16 cannot capture a structured binding.
  const base::Error err = [&, &ctx = ctx]() -> base::Error {
    // Lives inside the lambda, so the runner and its store are destroyed before the elapsed time
    // is taken and the event is tracked.
    base::Result<suiterunner::SuiteRunner> runner =
        NewSuiteRunner(cfg, *suite, logger, fs->get(), client, remote);
    if (!runner.ok()) {
      logger.Errorf("{}", runner.error().Message());
      return runner.error();
    }
    return runner->RunTestSuite(ctx, *suite);
  }();
  // Uses the error from either step of the lambda. Tracking does not wait for delivery:
  // ExecuteCommand flushes the queue when it closes the client.
  if (cfg.telemetry_enabled) {
    client->Track("testsuite_plugin_run",
                  RunEventProperties(cfg, *suite, err, Since(telemetry.start)));
  }
  return err;
}

}  // namespace

// All three parts or nothing: github, org and repo give "github/org/repo", while a missing part
// gives an empty string and not a slug with a gap.
std::string VcsSlug(const CliConfig& cfg) {
  if (cfg.tarnwick_vcs_type.empty() || cfg.tarnwick_vcs_org.empty() ||
      cfg.tarnwick_vcs_project.empty()) {
    return "";
  }
  return fmt::format("{}/{}/{}", cfg.tarnwick_vcs_type, cfg.tarnwick_vcs_org,
                     cfg.tarnwick_vcs_project);
}

analytics::Properties RunEventProperties(const CliConfig& cfg, const testsuite::Testsuite& suite,
                                         const base::Error& err, std::chrono::nanoseconds elapsed) {
  const testsuite::Options& options = suite.options;
  // Told by the error's type. It is taken out of testsuite_error below, so an error counts as one
  // or the other and not as both; a warning that is no command error counts as neither.
  const bool command_failure = err && base::TypeOf(err) == "command";
  // dynamic_test_splitting is reported as false when selection is "none", even if the option is
  // on, because then no tests run that could be split.
  return analytics::Properties{
      {"vcs_slug", VcsSlug(cfg)},
      {"test_impact_analysis", options.test_impact_analysis},
      {"dynamic_test_splitting",
       options.test_selection != testsuite::Mode::kNone && options.dynamic_test_splitting},
      {"test_selection", std::string(testsuite::ModeName(options.test_selection))},
      {"test_analysis", std::string(testsuite::ModeName(options.test_analysis))},
      {"max_auto_rerun", options.max_auto_rerun},
      {"local_impact_data", cfg.local},
      {"testsuite_error", err && !observability::IsWarning(err) && !command_failure},
      {"command_failure", command_failure},
      {"testsuite_subcommand_duration_ms", WholeMilliseconds(elapsed)},
      {"run_command", suite.run.command},
  };
}

analytics::Properties DoctorEventProperties(const CliConfig& cfg, const base::Error& err,
                                            std::chrono::nanoseconds elapsed) {
  return analytics::Properties{
      {"vcs_slug", VcsSlug(cfg)},
      {"local_impact_data", cfg.local},
      {"error", !err.ok()},
      {"testsuite_subcommand_duration_ms", WholeMilliseconds(elapsed)},
  };
}

// ExecuteRun calls this after each run, whatever its result, and it prints only when the error
// carries action items. They are an extra: if no renderer can be made, it returns silently and the
// run's error stands as it is.
void PrintActionItems(const base::Error& err, const console::Logger& logger) {
  const testsuite::Actioner* actioner = testsuite::FindActioner(err);
  if (actioner == nullptr) return;
  const std::vector<testsuite::TemplatedAction> items = actioner->ActionItems();
  if (items.empty()) return;
  base::Result<std::unique_ptr<doctor::Renderer>> renderer = doctor::Renderer::New(/*plain=*/true);
  if (!renderer.ok()) return;
  for (const testsuite::TemplatedAction& item : items) {
    std::string text;
    // Render reports failure by returning an error, so a true condition means this item could not
    // be rendered. It is skipped and the others are still printed.
    if ((*renderer)->Render(item, &text)) continue;
    logger.Errorf("{}", text);
  }
}

base::Error ExecuteRun(const CliConfig& cfg, const console::Logger& logger,
                       const RemoteFactory& remote, const Telemetry& telemetry) {
  // The error passes through unchanged; printing the action items does not affect the result.
  base::Error err = RunSuite(cfg, logger, remote, telemetry);
  PrintActionItems(err, logger);
  return err;
}

// Answers false whenever it cannot tell: no suite, missing credentials, no transport, no client or
// a failed request. True therefore means that the service returned analysis data with at least one
// file. The checks that need no network come first.
bool HasStoredAnalysisRemotely(const base::Context& ctx, const CliConfig& cfg,
                               const RemoteFactory& remote, const doctor::State& state) {
  // The state may hold no suite, so that is tested before the suite is used.
  if (!state.suite || !state.suite->TestImpactAnalysisEnabled()) return false;
  // The service refuses a request without them; asking would only wait for its retries.
  if (cfg.tarnwick_token.empty() || cfg.project_id.IsNil()) return false;
  if (httpclient::LoadTransport()) return false;
  // May be the first call of the factory, which then makes the client and starts its gauge thread;
  // the checks above avoid that when the answer is already known.
  std::shared_ptr<service::RemoteService> client = remote();
  if (!client) return false;
  base::Result<impact::Data> data =
      client->LatestImpactAnalysis(ctx, state.suite->options.impact_key);
  // The order matters: data may be dereferenced only after ok().
  return data.ok() && !data->files.empty();
}

namespace {

base::Error Doctor(const CliConfig& cfg, const RemoteFactory& remote, bool interactive,
                   console::Writer& out, std::shared_ptr<analytics::Client> client);

}  // namespace

base::Error ExecuteDoctor(const CliConfig& cfg, const RemoteFactory& remote, bool interactive,
                          console::Writer& out, const Telemetry& telemetry) {
  const std::shared_ptr<analytics::Client>& client = telemetry.client;
  // The event is tracked after the doctor returns, so its duration includes the time an
  // interactive user took to answer.
  const base::Error err = Doctor(cfg, remote, interactive, out, client);
  if (cfg.telemetry_enabled) {
    client->Track("testsuite_plugin_doctor",
                  DoctorEventProperties(cfg, err, Since(telemetry.start)));
  }
  return err;
}

namespace {

base::Error Doctor(const CliConfig& cfg, const RemoteFactory& remote, bool interactive,
                   console::Writer& out, std::shared_ptr<analytics::Client> client) {
  // Renderer::New takes "plain", the opposite of interactive.
  base::Result<std::unique_ptr<doctor::Renderer>> renderer = doctor::Renderer::New(!interactive);
  if (!renderer.ok()) return base::Errorf("failed to create doctor renderer: {}", renderer.error());
  doctor::Program program;
  program.suite_name = cfg.suite_name;
  // A bare pointer: renderer keeps ownership and must outlive the program's use of it. It does,
  // because both ways of running below finish before this function returns.
  program.renderer = renderer->get();
  // Captures cfg and remote by reference, so the callback must not be kept beyond this call.
  program.has_stored_analysis_remotely = [&cfg, &remote](const base::Context& ctx,
                                                         const doctor::State& state) {
    return HasStoredAnalysisRemotely(ctx, cfg, remote, state);
  };
  program.analytics = std::move(client);
  // The doctor has no deadline: it waits for the user's commands as long as they take.
  const base::Context ctx = base::Context::Background();
  if (interactive) return doctor::RunInteractive(ctx, program, doctor::Checklist());
  // Only the plain doctor writes to out; the interactive one is not given it.
  return doctor::RunPlain(ctx, program, doctor::Checklist(), out);
}

// Picks one of three stores: a disabled one without impact analysis, a local one with --local, and
// otherwise a hybrid one that uses the service. The last two are wrapped so that they also have
// the analytics client.
base::Result<std::unique_ptr<suiterunner::Store>> NewStore(
    const CliConfig& cfg, const testsuite::Testsuite& suite, const console::Logger& logger,
    workspace::FS* fs, std::shared_ptr<analytics::Client> analytics,
    const RemoteFactory& remote) {
  // Checked first, so a suite without impact analysis neither loads the HTTP transport nor calls
  // the remote factory.
  if (!suite.TestImpactAnalysisEnabled()) {
    return std::unique_ptr<suiterunner::Store>(std::make_unique<suiterunner::DisabledStore>());
  }
  // Without it every remote call would fail, and the service's error texts would hide why.
  if (!cfg.local) TT_RETURN_IF_ERROR(httpclient::LoadTransport());
  // Only the chosen branch of the conditional is evaluated, so remote() is not called for a local
  // run. The local store gets a finished file name, such as impact-default.json for the key
  // "default", while the hybrid store gets the key itself. Both name the state file after the
  // branch.
  base::Result<std::unique_ptr<store::Store>> impact_store =
      cfg.local ? store::NewLocal(logger, *fs, {}, ImpactFileName(suite.options.impact_key),
                                  StateFileName(cfg.tarnwick_branch))
                : store::NewHybrid(remote(), logger, /*pipeline_number=*/0, *fs, {},
                                   suite.options.impact_key, StateFileName(cfg.tarnwick_branch),
                                   /*primary_node=*/true);
  if (!impact_store.ok()) return impact_store.error();
  return std::unique_ptr<suiterunner::Store>(std::make_unique<store::AnalyticsStore>(
      std::move(analytics), std::move(impact_store).value()));
}

}  // namespace

// Chooses an implementation for each stage from the suite's options. A stage that is switched off
// gets an object that does nothing instead of a null pointer. The pieces receive fs as a plain
// pointer, so the file system must outlive the returned runner.
base::Result<suiterunner::SuiteRunner> NewSuiteRunner(const CliConfig& cfg,
                                                      const testsuite::Testsuite& suite,
                                                      const console::Logger& logger,
                                                      workspace::FS* fs,
                                                      std::shared_ptr<analytics::Client> analytics,
                                                      const RemoteFactory& remote) {
  suiterunner::SuiteRunner r;
  r.logger = logger;
  r.analytics = analytics;
  // Making the store is the one step here that can return an error, and it comes before the other
  // stages are built.
  TT_ASSIGN_OR_RETURN(r.store, NewStore(cfg, suite, logger, fs, analytics, remote));
  r.discoverer = std::make_unique<strategies::Discoverer>(logger, fs);
  if (suite.TestImpactAnalysisEnabled()) {
    r.selector = std::make_unique<strategies::Intelligent>(logger, fs, suite.options.impact_key);
  } else {
    r.selector = std::make_unique<suiterunner::Identity>(logger);
  }
  std::unique_ptr<suiterunner::Runner> runner;
  // The runner is built from the inside out: a base that runs tests or does nothing, then
  // AnalyticsRun around it, then AutoRerun if enabled. Each wrapper takes ownership of the one
  // before.
  if (suite.options.test_selection == testsuite::Mode::kNone) {
    runner = std::make_unique<suiterunner::NoopRunner>(logger, "Not running tests");
  } else {
    runner = std::make_unique<strategies::PartitionRunner>(logger, fs);
  }
  runner = std::make_unique<strategies::AnalyticsRun>(std::move(runner), analytics);
  if (suite.AutoRerunEnabled()) {
    // AutoRerun gets two runners: the one wrapped in AnalyticsRun, and a fresh PartitionRunner
    // without that wrapper.
    runner = std::make_unique<strategies::AutoRerun>(
        logger, std::move(runner), std::make_unique<strategies::PartitionRunner>(logger, fs));
  }
  r.runner = std::move(runner);
  // Independent of the selection mode: with selection "none" the function returns early below, but
  // the analyzer is already in place.
  if (suite.AnalysisEnabled()) {
    r.analyzer = std::make_unique<strategies::LocalAnalyzer>(logger, fs);
  } else {
    r.analyzer = std::make_unique<suiterunner::NoopAnalyzer>(logger, "Analysis not configured");
  }
  // Selection "none" runs nothing: nothing to time, to split or to explain.
  if (suite.options.test_selection == testsuite::Mode::kNone) return r;
  // Past run times order the atoms longest first and tell how much time selection saved; every
  // run that produces results updates them.
  const std::string timings_path = store::TimingsFilePath(fs->root_dir());
  // Uses a background context, so loading is not cut short by the run's deadline or by a signal.
  store::StartTimings timings = store::LoadStartTimings(
      base::Context::Background(), logger, *fs, timings_path, suite.name, cfg.timings_from);
  // New times go to the timings file under the suite's name, even when the start times were taken
  // from --timings-from.
  r.record_timings = store::FileTimingsRecorder(timings_path, suite.name);
  r.timing_records = std::move(timings.records);
  // A split needs both more than one node and dynamic-test-splitting. With several nodes but the
  // option off, every node repeats the full selection, so the user is told: for index 3 of 4 the
  // message starts "Node 3 (of nodes 0-3)". A single node without the option needs no message.
  if (cfg.node_total > 1 && !suite.options.dynamic_test_splitting) {
    logger.Infof(
        "Node {} (of nodes 0-{}) runs every selected test atom: dynamic-test-splitting is off in "
        "the options of suite '{}'",
        cfg.node_index, cfg.node_total - 1, suite.name);
  } else if (cfg.node_total > 1) {
    // Only records every node reads alike (--timings-from) may balance the split; by a node's own
    // timings file, nodes would disagree and run some atoms twice and others never.
    r.node_split = suiterunner::NodeSplit{
        .index = cfg.node_index, .total = cfg.node_total, .balance_by_timings = timings.shared};
  } else if (suite.options.dynamic_test_splitting) {
    // Only a debug message, as one node running everything is still a complete run.
    logger.Debugf("dynamic-test-splitting is on but no node count was given "
                  "(--node-total, TARNWICK_NODE_TOTAL): this node runs every selected test atom");
  }
  return r;
}

// Returns the process's exit code: the parser's own when there is no config, 128 plus the signal
// number when a signal came in (130 for SIGINT, which is 2), else 1 for an error and 0 for
// success.
int ExecuteCommand(const std::vector<std::string>& args) {
  CommandLine command_line = ParseCommandLine(args, std::cout, std::cerr);
  // Leaves before the watchdog, the signal handlers and analytics are set up, so help and usage
  // errors have nothing to clean up.
  if (!command_line.config) return command_line.exit_code;
  // A reference into command_line, which lives until the function returns; the client factory and
  // the calls below rely on that.
  const CliConfig& cfg = *command_line.config;
  const auto start = std::chrono::steady_clock::now();

  console::Logger logger = console::NewLogger(std::make_shared<console::FdWriter>(STDOUT_FILENO),
                                              std::make_shared<console::FdWriter>(STDERR_FILENO),
                                              cfg.verbose, console::ColourFromEnvironment());
  // Also makes this logger the default one, for code that is not handed a logger.
  console::SetDefault(logger);

  // Started before anything else, while the program is small: the watchdog is a fork of it.
  if (base::Error err = process::StartWatchdog()) {
    logger.Warnf("Commands will not be ended if the program is killed: {}", err);
  }
  if (base::Error err = process::InstallSignalHandlers()) {
    logger.Warnf("Signals will not reach the commands: {}", err);
  }
  // At most one remote client per process, made when a run first needs it; its gauge reporter
  // then runs until the process is done.
  LazyRemote remote([&cfg] {
    // Runs on the first Get, not here, so a command that never needs the service never gets this
    // far.
    return service::TarnwickClient::New(base::Context::Background(), cfg.tarnwick_url,
                                        cfg.tarnwick_token, cfg.project_id);
  });

  analytics::Config analytics_config;
  analytics_config.version = kVersion;
  analytics_config.project_id = cfg.project_id;
  analytics_config.testsuite_name = cfg.suite_name;
  analytics_config.batch_size = 1;
  analytics::Created analytics = analytics::New(analytics_config);
  if (analytics.err) logger.Errorf("{}\n", analytics.err.Message());
  const Telemetry telemetry{.client = analytics.client, .start = start};

  // Declared outside the block below, whose end closes the analytics client. The event of the run
  // or doctor is thus queued before the client is closed, and the exit code is decided afterwards.
  base::Error err;
  {
    // Delivers the queued events however the mode ends; the sender bounds how long that takes.
    base::Defer close_analytics([&logger, client = analytics.client] {
      // Gets a background context, not the run's, so events are still sent after a timeout or a
      // cancelled run. A failure is only logged and does not change the exit code.
      if (base::Error close_err = client->Teardown(base::Context::Background())) {
        logger.Errorf("failed to close analytics client: {}\n", close_err.Message());
      }
    });
    if (cfg.doctor) {
      console::FdWriter out(STDOUT_FILENO);
      // Interactive only when standard output is a terminal; piped or redirected output gets the
      // plain form.
      err = ExecuteDoctor(cfg, remote.Factory(), isatty(STDOUT_FILENO) == 1, out, telemetry);
      // ExecuteDoctor hands its error back without logging it, so it is shown here.
      if (err) logger.Errorf("{}", err.Message());
    } else {
      err = ExecuteRun(cfg, logger, remote.Factory(), telemetry);
    }
  }
  // A run cancelled by SIGINT, SIGTERM or SIGHUP ends as a shell reports a command ended by the
  // signal, and the watchdog ends what the commands left running.
  if (const int sig = process::ReceivedSignal(); sig != 0) return 128 + sig;
  // A normal end leaves background processes of the commands running, as a shell does; the
  // command of a check the user quit is ended with the program, as ctrl+c would end it.
  if (!doctor::QuitDuringCheck()) process::LeaveGroupsRunning();
  // Reached only when no signal was received. The 1 covers errors of a run and of the doctor alike
  // and differs from the 80 of a usage error.
  return err ? 1 : 0;
}

}  // namespace cli
