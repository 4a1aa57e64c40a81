// The line at the bottom of a terminal that says how far a run is.
#pragma once

#include <chrono>
#include <cstdio>
#include <string>

namespace kvconv {

// Kept on standard error when it is a terminal, and nothing at all when it
// is not: logs and scripts see the output as without it. Whatever else is
// written goes through Write, which takes the line away and puts it back.
class TProgressLine {
 public:
  // Active when the descriptor of `terminal` is a terminal.
  explicit TProgressLine(std::FILE* terminal);
  bool Active() const { return FActive; }

  // Writes a whole line to `out` (the line is taken away first, and shown
  // again after it while a run goes on).
  void Write(std::FILE* out, const std::string& line);
  // `done` maps of `total` are done; a new run begins when `done` is 0.
  void Progress(int done, int total);
  // A map of the run failed.
  void Failed() { ++FErrors; }

  // "12/200 mappe · 1 errore · 0:42 · ancora circa 11:20": what the line
  // says after `elapsed` seconds of a run.
  static std::string Text(int done, int total, int errors, long elapsed);

 private:
  void Clear();
  void Show();
  std::FILE* FTerminal;
  bool FActive = false;
  bool FShown = false;
  int FDone = 0, FTotal = 0, FErrors = 0;
  std::chrono::steady_clock::time_point FStart;
};

}  // namespace kvconv
