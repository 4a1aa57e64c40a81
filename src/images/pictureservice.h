// The picture helper's side of the sandbox (see sandbox.h): the process that
// decodes pictures and draws SVG documents for the converter.
#pragma once

#include "model/picture.h"

namespace kv::images {

// The helper program's main. Run by the converter as
//   kvconv-picture --serve PARENT-PID MEMORY-BYTES LIFETIME-CPU-SECONDS
// with a socket as standard input and output: confines the process (limits,
// no network, no new processes, no file writes), then answers requests until
// the converter closes the socket. Decoder decodes the pictures (the tests
// give one with kinds of their own).
int PictureHelperMain(int argc, char** argv, const TPictureDecoder& Decoder);

}  // namespace kv::images
