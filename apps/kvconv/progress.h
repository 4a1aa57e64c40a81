// The line at the bottom of a terminal that says how far a run is.
#pragma once

#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

namespace kvconv {

// Kept on standard error when it is a terminal, and nothing at all when it
// is not: logs and scripts see the output as without it. Whatever else is
// written goes through Write, which takes the line away and puts it back.
// A stream whose write fails (a pipe whose reader is gone, a terminal hung
// up) is closed for it: nothing more is written there, and it is told once.
class TProgressLine {
 public:
  // Active when the descriptor of `terminal` is a terminal.
  explicit TProgressLine(std::FILE* terminal);
  bool Active() const { return FActive; }

  // Called once for each stream found closed, with the system's error.
  void WhenClosed(std::function<void(std::FILE*, int)> closed) { FWhenClosed = std::move(closed); }
  bool Closed(std::FILE* out) const;

  // Writes a whole line to `out` (the line is taken away first, and shown
  // again after it while a run goes on); false when `out` is closed.
  bool Write(std::FILE* out, const std::string& line);
  // `done` maps of `total` are done; a new run begins when `done` is 0.
  void Progress(int done, int total);
  // A map of the run failed.
  void Failed() { ++FErrors; }
  // The runs are over, however they ended: the line is taken away, and is
  // not shown again before a new run begins.
  void End();

  // "12/200 mappe · 1 errore · 0:42 · ancora circa 11:20": what the line
  // says after `elapsed` seconds of a run.
  static std::string Text(int done, int total, int errors, long elapsed);
  // The columns the line may take on a terminal `columns` wide (0: not
  // known, no limit): all but the last, so that the cursor never waits at
  // the edge, and the one column of a terminal that narrow.
  static size_t Room(int columns);
  // The rows a line of `length` columns takes on a terminal `columns` wide,
  // wrapped there (as a terminal narrowed after it was drawn wraps it).
  static int Rows(size_t length, int columns);

 private:
  void Clear();
  void Show();
  // Writes `text` to `out` unless it is closed; false when it is, or is
  // found closed now.
  bool Put(std::FILE* out, const std::string& text);
  int Columns() const;
  std::FILE* FTerminal;
  bool FActive = false;
  bool FShown = false;
  size_t FShownLength = 0;  // the columns of the line drawn
  std::vector<std::FILE*> FClosed;
  std::function<void(std::FILE*, int)> FWhenClosed;
  int FDone = 0, FTotal = 0, FErrors = 0;
  std::chrono::steady_clock::time_point FStart;
};

}  // namespace kvconv
