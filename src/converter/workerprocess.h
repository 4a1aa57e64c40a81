// The worker processes of the batch driver (the program kvconv-worker): each
// converts the maps it is handed one at a time, on one thread, in a process
// of its own, so that a map that crashes it (in the converter or in a
// library) fails alone, and text is measured by as many processes as there
// are workers rather than under one process-wide lock. The messages are in
// workerprotocol.h.
#pragma once

#include <sys/types.h>

#include <functional>
#include <optional>
#include <string>
#include <thread>

#include "base/result.h"
#include "converter/pipeline.h"
#include "converter/workerprotocol.h"

namespace kv::converter {

// What a worker program may lend its conversions (the tests' worker lends a
// renderer that fails as a map's name asks).
struct TWorkerHooks {
  // Draws the maps' pictures in place of the canvas.
  TMapRenderer* Renderer = nullptr;
  // Called as the worker starts, once it ends with its parent, with the
  // descriptors it was given.
  std::function<void()> Started;
  // Called with each request before its map is converted (the first
  // before the worker is confined to the place it writes into).
  std::function<void(const workerprotocol::TMapRequest&)> BeforeMap;
  // The confinement (see workerconfine.h): the tests' worker leaves one
  // out to see what the other refuses alone.
  bool SystemCallFilter = true;
  bool Landlock = true;
};

// The worker program's main. Run by the driver as
//   kvconv-worker --serve PARENT-PID
// with the socket as standard input: it ends with its parent, reads the
// settings, then converts map after map with its own rich-text editor,
// renderer and picture sandbox, kept from map to map, answering each with
// its report, until the driver closes the socket.
int WorkerMain(int argc, char** argv, const TWorkerHooks& hooks = {});

// One worker process of the driver, used by one thread at a time. The
// process ends when the thread that started it ends (PR_SET_PDEATHSIG goes
// with the thread): a driver starts its workers on the thread that drives
// its runs, and stops what another thread started (Disown).
class TWorkerProcess {
 public:
  // A map may take `cpuSecondsPerMap` of CPU in the process and its
  // children (its picture helper) together, none when 0.
  TWorkerProcess(std::string program, workerprotocol::TWorkerSettings settings, double cpuSecondsPerMap = 0);
  // Closes the socket and waits for the process, which then ends.
  ~TWorkerProcess();
  TWorkerProcess(const TWorkerProcess&) = delete;
  TWorkerProcess& operator=(const TWorkerProcess&) = delete;

  // The installed worker program, found as the picture helper is.
  static std::string DefaultProgram();

  bool Running() const { return FPid > 0; }
  // The process's ID while one runs, else -1.
  pid_t Pid() const { return FPid; }
  // Starts a process (on the calling thread), ending the one that ran; a
  // failure says why it could not start.
  TResult<> Start();
  // Stops the process when another thread than the calling one started it.
  void Disown();
  // Before maps that write into `place` (see WritablePlace): ends a process
  // confined to another place, so that the fresh one is started by the
  // calling thread rather than by the first map.
  void PrepareFor(const std::string& place);
  // Closes the socket, which ends a process waiting for a map: the
  // destructor then waits for it.
  void Close();

  // A descriptor that becomes readable when the driver stops at once (an
  // eventfd of its own): a map in progress then ends with its process,
  // which is killed.
  void SetStop(int fd) { FStop = fd; }

  // Converts the map in the process, starting one when none runs. A process
  // that ends (or breaks the protocol) during the map fails it with how it
  // ended ("la conversione si è interrotta: segnale 11 (SIGSEGV)", "... si è
  // interrotta: memoria esaurita: limite di 8192 MB"), after the scratch
  // folders it left in the package's folder are swept; when that process
  // had converted maps before, the map is converted once more in a fresh
  // process, whose verdict stands. A map over its CPU time, or one a stop
  // cuts short, ends its process and fails at once ("... si è interrotta:
  // oltre il limite di 600 s di calcolo").
  TConversionReport ConvertMap(const workerprotocol::TMapRequest& request);

  // Why a map failed that a stop cut short.
  static constexpr const char* StoppedText = "la conversione è stata fermata prima della fine";

 private:
  enum class TExchange { Done, Ended, OverBound, Stopped };
  enum class TWait { Reply, OverCpu, Stopped };
  TExchange Exchange(const std::string& request, TConversionReport& report, std::string& why);
  // Waits until the reply begins (or the process ends), watching the map's
  // CPU time (counted from `cpuAtStart`) and the stop.
  TWait AwaitReply(double cpuAtStart) const;
  // Waits for the process's end (after closing its socket); how it ended,
  // as waitpid says, or -1.
  int Reap();
  // How the process ended, as the map's reason says it.
  std::string EndText(int status) const;
  void Kill();

  const std::string FProgram;
  workerprotocol::TWorkerSettings FSettings;
  const double FCpuSecondsPerMap;
  int FStop = -1;
  pid_t FPid = -1;
  int FSocket = -1;
  int FMaps = 0;  // converted by the process running
  // Where the running process may write: its first map's place.
  std::optional<std::string> FPlace;
  std::thread::id FStartedBy;
};

}  // namespace kv::converter
