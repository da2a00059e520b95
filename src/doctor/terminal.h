// A small inline terminal layer for the doctor's interactive mode: keys read in raw mode, the
// window size and its changes, one live line redrawn in place under finished lines, colours.
// The pure parts (styles, key decoding, the live line and its widgets) are separate from the
// Terminal so that they can be tested without one.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace doctor {

// ---- Colours and styles -------------------------------------------------------------------

struct Rgb {
  uint8_t r = 0, g = 0, b = 0;
  friend bool operator==(const Rgb&, const Rgb&) = default;
};

// 0xRRGGBB.
constexpr Rgb Hex(uint32_t rgb) { return Rgb{uint8_t(rgb >> 16), uint8_t(rgb >> 8), uint8_t(rgb)}; }

// "#rrggbb".
std::string HexText(Rgb c);

// The colour t of the way from a to b (t is clamped to 0..1), each channel rounded.
Rgb Blend(Rgb a, Rgb b, double t);

// text in a 24-bit foreground colour, a 256-colour palette foreground, or bold; each ends with
// a reset. Empty text stays empty.
std::string Foreground(std::string_view text, Rgb c);
std::string Foreground256(std::string_view text, int palette);
std::string Bold(std::string_view text);

// ---- Keys ---------------------------------------------------------------------------------

struct DecodedKey {
  // "q", "ctrl+c", "esc", "enter", "up", "alt+x", ...; a printable character is its own name.
  std::string name;
  size_t size = 0;  // bytes consumed; 0 only for empty input or an incomplete sequence
  // The input is the start of an escape sequence that more bytes may complete; the caller waits
  // a little for them and decodes again with more_may_follow false.
  bool incomplete = false;
};

// Decodes the first key of input as a terminal in raw mode sends it. An escape sequence (arrow
// keys, function keys: ESC [ ... final, ESC O x) is one key and never "esc"; a lone ESC is "esc"
// once no more bytes follow.
DecodedKey DecodeKey(std::string_view input, bool more_may_follow);

// ---- The live line ------------------------------------------------------------------------

inline constexpr int kBarWidth = 40;
inline constexpr Rgb kBarFrom = Hex(0x1C273A);
inline constexpr Rgb kBarTo = Hex(0x00DB74);
inline constexpr Rgb kBarEmpty = Hex(0x606060);
inline constexpr int kSpinnerColour = 63;
inline constexpr std::string_view kSpinnerFrames[] = {"|", "/", "-", "\\"};
inline constexpr std::chrono::milliseconds kSpinnerInterval{100};

// The colour of filled cell i of the bar: the blend runs across the whole bar, so a bar at 50%
// ends half way between its two colours.
Rgb BarCellColour(int cell);

// The bar at percent (0..1): kBarWidth cells, the filled ones "█" in their blend colour, the
// rest "░" in kBarEmpty. Exactly kBarWidth columns.
std::string ProgressBar(double percent);

// The bar's shown position moving toward its target: each frame covers a part of the distance,
// so that a step of the checklist slides rather than jumps. Pure; the caller ticks it.
class BarAnimation {
 public:
  void SetTarget(double percent);
  // Advances one frame; false once the shown position has reached the target.
  bool Step();
  bool Animating() const { return shown_ != target_; }
  double shown() const { return shown_; }
  double target() const { return target_; }

 private:
  double shown_ = 0;
  double target_ = 0;
};

struct LiveLine {
  int width = 0;     // terminal columns
  size_t index = 0;  // the running check, from 0
  size_t total = 0;  // number of checks
  std::string_view spinner_frame;
  double bar_percent = 0;
  std::string_view name;
  std::string_view description;
};

// The live line: spinner frame and a blank, "Checking " and the name (in its colour), " — " and
// the description when there is one, the gap, the bar and the counter " %*d/%*d". The text part
// is cut so that the whole fits width, and the gap pads it to exactly width columns. When width
// is too small even for the spinner, bar and counter, the line is cut at width too, so that it
// never wraps (a wrapped line could not be redrawn in place).
std::string ComposeLiveLine(const LiveLine& line);

// s with its ESC [ ... m sequences removed.
std::string StripStyles(std::string_view s);

// ---- The terminal -------------------------------------------------------------------------

struct WindowSize {
  int width = 0;
  int height = 0;
};

// What Terminal::Wait saw.
struct TerminalInput {
  std::vector<std::string> keys;  // key names, in order
  bool resized = false;           // the window size changed (SIGWINCH)
  int signal = 0;                 // an ending signal arrived (the terminal is already restored)
  bool input_closed = false;      // the key input reached its end or failed
};

// The process's terminal while the doctor runs interactively. At most one exists at a time.
//
// Open puts the key input (when it is a terminal) in raw mode: no echo, no line editing, and
// ctrl+c arrives as a key instead of SIGINT; output processing is kept, so "\n" starts a new
// line. The previous mode comes back on every way out: Restore or the destructor, a normal exit
// (atexit), and SIGINT, SIGTERM, SIGHUP and SIGQUIT. On such a signal the handler restores the
// terminal and then hands the signal to the disposition that was in place before Open (the
// program's own handler, or the default, by re-raising it), and Wait reports it. A signal that
// was ignored before Open stays ignored.
class Terminal {
 public:
  static base::Result<std::unique_ptr<Terminal>> Open(int in_fd, int out_fd);
  ~Terminal();
  Terminal(const Terminal&) = delete;
  Terminal& operator=(const Terminal&) = delete;

  // The window size (TIOCGWINSZ of the output, else of the input); {0, 0} when unknown.
  WindowSize Size() const;

  // Waits at most timeout for keys, a window change, an ending signal or Wake, and returns what
  // came. Call from one thread only.
  TerminalInput Wait(std::chrono::milliseconds timeout);

  // Makes a Wait in progress (or the next one) return. Thread-safe; callable until destruction.
  void Wake();

  // Replaces the live line (at most the window's width, see ComposeLiveLine).
  void SetLiveLine(std::string_view line);
  // Prints text and a line feed above the live line, which is drawn again under it.
  void PrintAbove(std::string_view text);

  // Clears the live line, shows the cursor, and puts the terminal back in its mode. Idempotent.
  void Restore();

 private:
  Terminal(int in_fd, int out_fd) : in_fd_(in_fd), out_fd_(out_fd) {}
  void Write(std::string_view s);

  int in_fd_;
  int out_fd_;
  bool raw_ = false;  // keys come from in_fd_
  bool restored_ = false;
  bool input_open_ = true;
  int wake_read_ = -1;
  std::string live_;
  std::string pending_;  // bytes of an incomplete key sequence
};

}  // namespace doctor
