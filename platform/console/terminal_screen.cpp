// The terminal through ncursesw. Colours follow the console attribute; a terminal with 16 colours
// and enough pairs gets the bright variants, others show a bright foreground as bold.
#include <curses.h>
#include <unistd.h>

#include <clocale>
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/console/screen.h"
#include "platform/win/win_error.h"

namespace plat {

namespace {

// Console colour bits (1 blue, 2 green, 4 red) to the curses colour numbers.
constexpr short kCursesColour[8] = {COLOR_BLACK, COLOR_BLUE,    COLOR_GREEN,  COLOR_CYAN,
                                    COLOR_RED,   COLOR_MAGENTA, COLOR_YELLOW, COLOR_WHITE};
// The same for the ANSI sequences written at the end.
constexpr int kAnsiColour[8] = {0, 4, 2, 6, 1, 5, 3, 7};

// Drives one curses screen from a successful open until close. Outside that time open_ is false
// and drawing, input and beeping do nothing, while setCursor still remembers the position. present
// keeps a copy of the grid, because close has to write it again once curses is gone.
class TerminalScreen final : public ConsoleScreen {
 public:
  // Leaves the two bottom rows out of the final output. Does nothing when close has already run or
  // open failed.
  ~TerminalScreen() override { close(height_ - 2); }

  u32 open() {
    if (!::isatty(STDOUT_FILENO) || !::isatty(STDIN_FILENO)) return kErrInvalidHandle;
    // Wide characters need a UTF-8 character type.
    const char* ctype = std::setlocale(LC_CTYPE, nullptr);
    // A UTF-8 locale the program has already set is kept; next comes the one from the environment,
    // and C.UTF-8 is the last resort.
    if (!ctype || (!std::strstr(ctype, "UTF-8") && !std::strstr(ctype, "utf8"))) {
      if (!std::setlocale(LC_CTYPE, "") ||
          (!std::strstr(std::setlocale(LC_CTYPE, nullptr), "UTF-8") &&
           !std::strstr(std::setlocale(LC_CTYPE, nullptr), "utf8"))) {
        std::setlocale(LC_CTYPE, "C.UTF-8");
      }
    }
    // newterm returns null for a terminal it cannot drive, where initscr would end the program.
    screen_ = ::newterm(nullptr, stdout, stdin);
    if (!screen_) return kErrInvalidHandle;
    ::set_term(screen_);
    ::cbreak();
    ::noecho();
    ::nonl();
    ::keypad(stdscr, TRUE);
    ::set_escdelay(25);
    if (::has_colors()) {
      ::start_color();
      // Pair 0 is reserved for the default colours, so the 16 x 16 combinations take the numbers 1
      // to 256 and need more than 256 pairs. wide_ must be set before the loop, as colour reads
      // it.
      wide_ = COLORS >= 16 && COLOR_PAIRS > 256;
      const int count = wide_ ? 16 : 8;
      for (int bg = 0; bg < count; ++bg) {
        for (int fg = 0; fg < count; ++fg) {
          ::init_pair(static_cast<short>(bg * count + fg + 1), colour(fg), colour(bg));
        }
      }
    }
    // The size is taken once; present clips every later grid to it.
    width_ = COLS;
    height_ = LINES;
    open_ = true;
    return 0;
  }

  int width() const override { return width_; }
  int height() const override { return height_; }

  void present(const CellGrid& grid) override {
    if (!open_) return;
    last_ = grid;
    for (int y = 0; y < grid.height() && y < height_; ++y) {
      for (int x = 0; x < grid.width() && x < width_; ++x) {
        const Cell& c = grid.at(x, y);
        wchar_t w[2] = {static_cast<wchar_t>(c.ch), 0};
        cchar_t cc;
        setcchar(&cc, w, attributes(c.attr), pair(c.attr), nullptr);
        mvwadd_wch(stdscr, y, x, &cc);
      }
    }
    // Adding the cells has moved the curses cursor, so it goes back to the remembered position
    // before the refresh.
    wmove(stdscr, cursorY_, cursorX_);
    wrefresh(stdscr);
  }

  void setCursor(int x, int y) override {
    cursorX_ = x;
    cursorY_ = y;
    if (!open_) return;
    wmove(stdscr, y, x);
    wrefresh(stdscr);
  }

  void beep() override {
    if (open_) ::beep();
  }

  bool readKey(u16& key, int timeoutMs) override {
    if (!open_) return false;
    // With a negative value curses waits without limit; with 0 it returns at once.
    wtimeout(stdscr, timeoutMs < 0 ? -1 : timeoutMs);
    wint_t ch = 0;
    const int kind = wget_wch(stdscr, &ch);
    if (kind == ERR) return false;
    if (kind == KEY_CODE_YES) {
      switch (ch) {
        case KEY_F(1):
          key = kKeyF1;
          return true;
        case KEY_F(2):
          key = kKeyF2;
          return true;
        case KEY_PPAGE:
          key = kKeyPageUp;
          return true;
        case KEY_NPAGE:
          key = kKeyPageDown;
          return true;
        case KEY_END:
          key = kKeyEnd;
          return true;
        case KEY_HOME:
          key = kKeyHome;
          return true;
        case KEY_LEFT:
          key = kKeyLeft;
          return true;
        case KEY_UP:
          key = kKeyUp;
          return true;
        case KEY_RIGHT:
          key = kKeyRight;
          return true;
        case KEY_DOWN:
          key = kKeyDown;
          return true;
        case KEY_DC:
          key = kKeyDelete;
          return true;
        case KEY_ENTER:
          key = kKeyEnter;
          return true;
        case KEY_BACKSPACE:
          key = kKeyBackspace;
          return true;
        default:
          return false;  // a key the console has no code for
      }
    }
    // nonl in open keeps curses from turning the Enter key's carriage return into a newline;
    // either one is accepted here.
    if (ch == '\n' || ch == '\r') {
      key = kKeyEnter;
    } else if (ch == 127) {
      key = kKeyBackspace;
    } else {
      // Escape arrives here as 27 and Ctrl-H as 8, which already are the console's codes.
      key = static_cast<u16>(ch);
    }
    return true;
  }

  void flushInput() override {
    if (open_) ::flushinp();
  }

  // The terminal may have shown the grid on its alternate screen, which ending curses takes
  // away: the grid is written again on the normal screen, up to the row above cursorRow.
  void close(int cursorRow) override {
    if (!open_) return;
    // Cleared first, so that a second close, such as the destructor's, does not end curses again.
    open_ = false;
    ::endwin();
    ::delscreen(screen_);
    screen_ = nullptr;
    std::string out = "\x1b[H\x1b[2J";
    for (int y = 0; y < last_.height() && y < cursorRow; ++y) {
      // -1 equals no attribute, so each row starts with its own colour sequence; it needs one
      // because the row before ended with a reset.
      int attr = -1;
      for (int x = 0; x < last_.width(); ++x) {
        const Cell& c = last_.at(x, y);
        if (c.attr != attr) {
          attr = c.attr;
          // Attribute 0x1F gives 0;37;44;1: foreground 30 + 7, background 40 + 4, and bold for bit
          // 3. The bright bit of the background is dropped.
          out += "\x1b[0;" + std::to_string(30 + kAnsiColour[attr & 7]) + ";" +
                 std::to_string(40 + kAnsiColour[(attr >> 4) & 7]) + ((attr & 8) ? ";1" : "") + "m";
        }
        out += toUtf8(std::u32string(1, c.ch));
      }
      out += "\x1b[0m\r\n";
    }
    std::fwrite(out.data(), 1, out.size(), stdout);
    std::fflush(stdout);
  }

 private:
  // Blue, 1, becomes curses colour 4; bright blue, 9, becomes 12 when wide_ is set and 4
  // otherwise.
  short colour(int c) const {
    return static_cast<short>(kCursesColour[c & 7] + ((c & 8) && wide_ ? 8 : 0));
  }
  // Must number the pairs as the loop in open does. Attribute 0x1F is pair 1 * 16 + 15 + 1 = 32
  // with 16 colours, and 1 * 8 + 7 + 1 = 16 with 8, where the brightness comes from attributes
  // instead.
  short pair(u8 attr) const {
    if (!::has_colors()) return 0;
    const int count = wide_ ? 16 : 8;
    const int fg = wide_ ? (attr & 15) : (attr & 7);
    const int bg = wide_ ? (attr >> 4) : ((attr >> 4) & 7);
    return static_cast<short>(bg * count + fg + 1);
  }
  attr_t attributes(u8 attr) const { return (!wide_ && (attr & 8)) ? A_BOLD : A_NORMAL; }

  SCREEN* screen_ = nullptr;
  bool open_ = false;
  bool wide_ = false;
  int width_ = 0, height_ = 0;
  int cursorX_ = 0, cursorY_ = 0;
  CellGrid last_;
};

}  // namespace

u32 openTerminalScreen(std::unique_ptr<ConsoleScreen>& out) {
  auto s = std::make_unique<TerminalScreen>();
  // On failure out keeps what it had, and the discarded screen's destructor does nothing because
  // open_ was never set.
  if (u32 r = s->open()) return r;
  out = std::move(s);
  return 0;
}

}  // namespace plat
