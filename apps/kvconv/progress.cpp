/*
 * Keeps one status line redrawn in place at the bottom of a terminal while ordinary output scrolls
 * above it. Write and Progress both take the line away and draw it again from the stored counts.
 * What they send passes through Put, which remembers a stream that failed and refuses later text
 * for it. Progress with 0 done starts a run's clock and error count, and End zeroes the total so
 * that Show draws nothing.
 */
#include "progress.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "model/codepage.h"

namespace kvconv {

namespace {

// "0:42", "11:20", "1:02:05".
std::string Clock(long seconds) {
  char buf[32];
  if (seconds >= 3600)
    std::snprintf(buf, sizeof buf, "%ld:%02ld:%02ld", seconds / 3600, seconds / 60 % 60, seconds % 60);
  else
    std::snprintf(buf, sizeof buf, "%ld:%02ld", seconds / 60, seconds % 60);
  return buf;
}

}  // namespace

TProgressLine::TProgressLine(std::FILE* terminal) : FTerminal(terminal), FActive(::isatty(::fileno(terminal)) == 1) {}

// The time left scales the average so far: 50 of 200 after 60 seconds gives 60 * 150 / 50 = 180,
// shown as 3:00. The product is taken in double, and 0.5 rounds it.
std::string TProgressLine::Text(int done, int total, int errors, long elapsed) {
  std::string text = std::to_string(done) + "/" + std::to_string(total) + " mappe";
  if (errors > 0) text += " · " + std::to_string(errors) + (errors == 1 ? " errore" : " errori");
  text += " · " + Clock(elapsed);
  // The time left, once a map has shown how long maps take.
  if (done > 0 && done < total)
    text += " · ancora circa " + Clock(static_cast<long>(static_cast<double>(elapsed) * (total - done) / done + 0.5));
  return text;
}

size_t TProgressLine::Room(int columns) {
  if (columns <= 0) return std::string::npos;
  return columns == 1 ? 1 : static_cast<size_t>(columns - 1);
}

int TProgressLine::Rows(size_t length, int columns) {
  // The division rounds up: 80 columns on a terminal of 80 take one row, 81 take two.
  if (columns <= 0 || length == 0) return 1;
  return static_cast<int>((length + static_cast<size_t>(columns) - 1) / static_cast<size_t>(columns));
}

int TProgressLine::Columns() const {
  winsize ws{};
  return ::ioctl(::fileno(FTerminal), TIOCGWINSZ, &ws) == 0 ? ws.ws_col : 0;
}

bool TProgressLine::Closed(std::FILE* out) const {
  return std::find(FClosed.begin(), FClosed.end(), out) != FClosed.end();
}

bool TProgressLine::Put(std::FILE* out, const std::string& text) {
  if (Closed(out)) return false;
  if (std::fwrite(text.data(), 1, text.size(), out) == text.size() && std::fflush(out) == 0) return true;
  // Saved first, since push_back may change errno. The stream is listed before the callback runs,
  // so a callback that writes to it gets false instead of recursing.
  const int error = errno;
  FClosed.push_back(out);
  if (FWhenClosed) FWhenClosed(out, error);
  return false;
}

void TProgressLine::Clear() {
  if (!FShown) return;
  FShown = false;
  // A terminal narrowed since the line was drawn has wrapped it over
  // several rows, the cursor on the last: each is erased, from there up.
  std::string erase = "\r\033[K";
  for (int rows = Rows(FShownLength, Columns()); rows > 1; --rows) erase += "\033[A\033[K";
  Put(FTerminal, erase);
}

void TProgressLine::Show() {
  if (!FActive || FTotal <= 0 || FDone >= FTotal) return;
  const long elapsed =
      static_cast<long>(std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - FStart).count());
  std::string text = Text(FDone, FTotal, FErrors, elapsed);
  // Cut to the terminal's width, so that it never wraps onto a second line.
  const size_t room = Room(Columns());
  size_t chars = 0, pos = 0;
  // Counts code points but cuts at a byte position, so no UTF-8 sequence is split.
  while (pos < text.size() && chars < room) {
    kv::NextCodePoint(text, pos);
    ++chars;
  }
  text.resize(pos);
  if (!Put(FTerminal, "\r\033[K" + text)) return;
  FShown = true;
  FShownLength = chars;
}

bool TProgressLine::Write(std::FILE* out, const std::string& line) {
  Clear();
  const bool written = Put(out, line + "\n");
  Show();
  return written;
}

void TProgressLine::Progress(int done, int total) {
  if (done == 0) {
    FStart = std::chrono::steady_clock::now();
    FErrors = 0;
  }
  FDone = done;
  FTotal = total;
  Clear();
  Show();
}

void TProgressLine::End() {
  Clear();
  FTotal = 0;
}

}  // namespace kvconv
