// kvconv-picture: decodes the pictures of maps and draws their SVG documents
// for the converter, confined (see src/images/sandbox.h).
#include "images/decoder.h"
#include "images/pictureservice.h"

int main(int argc, char** argv) {
  const kv::images::TImageDecoder decoder;
  return kv::images::PictureHelperMain(argc, argv, decoder);
}
