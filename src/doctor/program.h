// The doctor program: drives the checklist for one suite and shows its progress and outcome,
// one block per check in plain mode (standard output is not a terminal), a live line in
// interactive mode. The first failing check ends the run with its guides; when every check
// passes, the next steps follow. A failed check is not an error of the program.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "analytics/client.h"
#include "base/context.h"
#include "base/error.h"
#include "console/writer.h"
#include "doctor/checklist.h"
#include "doctor/renderer.h"

namespace doctor {

struct Program {
  std::string suite_name;
  const Renderer* renderer = nullptr;
  // Whether the service holds impact data for the last state's suite (any error: false).
  std::function<bool(const base::Context&, const State&)> has_stored_analysis_remotely;
  std::shared_ptr<analytics::Client> analytics;  // receives "failed_check"; may be null
};

// Plain mode: "checking <name>...", then the check's mark line, for each check; guides of a
// failure; the next steps after the last. Returns a write error only.
base::Error RunPlain(const base::Context& ctx, const Program& program,
                     std::vector<std::unique_ptr<Checker>> checklist, console::Writer& out);

// Interactive mode on the terminal (standard input and output). "q", "esc" and "ctrl+c" quit.
base::Error RunInteractive(const base::Context& ctx, const Program& program,
                           std::vector<std::unique_ptr<Checker>> checklist);

// True once the user quit the interactive mode while a check was running. Its commands were
// abandoned with it and must end with the program: the entry then does not leave them running.
bool QuitDuringCheck();

// Shared by both modes.
// "\n   - <line>" for each line.
std::string FormatOutputs(const std::vector<std::string>& lines);
// The guides of the failed check's action items, with ExampleTypes and Stderr added to each.
base::Result<std::string> RenderFailureActions(const Renderer& renderer, const Checker& checker,
                                               const State& state);
// "failed_check" for the analytics event.
void RecordFailure(const Program& program, const Checker& checker);
// The rendered next steps for the last state's suite, then the "Done! Ran N checks." line.
std::string DoneNextSteps(const base::Context& ctx, const Program& program, const State& last,
                          size_t checks, bool plain);

}  // namespace doctor
