// The doctor's interactive mode: the checks run one at a time on a thread of their own and hand
// their results to the UI loop through a small event queue; the loop alone draws the live line,
// prints finished checks above it and reads the keys.
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "console/writer.h"
#include "doctor/program.h"
#include "doctor/terminal.h"
#include "workspace/fs.h"

namespace doctor {

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::chrono::milliseconds kStartDelay{100};
constexpr std::chrono::milliseconds kBarFrame{33};
constexpr int kFallbackWidth = 80;

constexpr Rgb kCheckMark = Hex(0x00DB74);
constexpr Rgb kSkippedMark = Hex(0xFFF500);
constexpr Rgb kXMark = Hex(0xFC5656);

// What a finished check hands back.
struct CheckEvent {
  base::Error err;
  State state;
};

// The queue between a check's thread and the UI loop. Shared with the thread, which may outlive
// the loop when the user quits during a check: once closed, a late result is dropped.
class EventQueue {
 public:
  explicit EventQueue(std::function<void()> wake) : wake_(std::move(wake)) {}

  void Push(CheckEvent event) {
    std::lock_guard<std::mutex> lock(mu_);
    if (closed_) return;
    events_.push_back(std::move(event));
    wake_();
  }

  std::optional<CheckEvent> Pop() {
    std::lock_guard<std::mutex> lock(mu_);
    if (events_.empty()) return std::nullopt;
    CheckEvent e = std::move(events_.front());
    events_.pop_front();
    return e;
  }

  void Close() {
    std::lock_guard<std::mutex> lock(mu_);
    closed_ = true;
    events_.clear();
  }

 private:
  std::mutex mu_;
  bool closed_ = false;
  std::deque<CheckEvent> events_;
  std::function<void()> wake_;
};

// A check abandoned on quit may still run on its thread when the program ends, and exit() would
// destroy the static objects it uses (the process layer's tables, the loggers) under it. So once
// a check was abandoned, the end of the program skips the destructors: the handler, registered
// after those objects were made, runs before them at exit and ends the process with its status.
std::atomic<bool> g_abandoned{false};

void EndWithoutDestructors(int status, void*) {
  if (!g_abandoned.load()) return;
  std::fflush(nullptr);
  std::_Exit(status);
}

void Abandon() {
  static const bool registered = ::on_exit(EndWithoutDestructors, nullptr) == 0;
  (void)registered;
  g_abandoned.store(true);
}

}  // namespace

bool QuitDuringCheck() { return g_abandoned.load(); }

namespace {

bool IsQuitKey(const std::string& key) { return key == "q" || key == "esc" || key == "ctrl+c"; }

class Session {
 public:
  Session(const base::Context& ctx, const Program& program,
          std::vector<std::unique_ptr<Checker>> checklist, Terminal& term)
      : program_(program), term_(term) {
    std::tie(ctx_, cancel_) = base::WithCancel(ctx);
    for (auto& c : checklist) {
      names_.push_back(c->Name());
      descriptions_.push_back(c->Description());
      checkers_.push_back(std::shared_ptr<Checker>(std::move(c)));
    }
    queue_ = std::make_shared<EventQueue>([&term] { term.Wake(); });
  }

  ~Session() {
    queue_->Close();
    if (worker_.joinable()) {
      // The user quit during a check: it is abandoned, not waited for. Its thread owns what it
      // uses (its checker, its state, the queue); the cancelled context stops it between steps.
      cancel_();
      Abandon();
      worker_.detach();
    }
  }

  // Runs until the last check, a failure, a quit key or an ending signal. True when every check
  // passed or was skipped.
  bool Run(State initial) {
    if (checkers_.empty()) {
      last_ = std::move(initial);
      return true;
    }
    width_ = Width();
    const Clock::time_point begin = Clock::now();
    Clock::time_point next_spin = begin + kSpinnerInterval;
    Clock::time_point next_bar = begin;
    // The first check starts after a short delay; to_start holds its state until then.
    const Clock::time_point start_at = begin + kStartDelay;
    std::optional<State> to_start = std::move(initial);
    Draw();
    while (!done_) {
      Clock::time_point deadline = next_spin;
      if (to_start) deadline = std::min(deadline, start_at);
      if (bar_.Animating()) deadline = std::min(deadline, next_bar);
      const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - Clock::now() + std::chrono::microseconds(999));
      const TerminalInput in = term_.Wait(std::max(wait, std::chrono::milliseconds(0)));
      if (in.signal != 0 || std::any_of(in.keys.begin(), in.keys.end(), IsQuitKey)) {
        return false;
      }
      if (in.resized) width_ = Width();
      while (!done_) {
        std::optional<CheckEvent> event = queue_->Pop();
        if (!event) break;
        Finished(std::move(*event));
      }
      if (done_) break;
      const Clock::time_point now = Clock::now();
      if (now >= next_spin) {
        frame_ = (frame_ + 1) % std::size(kSpinnerFrames);
        next_spin = std::max(next_spin + kSpinnerInterval, now);
      }
      if (to_start && now >= start_at) {
        State state = std::move(*to_start);
        to_start.reset();
        Start(std::move(state));
      }
      if (bar_.Animating() && now >= next_bar) {
        bar_.Step();
        next_bar = now + kBarFrame;
      }
      Draw();
    }
    return success_;
  }

  const State& last() const { return last_; }
  size_t checks() const { return checkers_.size(); }

 private:
  int Width() const {
    const int w = term_.Size().width;
    return w > 0 ? w : kFallbackWidth;
  }

  void Draw() {
    term_.SetLiveLine(ComposeLiveLine(LiveLine{
        .width = width_,
        .index = index_,
        .total = checkers_.size(),
        .spinner_frame = kSpinnerFrames[frame_],
        .bar_percent = bar_.shown(),
        .name = names_[index_],
        .description = descriptions_[index_],
    }));
  }

  void Start(State state) {
    // What the check's result is rendered from, should its thread not start.
    State fallback;
    fallback.wd = state.wd;
    fallback.suite_name = state.suite_name;
    try {
      worker_ = std::thread([checker = checkers_[index_], ctx = ctx_, state = std::move(state),
                             queue = queue_]() mutable {
        base::Error err = checker->Check(ctx, state);
        queue->Push(CheckEvent{std::move(err), std::move(state)});
      });
    } catch (const std::system_error& e) {
      queue_->Push(CheckEvent{base::Errorf("{}: {}", kErrUnknownFailureRunningCheck,
                                           base::ErrnoError("start the check", e.code().value())),
                              std::move(fallback)});
    }
  }

  void Finished(CheckEvent event) {
    if (worker_.joinable()) worker_.join();
    const Checker& checker = *checkers_[index_];
    const std::string& name = names_[index_];
    const bool last = index_ + 1 == checkers_.size();
    switch (OutcomeOf(event.err)) {
      case Outcome::kPassed:
      case Outcome::kSkipped: {
        std::string line;
        if (OutcomeOf(event.err) == Outcome::kPassed) {
          line = Foreground("✓", kCheckMark) + " " + name +
                 FormatOutputs(checker.Outputs(event.state));
        } else {
          line = Foreground("ø", kSkippedMark) + " " + name + ": " + event.err.Message();
        }
        term_.PrintAbove(line);
        if (last) {
          success_ = true;
          last_ = std::move(event.state);
          done_ = true;
          return;
        }
        ++index_;
        bar_.SetTarget(double(index_) / double(checkers_.size()));
        Start(std::move(event.state));
        return;
      }
      case Outcome::kFailed:
        break;
    }
    RecordFailure(program_, checker);
    last_ = event.state;
    done_ = true;
    const std::string mark = Foreground("✗", kXMark);
    base::Result<std::string> rendered =
        program_.renderer != nullptr
            ? RenderFailureActions(*program_.renderer, checker, event.state)
            : base::Result<std::string>(base::Error::New("no renderer"));
    if (!rendered.ok()) {
      term_.PrintAbove(mark + " " + name);
      term_.PrintAbove("An unexpected error occurred");
      return;
    }
    term_.PrintAbove(mark + " " + name + "\n" + *rendered);
    if (base::Is(event.err, kErrUnknownFailureRunningCheck)) {
      term_.PrintAbove("An unexpected error occurred");
      term_.PrintAbove(event.err.Message() + "\n");
    }
  }

  const Program& program_;
  Terminal& term_;
  base::Context ctx_ = base::Context::Background();
  base::CancelFunc cancel_;
  std::vector<std::shared_ptr<Checker>> checkers_;
  std::vector<std::string> names_;
  std::vector<std::string> descriptions_;
  std::shared_ptr<EventQueue> queue_;
  std::thread worker_;

  size_t index_ = 0;
  size_t frame_ = 0;
  int width_ = kFallbackWidth;
  BarAnimation bar_;
  bool done_ = false;
  bool success_ = false;
  State last_;
};

}  // namespace

base::Error RunInteractive(const base::Context& ctx, const Program& program,
                           std::vector<std::unique_ptr<Checker>> checklist) {
  console::FdWriter out(STDOUT_FILENO);
  base::Result<std::string> cwd = workspace::WorkingDirectory();
  if (!cwd.ok()) {
    out.Write("Error getting working directory\n");
    return nullptr;
  }

  base::Result<std::unique_ptr<Terminal>> term = Terminal::Open(STDIN_FILENO, STDOUT_FILENO);
  if (!term.ok()) return base::Errorf("error running program: {}", term.error());

  State initial;
  initial.wd = *cwd;
  initial.suite_name = program.suite_name;
  bool success = false;
  State last;
  size_t checks = 0;
  {
    Session session(ctx, program, std::move(checklist), **term);
    success = session.Run(std::move(initial));
    last = session.last();
    checks = session.checks();
  }
  (*term)->Restore();
  term->reset();
  if (success) out.Write(DoneNextSteps(ctx, program, last, checks, /*plain=*/false) + "\n");
  return nullptr;
}

}  // namespace doctor
