/*
 * Keeps shared defaults as statics built on first use, and numbers elements from one atomic
 * counter, where only uniqueness matters.
 */
#include "model/globals.h"

#include <atomic>

namespace kv {

const TUserParams& UserParams() {
  static const TUserParams params{};
  return params;
}

const std::string& DefaultLangCode() {
  static const std::string code;
  return code;
}

namespace {
std::atomic<int64_t> NextElementID{0};
}

int64_t TakeNextElementID() { return NextElementID.fetch_add(1, std::memory_order_relaxed); }

}  // namespace kv
