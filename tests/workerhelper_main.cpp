// The worker of the tests: converts as kvconv-worker does, and fails as a
// map's file name asks, while the map's package is being written (its
// scratch folder made, its full image about to be drawn): a name with
// "-segv." crashes the worker with SIGSEGV, "-abort." aborts it, "-exit3."
// ends it with exit(3), "-garbage." has it send bytes that are no report
// before its report, and "-segv-if-used." crashes a worker that converted
// another map before, not a fresh one.
#include <csignal>
#include <cstdlib>
#include <string>

#include "converter/workerprocess.h"
#include "model/sysutil.h"

namespace {

using kv::converter::TCanvasMapRenderer;

std::string g_fault;  // of the map being converted
int g_maps = 0;       // the maps this worker was handed

std::string FaultOf(const std::string& source) {
  const std::string name = source.substr(source.find_last_of('/') + 1);
  const auto has = [&](const char* fault) { return name.find(std::string("-") + fault + ".") != std::string::npos; };
  if (has("segv-if-used")) return g_maps > 1 ? "segv" : "";
  for (const char* fault : {"segv", "abort", "exit3", "garbage"})
    if (has(fault)) return fault;
  return "";
}

void Strike() {
  if (g_fault == "segv") {
    // The sanitizers' handlers would turn the crash into an exit.
    std::signal(SIGSEGV, SIG_DFL);
    std::raise(SIGSEGV);
  }
  if (g_fault == "abort") std::abort();
  if (g_fault == "exit3") std::exit(3);
  if (g_fault == "garbage") {
    const char junk[64] = "no report";
    kv::SendFully(0, junk, sizeof junk);
  }
}

class TFaultyRenderer final : public kv::converter::TMapRenderer {
 public:
  kv::TBytes GetPreview(const kv::TMap& map, int size, std::vector<std::string>& warnings) override {
    return FCanvas.GetPreview(map, size, warnings);
  }
  void WriteImage(const kv::TMap& map, const std::string& path, std::vector<std::string>& warnings) override {
    Strike();
    FCanvas.WriteImage(map, path, warnings);
  }

 private:
  TCanvasMapRenderer FCanvas;
};

}  // namespace

int main(int argc, char** argv) {
  TFaultyRenderer renderer;
  kv::converter::TWorkerHooks hooks;
  hooks.Renderer = &renderer;
  hooks.BeforeMap = [](const kv::converter::workerprotocol::TMapRequest& request) {
    ++g_maps;
    g_fault = FaultOf(request.Source);
  };
  return kv::converter::WorkerMain(argc, argv, hooks);
}
