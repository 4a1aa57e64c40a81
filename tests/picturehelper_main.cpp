// The picture helper of the tests: the real kinds and the misbehaving ones.
#include "images/pictureservice.h"
#include "misbehavingdecoder.h"

int main(int argc, char** argv) {
  const kvtest::TMisbehavingDecoder decoder;
  return kv::images::PictureHelperMain(argc, argv, decoder);
}
