// The ncursesw backend: the only file that includes curses.
#include <unistd.h>

#include <clocale>
#include <csignal>
#include <cstdlib>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "kit/curses_terminal.h"
#include "kit/pc_keys.h"
#include "kit/terminal.h"

// Curses comes last: its headers define macros with everyday names.
#define NCURSES_WIDECHAR 1
#include <curses.h>
#include <term.h>
#undef bell  // a terminfo capability macro; Terminal::bell is meant

namespace kit {

KeyCode translate_curses_key(int code, const CursesKeyCodes& codes) {
  if (code >= 0 && code <= 0xFF) return key_for_byte(static_cast<uint8_t>(code));
  if (code == codes.up) return kKeyUp;
  if (code == codes.down) return kKeyDown;
  if (code == codes.left) return kKeyLeft;
  if (code == codes.right) return kKeyRight;
  if (code == codes.home) return kKeyHome;
  if (code == codes.end) return kKeyEnd;
  if (code == codes.page_up) return kKeyPgUp;
  if (code == codes.page_down) return kKeyPgDn;
  if (code == codes.insert) return kKeyIns;
  if (code == codes.remove) return kKeyDel;
  if (code == codes.shift_tab) return kKeyShiftTab;
  if (code == codes.enter) return kKeyEnter;
  if (code == codes.backspace) return kKeyBackspace;
  if (code > codes.f0 && code <= codes.f0 + 10) {
    return static_cast<KeyCode>(kKeyF1 + ((code - codes.f0 - 1) << 8));
  }
  if (auto it = codes.extra.find(code); it != codes.extra.end()) return it->second;
  return 0;
}

namespace {

// PC colour number (blue = 1, red = 4) to the curses colour (red = 1, blue = 4).
constexpr short kCursesColour[8] = {COLOR_BLACK, COLOR_BLUE,    COLOR_GREEN,  COLOR_CYAN,
                                    COLOR_RED,   COLOR_MAGENTA, COLOR_YELLOW, COLOR_WHITE};

// Keys whose codes the terminal database may lack: its capability name, the xterm sequence
// used when it has none, and the PC code.
struct ExtraKey {
  const char* capability;
  const char* sequence;
  KeyCode key;
};
constexpr ExtraKey kExtraKeys[] = {
    {"kHOM5", "\033[1;5H", kKeyCtrlHome}, {"kEND5", "\033[1;5F", kKeyCtrlEnd},
    {"kPRV5", "\033[5;5~", kKeyCtrlPgUp}, {"kNXT5", "\033[6;5~", kKeyCtrlPgDn},
    {"kLFT5", "\033[1;5D", kKeyCtrlLeft}, {"kRIT5", "\033[1;5C", kKeyCtrlRight},
    {"kpSUB", "\033Om", kKeyPadMinus},    {"kpADD", "\033Ok", kKeyPadPlus},
};

SCREEN* g_screen = nullptr;  // the one curses screen, for the signal handler

void restore_and_die(int signal_number) {
  if (g_screen != nullptr) endwin();
  std::signal(signal_number, SIG_DFL);
  std::raise(signal_number);
}

class CursesTerminal : public Terminal {
 public:
  bool open();
  ~CursesTerminal() override { close(); }

  int rows() const override { return rows_; }
  int cols() const override { return cols_; }
  void put(int row, int col, Cell cell) override {
    if (row < 0 || col < 0 || row >= rows_ || col >= cols_) return;
    frame_[static_cast<size_t>(row * cols_ + col)] = cell;
  }
  void set_cursor(int row, int col, int style) override {
    cursor_row_ = row;
    cursor_col_ = col;
    cursor_style_ = style;
  }
  void flush() override;
  TermEvent read_event() override;
  void bell() override { beep(); }
  void close() override;

 private:
  attr_t attributes_for(uint8_t pc_attr, short* pair);
  void resize();
  void show_cursor(int style);

  int rows_ = 0, cols_ = 0;
  std::vector<Cell> frame_;
  std::vector<Cell> shown_;
  bool all_dirty_ = true;
  int cursor_row_ = 0, cursor_col_ = 0, cursor_style_ = 0;
  int shown_style_ = -1;  // the cursor style last given to curses; -1 before the first
  bool colours_ = false;
  bool sixteen_ = false;
  std::map<int, short> pairs_;  // (fg << 4 | bg) -> pair number
  short next_pair_ = 1;
  CursesKeyCodes codes_{};
  FILE* in_ = nullptr;
  FILE* out_ = nullptr;
  struct sigaction old_actions_[3] = {};
};

constexpr int kSignals[3] = {SIGTERM, SIGINT, SIGHUP};

bool CursesTerminal::open() {
  std::setlocale(LC_ALL, "");
  if (std::getenv("TERM") == nullptr || !isatty(STDIN_FILENO) || !isatty(STDOUT_FILENO))
    return false;
  in_ = stdin;
  out_ = stdout;
  g_screen = newterm(nullptr, out_, in_);
  if (g_screen == nullptr) return false;
  set_term(g_screen);
  set_escdelay(25);  // Esc alone arrives at once, not after a second
  cbreak();
  noecho();
  nonl();
  intrflush(stdscr, FALSE);
  keypad(stdscr, TRUE);
  meta(stdscr, TRUE);
  if (has_colors()) {
    start_color();
    colours_ = true;
    sixteen_ = COLORS >= 16;
  }
  codes_ = {KEY_UP, KEY_DOWN, KEY_LEFT, KEY_RIGHT, KEY_HOME,      KEY_END, KEY_PPAGE, KEY_NPAGE,
            KEY_IC, KEY_DC,   KEY_BTAB, KEY_ENTER, KEY_BACKSPACE, KEY_F0,  {}};
  int next_code = KEY_MAX + 1;
  for (const ExtraKey& extra : kExtraKeys) {
    const char* capability = tigetstr(const_cast<char*>(extra.capability));
    const bool known = capability != nullptr && capability != reinterpret_cast<char*>(-1);
    const char* sequence = known ? capability : extra.sequence;
    int code = key_defined(sequence);
    if (code == 0) {
      code = next_code++;
      define_key(sequence, code);
    }
    if (code > 0) codes_.extra[code] = extra.key;
  }
  // Home and End as other terminals send them (tmux, rxvt, the linux console).
  const std::pair<const char*, int> kAliases[] = {
      {"\033[1~", KEY_HOME}, {"\033[7~", KEY_HOME}, {"\033[H", KEY_HOME}, {"\033OH", KEY_HOME},
      {"\033[4~", KEY_END},  {"\033[8~", KEY_END},  {"\033[F", KEY_END},  {"\033OF", KEY_END},
  };
  for (const auto& [sequence, code] : kAliases) {
    if (key_defined(sequence) == 0) define_key(sequence, code);
  }
  struct sigaction action = {};
  action.sa_handler = restore_and_die;
  sigemptyset(&action.sa_mask);
  for (int i = 0; i < 3; ++i) sigaction(kSignals[i], &action, &old_actions_[i]);
  resize();
  return true;
}

void CursesTerminal::close() {
  if (g_screen == nullptr) return;
  curs_set(1);
  endwin();
  delscreen(g_screen);
  g_screen = nullptr;
  for (int i = 0; i < 3; ++i) sigaction(kSignals[i], &old_actions_[i], nullptr);
}

void CursesTerminal::resize() {
  rows_ = LINES;
  cols_ = COLS;
  frame_.assign(static_cast<size_t>(rows_ * cols_), Cell{});
  shown_.assign(static_cast<size_t>(rows_ * cols_), Cell{});
  all_dirty_ = true;
}

attr_t CursesTerminal::attributes_for(uint8_t pc_attr, short* pair) {
  const int fg = pc_attr & 0x0F;
  const int bg = (pc_attr >> 4) & 0x0F;
  attr_t attrs = A_NORMAL;
  *pair = 0;
  if (!colours_) {
    if (bg != 0) attrs |= A_REVERSE;
    if (fg & 0x08) attrs |= A_BOLD;
    return attrs;
  }
  short curses_fg = kCursesColour[fg & 7];
  short curses_bg = kCursesColour[bg & 7];
  if (fg & 0x08) {
    // Bright foregrounds: the bright colour where the terminal has 16, else bold.
    if (sixteen_) {
      curses_fg = static_cast<short>(curses_fg + 8);
    } else {
      attrs |= A_BOLD;
    }
  }
  if ((bg & 0x08) && sixteen_) curses_bg = static_cast<short>(curses_bg + 8);
  const int key = curses_fg << 8 | curses_bg;
  auto it = pairs_.find(key);
  if (it == pairs_.end()) {
    if (next_pair_ >= COLOR_PAIRS) return attrs;  // out of pairs: default colours
    init_pair(next_pair_, curses_fg, curses_bg);
    it = pairs_.emplace(key, next_pair_++).first;
  }
  *pair = it->second;
  return attrs;
}

void CursesTerminal::flush() {
  if (all_dirty_) clearok(stdscr, TRUE);
  for (int row = 0; row < rows_; ++row) {
    for (int col = 0; col < cols_; ++col) {
      const size_t at = static_cast<size_t>(row * cols_ + col);
      const Cell& cell = frame_[at];
      if (!all_dirty_ && cell == shown_[at]) continue;
      if (cell.ch == 0) continue;  // right half of a wide character
      short pair = 0;
      const attr_t attrs = attributes_for(cell.attr, &pair);
      wchar_t text[2] = {static_cast<wchar_t>(cell.ch < 0x20 ? U' ' : cell.ch), L'\0'};
      cchar_t out;
      setcchar(&out, text, attrs, pair, nullptr);
      mvwadd_wch(stdscr, row, col, &out);
    }
  }
  shown_ = frame_;
  all_dirty_ = false;
  if (cursor_style_ > 0 && cursor_row_ >= 0 && cursor_row_ < rows_ && cursor_col_ >= 0 &&
      cursor_col_ < cols_) {
    show_cursor(cursor_style_ > 2 ? 2 : cursor_style_);
    wmove(stdscr, cursor_row_, cursor_col_);
  } else {
    show_cursor(0);
  }
  wrefresh(stdscr);
}

void CursesTerminal::show_cursor(int style) {
  if (style == shown_style_) return;
  shown_style_ = style;
  if (style == 0) {
    curs_set(0);
    return;
  }
  // The block cursor goes through the normal one: in screen and tmux the "very visible" sequence
  // only changes the cursor's look and leaves a hidden cursor hidden. A terminal without one of
  // the two modes (curs_set gives ERR) keeps the other.
  const bool normal = curs_set(1) != ERR;
  if (style == 2 || !normal) curs_set(2);
}

TermEvent CursesTerminal::read_event() {
  for (;;) {
    const int code = wgetch(stdscr);
    if (code == ERR) continue;  // interrupted by a signal
    if (code == KEY_RESIZE) {
      resize();
      return {TermEvent::Kind::kResize, 0};
    }
    if (code == 0x1B) {
      // Esc followed at once by a letter is Alt with that letter.
      wtimeout(stdscr, 0);
      const int next = wgetch(stdscr);
      if (next == '[' || next == 'O') {
        // The rest of a sequence the terminal database does not know: dropped whole, so that it
        // neither leaves a form as Esc nor types its characters.
        wtimeout(stdscr, 25);
        int byte;
        do {
          byte = wgetch(stdscr);
        } while (byte != ERR && !(byte >= 0x40 && byte <= 0x7E && byte != '[' && byte != 'O'));
        wtimeout(stdscr, -1);
        continue;
      }
      wtimeout(stdscr, -1);
      if (next != ERR) {
        if (const KeyCode alt = next <= 0x7F ? alt_key_for(static_cast<char>(next)) : 0; alt != 0) {
          return {TermEvent::Kind::kKey, alt};
        }
        ungetch(next);
      }
      return {TermEvent::Kind::kKey, kKeyEsc};
    }
    const KeyCode key = translate_curses_key(code, codes_);
    if (key != 0) return {TermEvent::Kind::kKey, key};
  }
}

}  // namespace

std::string curses_terminal_problem() {
  if (!isatty(STDIN_FILENO)) return "standard input is not a terminal";
  if (!isatty(STDOUT_FILENO)) return "standard output is not a terminal";
  const char* name = std::getenv("TERM");
  if (name == nullptr || *name == '\0') return "TERM is not set";
  const std::string term = name;
  // A terminal description of its own, given back at once: curses is set up later by newterm.
  TERMINAL* const before = cur_term;
  int found = 0;
  if (setupterm(name, STDOUT_FILENO, &found) != OK) {
    set_curterm(before);
    return "TERM=" + term + " is no terminal this system knows";
  }
  char* const cup = tigetstr(const_cast<char*>("cup"));
  const bool places_cursor = cup != nullptr && cup != reinterpret_cast<char*>(-1);
  del_curterm(set_curterm(before));
  if (!places_cursor) return "needs a terminal that can place the cursor (TERM=" + term + ")";
  return {};
}

std::unique_ptr<Terminal> make_curses_terminal() {
  auto terminal = std::make_unique<CursesTerminal>();
  if (!terminal->open()) return nullptr;
  return terminal;
}

}  // namespace kit
