// kvconv-worker: converts maps for kvconv and its window, one after the
// other, each run in a process of its own (see
// src/converter/workerprocess.h).
#include "converter/workerprocess.h"

int main(int argc, char** argv) { return kv::converter::WorkerMain(argc, argv); }
