/*
 * Decodes terminal input into key names, composes a coloured progress line that fits the window,
 * and switches a terminal to raw mode and back. The live line is built as runs of plain text with
 * a style each, cut by display width, and rendered last. Terminal::Wait polls the input and a
 * wake-up pipe, keeps undecoded bytes in pending_ and takes keys off its front with DecodeKey. The
 * signal and exit handlers share file-level state with Terminal, so only one may be open at a
 * time. Whichever of them restores the terminal first clears g_needs_restore, which also stops
 * live drawing and input reading.
 */
#include "doctor/terminal.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstdlib>

#include "base/utf8.h"

namespace doctor {

// ---- Colours and styles -------------------------------------------------------------------

namespace {

constexpr std::string_view kReset = "\x1b[0m";

std::string SgrRgb(Rgb c) { return fmt::format("\x1b[38;2;{};{};{}m", c.r, c.g, c.b); }
std::string Sgr256(int palette) { return fmt::format("\x1b[38;5;{}m", palette); }

// Empty text gives no sequences at all. The closing reset ends every style, not just this one, so
// a styled text placed inside another would end the outer style early.
std::string Styled(std::string_view text, std::string_view sgr) {
  if (text.empty()) return "";
  std::string out(sgr);
  out += text;
  out += kReset;
  return out;
}

}  // namespace

std::string HexText(Rgb c) { return fmt::format("#{:02X}{:02X}{:02X}", c.r, c.g, c.b); }

// Clamping t keeps each channel between its two ends, so the result fits a byte. Halves round away
// from zero: from 10 to 20 at t = 0.25 gives 12.5, stored as 13.
Rgb Blend(Rgb a, Rgb b, double t) {
  t = std::clamp(t, 0.0, 1.0);
  auto mix = [t](uint8_t x, uint8_t y) {
    return static_cast<uint8_t>(std::lround(x + (double(y) - double(x)) * t));
  };
  return Rgb{mix(a.r, b.r), mix(a.g, b.g), mix(a.b, b.b)};
}

std::string Foreground(std::string_view text, Rgb c) { return Styled(text, SgrRgb(c)); }
std::string Foreground256(std::string_view text, int palette) {
  return Styled(text, Sgr256(palette));
}
std::string Bold(std::string_view text) { return Styled(text, "\x1b[1m"); }

// ---- Keys ---------------------------------------------------------------------------------

namespace {

// The modifier parameter of xterm's "CSI 1 ; m X" keys.
std::string Modifier(std::string_view params) {
  const size_t semi = params.find(';');
  if (semi == std::string_view::npos) return "";
  const std::string_view m = params.substr(semi + 1);
  if (m == "2") return "shift+";
  if (m == "3") return "alt+";
  if (m == "4") return "alt+shift+";
  if (m == "5") return "ctrl+";
  if (m == "6") return "ctrl+shift+";
  if (m == "7") return "ctrl+alt+";
  return "";
}

// Turns the parameters and final byte of a CSI sequence into a name: "1;5" with 'A' is "ctrl+up".
// For '~' keys only the number before the semicolon counts, so a modifier there is dropped: "5;5"
// is plain "pgup".
std::string CsiName(std::string_view params, char final) {
  switch (final) {
    case 'A':
      return Modifier(params) + "up";
    case 'B':
      return Modifier(params) + "down";
    case 'C':
      return Modifier(params) + "right";
    case 'D':
      return Modifier(params) + "left";
    case 'H':
      return Modifier(params) + "home";
    case 'F':
      return Modifier(params) + "end";
    case 'Z':
      return "shift+tab";
    case '~': {
      const std::string_view n = params.substr(0, params.find(';'));
      if (n == "1" || n == "7") return "home";
      if (n == "2") return "insert";
      if (n == "3") return "delete";
      if (n == "4" || n == "8") return "end";
      if (n == "5") return "pgup";
      if (n == "6") return "pgdown";
      return "unknown";
    }
    default:
      return "unknown";
  }
}

// Expects a byte below 0x20 or 0x7f. DecodeKey handles 0x1b itself, so it does not reach the
// default, where 0x01 to 0x1a map to letters: 0x03 gives 'a' + 3 - 1, "ctrl+c".
std::string ControlName(unsigned char c) {
  switch (c) {
    case 0x00:
      return "ctrl+@";
    case 0x09:
      return "tab";
    case 0x0d:
      return "enter";
    case 0x1c:
      return "ctrl+\\";
    case 0x1d:
      return "ctrl+]";
    case 0x1e:
      return "ctrl+^";
    case 0x1f:
      return "ctrl+_";
    case 0x7f:
      return "backspace";
    default:
      return std::string("ctrl+") + char('a' + c - 1);
  }
}

// Bytes of the UTF-8 sequence that lead starts; 1 for a byte that starts none.
size_t SequenceLength(unsigned char lead) {
  if (lead >= 0xC2 && lead <= 0xDF) return 2;
  if (lead >= 0xE0 && lead <= 0xEF) return 3;
  if (lead >= 0xF0 && lead <= 0xF4) return 4;
  return 1;
}

}  // namespace

// Takes one key off the front of in; size tells the caller how many bytes to drop. An incomplete
// answer has size 0, so the caller must stop and keep the bytes. more_may_follow settles the
// doubtful cases: a lone escape byte is incomplete while more may come, and the "esc" key once
// nothing more is expected.
DecodedKey DecodeKey(std::string_view in, bool more_may_follow) {
  const DecodedKey incomplete{"", 0, true};
  if (in.empty()) return DecodedKey{};
  const auto c = static_cast<unsigned char>(in[0]);
  if (c == 0x1b) {
    if (in.size() == 1) return more_may_follow ? incomplete : DecodedKey{"esc", 1, false};
    if (in[1] == '[') {
      size_t i = 2;
      while (i < in.size() && in[i] >= 0x30 && in[i] <= 0x3f) ++i;  // parameters
      while (i < in.size() && in[i] >= 0x20 && in[i] <= 0x2f) ++i;  // intermediates
      if (i >= in.size()) {
        return more_may_follow ? incomplete : DecodedKey{"unknown", in.size(), false};
      }
      const char final = in[i];
      if (final < 0x40 || final > 0x7e) return DecodedKey{"unknown", i + 1, false};
      // For ESC "[1;5A" the loops stop at i = 5, so the parameters are "1;5" and the key takes 6
      // bytes.
      return DecodedKey{CsiName(in.substr(2, i - 2), final), i + 1, false};
    }
    if (in[1] == 'O') {
      if (in.size() < 3) {
        return more_may_follow ? incomplete : DecodedKey{"alt+O", 2, false};
      }
      static constexpr std::string_view kSs3 = "ABCDHFPQRS";
      static const char* const kNames[] = {"up",  "down", "right", "left", "home",
                                           "end", "f1",   "f2",    "f3",   "f4"};
      // The position in kSs3 picks the name, so the two tables must keep the same order: 'P' is at
      // 6, which is "f1".
      const size_t k = kSs3.find(in[2]);
      return DecodedKey{k == std::string_view::npos ? "unknown" : kNames[k], 3, false};
    }
    // Two escapes in a row: the first is a key by itself, and the second stays in the input, where
    // it may start a sequence of its own.
    if (in[1] == 0x1b) return DecodedKey{"esc", 1, false};
    // What follows is neither an escape, '[' nor 'O', so this recursion goes one level deep. An
    // incomplete character after the escape keeps the escape waiting with it.
    const DecodedKey rest = DecodeKey(in.substr(1), more_may_follow);
    if (rest.incomplete) return incomplete;
    return DecodedKey{"alt+" + rest.name, rest.size + 1, false};
  }
  if (c < 0x20 || c == 0x7f) return DecodedKey{ControlName(c), 1, false};
  if (c == ' ') return DecodedKey{" ", 1, false};
  const size_t want = SequenceLength(c);
  if (want > in.size() && more_may_follow) return incomplete;
  const base::DecodedRune r = base::DecodeRune(in);
  // A broken sequence becomes U+FFFD and uses up one byte only, so decoding can pick up again at
  // the next byte.
  if (r.invalid()) return DecodedKey{"\xEF\xBF\xBD", 1, false};
  return DecodedKey{std::string(in.substr(0, r.size)), r.size, false};
}

// ---- The live line ------------------------------------------------------------------------

namespace {

// A piece of the live line with its opening style sequence (empty: unstyled).
struct Run {
  std::string text;
  std::string sgr;
};
using Runs = std::vector<Run>;

size_t Width(const Runs& runs) {
  size_t w = 0;
  for (const Run& r : runs) w += base::DisplayWidth(r.text);
  return w;
}

// The runs cut to at most cols display columns, never inside a character.
Runs Cut(const Runs& runs, size_t cols) {
  Runs out;
  size_t used = 0;
  for (const Run& r : runs) {
    std::string_view rest = r.text;
    size_t bytes = 0;
    while (bytes < rest.size()) {
      // At least one byte per turn, so the loop ends whatever size the decoder reports.
      const size_t n = std::max<size_t>(base::DecodeRune(rest.substr(bytes)).size, 1);
      const size_t w = base::DisplayWidth(rest.substr(bytes, n));
      if (used + w > cols) break;
      used += w;
      bytes += n;
    }
    if (bytes > 0) out.push_back(Run{std::string(rest.substr(0, bytes)), r.sgr});
    if (bytes < rest.size()) break;
  }
  return out;
}

std::string Render(const Runs& runs) {
  std::string out;
  for (const Run& r : runs) out += r.sgr.empty() ? r.text : Styled(r.text, r.sgr);
  return out;
}

// Each filled cell is a run of its own because its colour depends on its position; the empty cells
// share one run. The clamp keeps a percent outside 0 to 1 from giving a negative or too long bar.
Runs BarRuns(double percent) {
  const int filled = std::clamp(static_cast<int>(std::lround(percent * kBarWidth)), 0, kBarWidth);
  Runs runs;
  for (int i = 0; i < filled; ++i) runs.push_back(Run{"█", SgrRgb(BarCellColour(i))});
  std::string empty;
  for (int i = filled; i < kBarWidth; ++i) empty += "░";
  if (!empty.empty()) runs.push_back(Run{std::move(empty), SgrRgb(kBarEmpty)});
  return runs;
}

constexpr Rgb kCurrentItem = Hex(0xECDBFF);

}  // namespace

// Dividing by kBarWidth - 1 makes cell 0 exactly kBarFrom and the last cell exactly kBarTo.
Rgb BarCellColour(int cell) {
  return Blend(kBarFrom, kBarTo, double(cell) / double(kBarWidth - 1));
}

std::string ProgressBar(double percent) { return Render(BarRuns(percent)); }

void BarAnimation::SetTarget(double percent) { target_ = std::clamp(percent, 0.0, 1.0); }

// Returns whether more frames are needed. From 0 towards 1 it shows 0.25, then 0.4375, and so on.
// The step that lands on the target returns false as well, though shown_ has just changed, so that
// frame still has to be drawn.
bool BarAnimation::Step() {
  if (shown_ == target_) return false;
  // A quarter of the way each frame; the last bit is a jump, so the animation ends.
  shown_ += (target_ - shown_) * 0.25;
  if (std::abs(target_ - shown_) < 0.002) shown_ = target_;
  return shown_ != target_;
}

// Lays out spinner, info, padding, bar and counter. Only the info part gives way when space is
// short; the padding pushes the bar and counter to the right edge.
std::string ComposeLiveLine(const LiveLine& line) {
  // A negative width would turn into a huge size_t, so it counts as 0.
  const size_t width = static_cast<size_t>(std::max(line.width, 0));
  Runs spin{Run{std::string(line.spinner_frame), Sgr256(kSpinnerColour)}, Run{" ", ""}};
  const Runs bar = BarRuns(line.bar_percent);
  // Both numbers are padded to the digits of total, so the bar does not shift as index grows: 3 of
  // 12 gives "  3/12", as wide as " 12/12".
  const int digits = static_cast<int>(std::to_string(line.total).size());
  const Runs counter{
      Run{fmt::format(" {:>{}}/{:>{}}", line.index, digits, line.total, digits), ""}};
  const size_t fixed = Width(spin) + Width(bar) + Width(counter);

  Runs info{Run{"Checking ", ""}, Run{std::string(line.name), SgrRgb(kCurrentItem)}};
  if (!line.description.empty()) {
    info.push_back(Run{" — " + std::string(line.description), ""});
  }
  // The comparison guards the unsigned subtraction, which would wrap round when the window is
  // narrower than the fixed parts.
  info = Cut(info, width > fixed ? width - fixed : 0);
  const size_t used = fixed + Width(info);

  Runs all = std::move(spin);
  all.insert(all.end(), info.begin(), info.end());
  if (width > used) all.push_back(Run{std::string(width - used, ' '), ""});
  all.insert(all.end(), bar.begin(), bar.end());
  all.insert(all.end(), counter.begin(), counter.end());
  // Matters when even the fixed parts are too wide: the line is then cut from the right, so the
  // counter goes first.
  return Render(Cut(all, width));
}

// Removes only sequences of digits and semicolons that end in 'm'. Others, such as "\x1b[K", stay
// in the text.
std::string StripStyles(std::string_view s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '\x1b' && i + 1 < s.size() && s[i + 1] == '[') {
      size_t j = i + 2;
      while (j < s.size() && (std::isdigit(static_cast<unsigned char>(s[j])) || s[j] == ';')) ++j;
      if (j < s.size() && s[j] == 'm') {
        i = j;
        continue;
      }
    }
    out += s[i];
  }
  return out;
}

// ---- The terminal -------------------------------------------------------------------------

namespace {

constexpr int kEndingSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

// State the signal handlers and the exit handler read. Set up by Open before any handler of
// ours is installed, torn down by the destructor after they are gone.
std::atomic<bool> g_open{false};
// Cleared by exchange, so a handler that interrupts a restore under way does not start a second
// one.
std::atomic<bool> g_needs_restore{false};  // the terminal is in our mode
bool g_has_saved = false;                  // g_saved holds the input's mode to restore
struct termios g_saved;
int g_in_fd = -1;
int g_out_fd = -1;
std::atomic<int> g_wake_write{-1};
// The first ending signal caught since Open, or 0.
std::atomic<int> g_signal{0};
std::atomic<bool> g_resized{false};
// Indexed by signal number, as is g_caught; only the entries of kEndingSignals are filled.
struct sigaction g_previous[NSIG];
bool g_caught[NSIG];
struct sigaction g_previous_winch;

static_assert(std::atomic<int>::is_always_lock_free && std::atomic<bool>::is_always_lock_free,
              "the signal handlers need lock-free atomics");

constexpr std::string_view kHideCursor = "\x1b[?25l";
constexpr std::string_view kClearLine = "\r\x1b[K";
constexpr std::string_view kLeave = "\r\x1b[K\x1b[?25h";  // clear the live line, show the cursor

// Async-signal-safe.
void WriteAll(int fd, std::string_view s) {
  while (!s.empty()) {
    const ssize_t n = ::write(fd, s.data(), s.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return;
    }
    s.remove_prefix(static_cast<size_t>(n));
  }
}

// Async-signal-safe; only the first caller restores.
void RestoreTerminalState() {
  if (!g_needs_restore.exchange(false)) return;
  WriteAll(g_out_fd, kLeave);
  if (g_has_saved) ::tcsetattr(g_in_fd, TCSANOW, &g_saved);
}

void WakeLoop() {
  const int fd = g_wake_write.load();
  if (fd < 0) return;
  const char byte = 0;
  // A full pipe holds wake-ups enough.
  [[maybe_unused]] ssize_t n;
  do {
    n = ::write(fd, &byte, 1);
  } while (n < 0 && errno == EINTR);
}

// The terminal is restored before the signal is passed on, because what follows may end the
// process. Only the first signal is recorded: after SIGINT, a SIGTERM leaves g_signal as it is.
// errno is put back because the interrupted code may be about to read it.
extern "C" void OnEndingSignal(int sig, siginfo_t* info, void* uctx) {
  const int saved_errno = errno;
  RestoreTerminalState();
  int none = 0;
  g_signal.compare_exchange_strong(none, sig);
  WakeLoop();
  // The signal goes on to what would have had it without us: the program's own handler, or the
  // default action (re-raised: delivered when this handler returns, since it is blocked here).
  const struct sigaction& prev = g_previous[sig];
  // The flag tells which of the two handler fields is the valid one, so it has to be checked
  // before either is used.
  if (prev.sa_flags & SA_SIGINFO) {
    if (prev.sa_sigaction != nullptr) prev.sa_sigaction(sig, info, uctx);
  } else if (prev.sa_handler == SIG_DFL) {
    ::sigaction(sig, &prev, nullptr);
    ::raise(sig);
  } else if (prev.sa_handler != SIG_IGN) {
    prev.sa_handler(sig);
  }
  errno = saved_errno;
}

extern "C" void OnWindowChange(int) {
  const int saved_errno = errno;
  g_resized.store(true);
  WakeLoop();
  errno = saved_errno;
}

void RestoreAtExit() { RestoreTerminalState(); }

}  // namespace

base::Result<std::unique_ptr<Terminal>> Terminal::Open(int in_fd, int out_fd) {
  // The handlers work on globals, so a second terminal would overwrite the mode and handlers saved
  // for the first.
  if (g_open.exchange(true)) return base::Error::New("a terminal is open already");
  std::unique_ptr<Terminal> t(new Terminal(in_fd, out_fd));
  int fds[2];
  // Both ends are non-blocking: a handler can't hang on a full pipe, and the loop in Wait that
  // empties it ends when nothing is left.
  if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) {
    g_open.store(false);
    return base::ErrnoError("create wake-up pipe", errno);
  }
  t->wake_read_ = fds[0];
  g_wake_write.store(fds[1]);
  g_signal.store(0);
  g_resized.store(false);
  g_in_fd = in_fd;
  g_out_fd = out_fd;

  struct termios raw;
  // Raw mode is set only when the input is a terminal whose mode could be saved; otherwise there
  // would be nothing to go back to.
  g_has_saved = ::isatty(in_fd) && ::tcgetattr(in_fd, &g_saved) == 0;
  if (g_has_saved) {
    raw = g_saved;
    // Without ICRNL the enter key arrives as 0x0d, which ControlName calls "enter". Without ISIG,
    // ctrl+c arrives as a key and raises no SIGINT. The output flags are left alone, so "\n" is
    // printed as before.
    raw.c_iflag &= ~(IXON | ICRNL | INLCR | IGNCR | BRKINT | ISTRIP | INPCK);
    raw.c_lflag &= ~(ECHO | ICANON | ISIG | IEXTEN);
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
  }

  // The static makes the registration happen once per process, however often Open is called.
  static const bool at_exit_registered = std::atexit(RestoreAtExit) == 0;
  (void)at_exit_registered;

  // The handlers come before the mode changes, so that no signal can leave the mode behind.
  struct sigaction sa = {};
  sigemptyset(&sa.sa_mask);
  sa.sa_sigaction = OnEndingSignal;
  sa.sa_flags = SA_SIGINFO | SA_RESTART;
  for (int sig : kEndingSignals) {
    ::sigaction(sig, nullptr, &g_previous[sig]);
    // A signal ignored by whoever started us (nohup, a script's background job) stays ignored.
    g_caught[sig] =
        !(g_previous[sig].sa_handler == SIG_IGN && (g_previous[sig].sa_flags & SA_SIGINFO) == 0);
    if (g_caught[sig]) ::sigaction(sig, &sa, nullptr);
  }
  struct sigaction winch = {};
  sigemptyset(&winch.sa_mask);
  winch.sa_handler = OnWindowChange;
  winch.sa_flags = SA_RESTART;
  ::sigaction(SIGWINCH, &winch, &g_previous_winch);
  t->restored_ = false;
  // Set before the mode changes, so a signal that comes between the two still restores.
  g_needs_restore.store(true);

  if (g_has_saved) {
    if (::tcsetattr(in_fd, TCSANOW, &raw) != 0) {
      const int e = errno;
      return base::ErrnoError("set the terminal to raw mode", e);  // t's destructor undoes
    }
    t->raw_ = true;
  }
  t->Write(kHideCursor);
  return t;
}

// The order matters: the handlers are put back before the pipe is closed, so ours can't write to a
// closed descriptor, and g_open is cleared last, so that a new Open can't start on state still in
// use.
Terminal::~Terminal() {
  Restore();
  for (int sig : kEndingSignals) {
    if (g_caught[sig]) ::sigaction(sig, &g_previous[sig], nullptr);
  }
  ::sigaction(SIGWINCH, &g_previous_winch, nullptr);
  const int w = g_wake_write.exchange(-1);
  if (w >= 0) ::close(w);
  if (wake_read_ >= 0) ::close(wake_read_);
  g_open.store(false);
}

void Terminal::Restore() {
  if (restored_) return;
  restored_ = true;
  RestoreTerminalState();
}

// The output is asked first; the input helps when output goes to a file or pipe. A width of 0
// counts as unknown.
WindowSize Terminal::Size() const {
  struct winsize ws = {};
  if (::ioctl(out_fd_, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0) return {ws.ws_col, ws.ws_row};
  if (::ioctl(in_fd_, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0) return {ws.ws_col, ws.ws_row};
  return {};
}

void Terminal::Wake() { WakeLoop(); }

TerminalInput Terminal::Wait(std::chrono::milliseconds timeout) {
  TerminalInput result;
  // An escape sequence cut between two reads gets a short while to complete.
  constexpr std::chrono::milliseconds kSequenceWait{30};
  // Bytes left in pending_ are the start of an unfinished key, so the wait is kept short and a
  // lone escape press is not held back for the full timeout.
  if (!pending_.empty()) timeout = std::min(timeout, kSequenceWait);
  const bool reading = raw_ && input_open_ && g_needs_restore.load();
  // poll ignores an entry with descriptor -1, which is how a closed or unused input is left out.
  pollfd fds[2] = {{wake_read_, POLLIN, 0}, {reading ? in_fd_ : -1, POLLIN, 0}};
  const int n = ::poll(fds, 2, static_cast<int>(std::max<int64_t>(timeout.count(), 0)));
  bool got_bytes = false;
  if (n > 0) {
    // The pipe is emptied before the flags are read below. The handlers set their flag first and
    // write afterwards, so an event that comes in between is seen now or wakes the next poll.
    if (fds[0].revents & POLLIN) {
      char buf[64];
      while (::read(wake_read_, buf, sizeof buf) > 0) {
      }
    }
    // Hang-ups and errors are read too: the failing read marks the input closed, where otherwise
    // poll would return at once for ever.
    if (fds[1].revents & (POLLIN | POLLHUP | POLLERR | POLLNVAL)) {
      char buf[256];
      const ssize_t r = ::read(in_fd_, buf, sizeof buf);
      if (r > 0) {
        pending_.append(buf, static_cast<size_t>(r));
        got_bytes = true;
      } else if (r == 0 || (errno != EINTR && errno != EAGAIN)) {
        input_open_ = false;
        result.input_closed = true;
      }
    }
  }
  std::string_view rest = pending_;
  while (!rest.empty()) {
    // More bytes are expected only if this call has read some. An escape read alone stays pending;
    // if the next Wait brings nothing, it comes out as "esc".
    const DecodedKey k = DecodeKey(rest, got_bytes && input_open_);
    if (k.incomplete) break;
    result.keys.push_back(k.name);
    rest.remove_prefix(k.size);
  }
  pending_ = std::string(rest);
  result.resized = g_resized.exchange(false);
  // Unlike the resize flag, the signal is not cleared, so later calls report it again until the
  // next Open.
  result.signal = g_signal.load();
  return result;
}

void Terminal::Write(std::string_view s) { WriteAll(out_fd_, s); }

void Terminal::SetLiveLine(std::string_view line) {
  // Kept so that PrintAbove can draw the line again.
  live_ = std::string(line);
  if (restored_ || !g_needs_restore.load()) return;
  // Cleared first, then drawn: a line as wide as the window leaves the cursor in the last
  // column, where erasing would take the last character with it.
  std::string out(kClearLine);
  out += live_;
  Write(out);
}

// The text takes the place of the live line, which is drawn again below it: "done" above "L" sends
// the clear sequence, "done", a newline and "L". Once the terminal is restored, only the text and
// its newline go out.
void Terminal::PrintAbove(std::string_view text) {
  std::string out;
  const bool live = !restored_ && g_needs_restore.load();
  if (live) out += kClearLine;
  out += text;
  out += '\n';
  if (live) out += live_;
  Write(out);
}

}  // namespace doctor
