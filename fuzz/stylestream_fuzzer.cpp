// Fuzzes the style-sheet readers: any input must read or fail cleanly with
// each of the three collection readers, and whatever reads must be written
// and read back unchanged, without unknown properties.
#include <cstdint>
#include <cstdlib>
#include <type_traits>
#include <vector>

#include "model/codepage.h"
#include "richtext/stylestream.h"

namespace {

using namespace kv::rv;

template <class T>
void Check(const uint8_t* data, size_t size,
           bool (*read)(const uint8_t*, size_t, const kv::TCodePage&, std::vector<T>&, TStyleReadInfo*),
           kv::TBytes (*write)(const std::vector<T>&)) {
  const kv::TCodePage& ansi = kv::TCodePage::Default();
  std::vector<T> first;
  TStyleReadInfo info;
  if (!read(data, size, ansi, first, &info)) return;
  const kv::TBytes bytes = write(first);
  std::vector<T> second;
  TStyleReadInfo again;
  if (!read(bytes.data(), bytes.size(), ansi, second, &again)) std::abort();
  if (again.UnknownProperties || second.size() != first.size()) std::abort();
  if constexpr (std::is_same_v<T, TRVListInfo>) {
    // A list without an identity gets one when written.
    for (size_t i = 0; i < first.size(); ++i) {
      if (!second[i].HasLstID) std::abort();
      if (!first[i].HasLstID) {
        if (second[i].LstID == 0) std::abort();
        second[i].HasLstID = false;
        second[i].LstID = first[i].LstID;
      }
    }
  }
  if (second != first) std::abort();
  if (write(second) != bytes) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Check<TFontInfo>(data, size, ReadTextStyles, WriteTextStyles);
  Check<TParaInfo>(data, size, ReadParaStyles, WriteParaStyles);
  Check<TRVListInfo>(data, size, ReadListStyles, WriteListStyles);
  (void)DumpCollection(data, size);
  return 0;
}
