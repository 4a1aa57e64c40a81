#include "converter/workerprocess.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <clocale>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>

#include "base/files.h"
#include "base/sanitizer.h"
#include "base/sysutil.h"
#include "converter/batch.h"
#include "converter/fsutil.h"
#include "converter/workerconfine.h"
#include "images/sandbox.h"
#include "model/codepage.h"
#include "richtext/editor.h"

extern char** environ;

namespace kv::converter {

namespace proto = workerprotocol;

// --- the worker's side ----------------------------------------------------------

namespace {

int WorkerFailed(const std::string& why) {
  std::fprintf(stderr, "kvconv-worker: %s\n", EscapedText(why).c_str());
  return 2;
}

// A fatal signal after an allocation failed is the memory's end, not the
// map's fault (a library that aborts when it cannot allocate, a stack that
// cannot grow): the worker ends as one whose memory ran out. Otherwise the
// handler is gone (SA_RESETHAND) and the signal takes its course.
extern "C" void OnFatalSignal(int) {
  if (AllocationFailed()) ::_exit(proto::ExitMemoryExhausted);
}

// Bounds the worker's address space (a lower bound it was started with
// stays), and leaves no core file behind in the driver's folder.
void BoundMemory(uint64_t bytes) {
  LowerLimit(RLIMIT_CORE, 0);
#ifndef KV_SANITIZER_MEMORY  // the sanitizers' shadow memory would be refused
  if (bytes == 0) return;
  if (!LowerLimit(RLIMIT_AS, bytes)) std::fprintf(stderr, "kvconv-worker: setrlimit: %s\n", std::strerror(errno));
  // The handler runs on a stack of its own: the one that could not grow is
  // full.
  static char altStack[64 << 10];
  const stack_t alt{altStack, 0, sizeof altStack};
  ::sigaltstack(&alt, nullptr);
  struct sigaction a {};
  a.sa_handler = OnFatalSignal;
  a.sa_flags = SA_ONSTACK | SA_RESETHAND | SA_NODEFER;
  for (int sig : {SIGSEGV, SIGBUS, SIGABRT, SIGILL, SIGFPE, SIGTRAP}) ::sigaction(sig, &a, nullptr);
#else
  (void)bytes;
  (void)OnFatalSignal;
#endif
}

}  // namespace

int WorkerMain(int argc, char** argv, const TWorkerHooks& hooks) {
  if (argc != 3 || std::strcmp(argv[1], "--serve") != 0) {
    std::fprintf(stderr, "kvconv-worker: converte le mappe per kvconv, che lo avvia\n");
    return 2;
  }
  const long parent = std::strtol(argv[2], nullptr, 10);
  if (!EndWithParent(parent)) return 1;
  // A standard error whose reader is gone fails a write, as in the driver.
  std::signal(SIGPIPE, SIG_IGN);
  if (hooks.Started) hooks.Started();
  KeepOnlySocketAndStandardError();

  proto::TMessageSource in(0);
  proto::TWorkerSettings settings;
  std::string why;
  if (const proto::TRead got = proto::ReadSettings(in, settings, why); got != proto::TRead::Done)
    return got == proto::TRead::Ended ? 0 : WorkerFailed(why);
  BoundMemory(settings.MemoryBytes);
  // The driver's language, and its numbers.
  std::setlocale(LC_ALL, settings.Locale.c_str());
  TConvertOptions options;
  if (!settings.CodePage.empty()) {
    options.CodePage = TCodePage::Find(settings.CodePage);
    if (!options.CodePage) return WorkerFailed("code page sconosciuta: " + settings.CodePage);
  }
  options.Separators = settings.Separators;
  options.Verify = settings.Verify;
  rv::TRVEditor editor(options.CodePage);
  TCanvasMapRenderer canvas;
  const std::shared_ptr<images::TPictureSandbox> sandbox = images::TPictureSandbox::Create(
      {}, settings.PictureHelper.empty() ? images::TPictureSandbox::DefaultHelperPath() : settings.PictureHelper);
  options.RichEdit = &editor;
  options.Renderer = hooks.Renderer ? hooks.Renderer : &canvas;
  options.Sandbox = sandbox.get();
  if (hooks.SystemCallFilter && !InstallWorkerFilter(pid_t(parent)))
    std::fprintf(stderr, "kvconv-worker: filtro delle chiamate di sistema non disponibile\n");
  // The folders swept in the run in progress.
  std::unique_ptr<TScratchSweeps> sweeps;
  uint64_t run = 0;
  bool confined = !hooks.Landlock;
  for (;;) {
    proto::TMapRequest request;
    const proto::TRead got = proto::ReadRequest(in, request, why);
    if (got == proto::TRead::Ended) break;
    if (got == proto::TRead::Refused) return WorkerFailed(why);
    if (request.SweepOncePerRun && (!sweeps || run != request.Run)) {
      sweeps = std::make_unique<TScratchSweeps>();
      run = request.Run;
    }
    options.Sweeps = request.SweepOncePerRun ? sweeps.get() : nullptr;
    options.PackageRoot = request.PackageRoot;
    if (hooks.BeforeMap) hooks.BeforeMap(request);
    // The first map's place is the worker's for good: the driver hands a
    // map that writes elsewhere to a fresh worker.
    if (!confined) confined = ConfineWithLandlock(WritablePlace(request), sandbox->HelperPath());
    const TConversionReport report =
        TBatchDriver::ConvertOrKeep(request.Source, request.Package, options, request.Update);
    // A map that saw an allocation fail is not trusted to be whole (its
    // package was not put in place), and the worker, its memory spent, ends.
    if (TakeAllocationFailure()) ::_exit(proto::ExitMemoryExhausted);
    const std::string reply = proto::EncodeReport(report);
    if (!SendFully(0, reply.data(), reply.size())) break;
  }
  return 0;
}

// --- the driver's side ----------------------------------------------------------

std::string TWorkerProcess::DefaultProgram() {
#ifndef KV_WORKER_INSTALLED
#define KV_WORKER_INSTALLED nullptr
#endif
#ifndef KV_WORKER_BUILT
#define KV_WORKER_BUILT nullptr
#endif
  return HelperProgramPath("kvconv-worker", KV_WORKER_INSTALLED, KV_WORKER_BUILT);
}

TWorkerProcess::TWorkerProcess(std::string program, proto::TWorkerSettings settings, double cpuSecondsPerMap)
    : FProgram(std::move(program)), FSettings(std::move(settings)), FCpuSecondsPerMap(cpuSecondsPerMap) {}

TWorkerProcess::~TWorkerProcess() {
  Close();
  if (FPid > 0) Reap();
}

void TWorkerProcess::Close() {
  if (FSocket >= 0) ::close(FSocket);
  FSocket = -1;
}

void TWorkerProcess::Kill() {
  if (FPid > 0) ::kill(FPid, SIGKILL);
  Reap();
}

int TWorkerProcess::Reap() {
  Close();
  // A worker whose socket is closed ends (one that ended closed it): one
  // that has not ended after a while is killed rather than waited for.
  if (const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, FPid, 0)); pidfd >= 0) {
    pollfd ended{pidfd, POLLIN, 0};
    while (::poll(&ended, 1, 5000) < 0 && errno == EINTR) {
    }
    if (!(ended.revents & POLLIN)) ::kill(FPid, SIGKILL);
    ::close(pidfd);
  }
  int status = 0;
  pid_t r;
  while ((r = ::waitpid(FPid, &status, 0)) < 0 && errno == EINTR) {
  }
  FPid = -1;
  FMaps = 0;
  return r > 0 ? status : -1;
}

std::string TWorkerProcess::EndText(int status) const {
  if (status < 0) return "il programma di conversione è terminato";
  if (WIFEXITED(status) && WEXITSTATUS(status) == proto::ExitMemoryExhausted && FSettings.MemoryBytes > 0)
    return std::string(OutOfMemoryText) + ": limite di " + std::to_string(FSettings.MemoryBytes >> 20) + " MB";
  return ProcessEndText(status);
}

void TWorkerProcess::Disown() {
  if (FPid > 0 && FStartedBy != std::this_thread::get_id()) Kill();
}

void TWorkerProcess::PrepareFor(const std::string& place) {
  if (FPid > 0 && FPlace && *FPlace != place) Reap();
}

TResult<> TWorkerProcess::Start() {
  if (FPid > 0) Kill();
  const auto cannot = [&](int err) {
    return Failed(SysMessage("Impossibile avviare il programma di conversione", FProgram, err));
  };
  if (!IsExecutable(FProgram)) return cannot(errno);
  int sv[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) return cannot(errno);
  // The socket as standard input, nothing as standard output; standard
  // error is the driver's. No other descriptor goes over, whoever opened
  // it in the driver's process and however.
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, sv[1], 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  // A process group of its own: Ctrl-C on the terminal reaches the driver
  // only, which stops the run after the maps in progress, which the
  // workers finish.
  const THelperSpawnAttributes attr;
  const std::string parent = std::to_string(::getpid());
  char* const argv[] = {const_cast<char*>(FProgram.c_str()), const_cast<char*>("--serve"),
                        const_cast<char*>(parent.c_str()), nullptr};
  pid_t pid = -1;
  const int err = ::posix_spawn(&pid, FProgram.c_str(), &actions, attr.Get(), argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(sv[1]);
  if (err != 0) {
    ::close(sv[0]);
    return cannot(err);
  }
  FPid = pid;
  FSocket = sv[0];
  FMaps = 0;
  FPlace.reset();
  FStartedBy = std::this_thread::get_id();
  // The worker speaks the driver's language as it is now.
  if (const char* locale = std::setlocale(LC_ALL, nullptr)) FSettings.Locale = locale;
  // A worker that could not take them ends, which the first map finds.
  const std::string settings = proto::EncodeSettings(FSettings);
  SendFully(FSocket, settings.data(), settings.size());
  return {};
}

TWorkerProcess::TWait TWorkerProcess::AwaitReply(double cpuAtStart) const {
  const bool bounded = FCpuSecondsPerMap > 0 && cpuAtStart >= 0;
  double left = FCpuSecondsPerMap;
  for (;;) {
    // The map takes no more CPU than the time that passes (the worker
    // converts on one thread and waits for its picture helper): it is
    // looked at again once what is left may be spent, at least every
    // second.
    const int timeout = bounded ? static_cast<int>(std::clamp(left * 1000, 10.0, 1000.0)) : -1;
    pollfd fds[2] = {{FSocket, POLLIN, 0}, {FStop, POLLIN, 0}};
    const int n = ::poll(fds, FStop >= 0 ? 2 : 1, timeout);
    if (n < 0 && errno != EINTR) return TWait::Reply;  // the read says what is wrong
    // A reply that came is taken, stop or not: its package is in place.
    if (n > 0 && fds[0].revents) return TWait::Reply;
    if (n > 0 && (fds[1].revents & POLLIN)) return TWait::Stopped;
    if (!bounded) continue;
    if (const double now = ProcessTreeCpuSeconds(FPid); now >= 0) left = FCpuSecondsPerMap - (now - cpuAtStart);
    if (left < 0) return TWait::OverCpu;
  }
}

TWorkerProcess::TExchange TWorkerProcess::Exchange(const std::string& request, TConversionReport& report,
                                                   std::string& why) {
  const double cpuAtStart = FCpuSecondsPerMap > 0 ? ProcessTreeCpuSeconds(FPid) : 0;
  if (SendFully(FSocket, request.data(), request.size())) {
    switch (AwaitReply(cpuAtStart)) {
      case TWait::Reply:
        break;
      case TWait::OverCpu:
        Kill();
        why = "oltre il limite di " + FormatSeconds(FCpuSecondsPerMap) + " s di calcolo";
        return TExchange::OverBound;
      case TWait::Stopped:
        Kill();
        why = StoppedText;
        return TExchange::Stopped;
    }
    proto::TMessageSource from(FSocket);
    switch (proto::ReadReport(from, report, why)) {
      case proto::TRead::Done:
        return TExchange::Done;
      case proto::TRead::Refused:
        Kill();
        why = "risposta non valida del programma di conversione (" + why + ")";
        return TExchange::Ended;
      case proto::TRead::Ended:
        break;
    }
  }
  why = EndText(Reap());
  return TExchange::Ended;
}

TConversionReport TWorkerProcess::ConvertMap(const proto::TMapRequest& request) {
  const auto start = std::chrono::steady_clock::now();
  const auto failed = [&](std::string error) {
    TConversionReport report;
    report.Error = std::move(error);
    report.Milliseconds = MillisecondsSince(start);
    return report;
  };
  const std::string bytes = proto::EncodeRequest(request);
  if (bytes.empty())
    return failed("Impossibile convertire la mappa: il suo percorso o quello del pacchetto supera " +
                  std::to_string(proto::MaxPathLength) + " byte");
  const std::string place = WritablePlace(request);
  for (;;) {
    // A process writes only where its first map wrote (see
    // workerconfine.h): a map that writes elsewhere, the next folder run's
    // or another folder's single map, goes to a fresh one (about 35 ms of
    // CPU time: the process and its libraries, its fonts found again).
    PrepareFor(place);
    if (FPid <= 0) {
      if (const TResult<> started = Start(); !started) return failed(started.Why());
    }
    if (!FPlace) FPlace = place;
    const bool fresh = FMaps == 0;
    TConversionReport report;
    std::string why;
    const TExchange got = Exchange(bytes, report, why);
    if (got == TExchange::Done) {
      ++FMaps;
      return report;
    }
    // The scratch folder the process left goes now, its lock gone with it
    // (a sweep of the next run would find it too).
    try {
      if (const std::optional<TOpenFolder> folder = TOpenFolder::IfThere(ParentFolder(request.Package), request.PackageRoot))
        TScratchFolder::Sweep(folder->Fd());
    } catch (const TSystemError&) {
      // Nothing to sweep that can be reached.
    }
    if (got == TExchange::Stopped) return failed(why);
    // A process that had converted other maps may have ended for what they
    // left behind: a fresh one gives the verdict on this map. A map over
    // its CPU time is not given more.
    if (got == TExchange::Ended && !fresh) continue;
    return failed("la conversione si è interrotta: " + why);
  }
}

}  // namespace kv::converter
