/*
 * Keeps one status line at the bottom of a terminal and redraws it in place. Progress stores the
 * counts, Show turns them into words through Text and prints them, and Clear wipes the line. Write
 * puts other output between a Clear and a Show, so the two do not share a row.
 */
#include "progress.h"

#include <sys/ioctl.h>
#include <unistd.h>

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

// With 12 of 200 done after 42 seconds, the time left is 42 * 188 / 12 = 658 seconds, shown as
// 10:58.
std::string TProgressLine::Text(int done, int total, int errors, long elapsed) {
  std::string text = std::to_string(done) + "/" + std::to_string(total) + " mappe";
  if (errors > 0) text += " · " + std::to_string(errors) + (errors == 1 ? " errore" : " errori");
  text += " · " + Clock(elapsed);
  // The time left, once a map has shown how long maps take.
  if (done > 0 && done < total)
    text += " · ancora circa " + Clock(static_cast<long>(static_cast<double>(elapsed) * (total - done) / done + 0.5));
  return text;
}

void TProgressLine::Clear() {
  // FShown is set by Show alone, so an inactive line sends no escape codes.
  if (!FShown) return;
  std::fputs("\r\033[K", FTerminal);
  std::fflush(FTerminal);
  FShown = false;
}

void TProgressLine::Show() {
  // A finished run draws nothing, so its last Progress call just clears the line.
  if (!FActive || FTotal <= 0 || FDone >= FTotal) return;
  const long elapsed =
      static_cast<long>(std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - FStart).count());
  std::string text = Text(FDone, FTotal, FErrors, elapsed);
  // Cut to the terminal's width, so that it never wraps onto a second line.
  winsize ws{};
  if (::ioctl(::fileno(FTerminal), TIOCGWINSZ, &ws) == 0 && ws.ws_col > 1) {
    size_t chars = 0, pos = 0;
    // Leaves the last column free: 80 columns take 79 code points. pos moves by whole code points,
    // so the cut splits no UTF-8 sequence.
    while (pos < text.size() && chars + 1 < ws.ws_col) {
      kv::NextCodePoint(text, pos);
      ++chars;
    }
    text.resize(pos);
  }
  std::fputs(("\r\033[K" + text).c_str(), FTerminal);
  std::fflush(FTerminal);
  FShown = true;
}

void TProgressLine::Write(std::FILE* out, const std::string& line) {
  Clear();
  std::fwrite(line.data(), 1, line.size(), out);
  std::fputc('\n', out);
  std::fflush(out);
  Show();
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

}  // namespace kvconv
