// What a step gives back at the edge of its layer: done, or the reason it
// was not, in words for the user; TResult<T> carries the value as well.
// Inside a layer a failure is a typed exception; where a caller outside it
// takes the answer, it becomes one of these.
#pragma once

#include <optional>
#include <string>
#include <utility>

namespace kv {

class [[nodiscard]] TOutcome {
 public:
  TOutcome() = default;  // done
  static TOutcome Failed(std::string why) { return TOutcome(std::move(why)); }

  bool Ok() const { return !FFailed; }
  explicit operator bool() const { return Ok(); }
  // Why it was not done; empty when it was.
  const std::string& Why() const { return FWhy; }

 private:
  explicit TOutcome(std::string why) : FFailed(true), FWhy(std::move(why)) {}
  bool FFailed = false;
  std::string FWhy;
};

template <class T>
class [[nodiscard]] TResult {
 public:
  TResult(T value) : FValue(std::move(value)) {}
  static TResult Failed(std::string why) { return TResult(TOutcome::Failed(std::move(why))); }
  // A failure passed on from a step that gave a TOutcome (not a done one).
  TResult(TOutcome failed) : FOutcome(std::move(failed)) {}

  bool Ok() const { return FValue.has_value(); }
  explicit operator bool() const { return Ok(); }
  const std::string& Why() const { return FOutcome.Why(); }
  // The value; only when Ok().
  T& operator*() { return *FValue; }
  const T& operator*() const { return *FValue; }
  T* operator->() { return &*FValue; }
  const T* operator->() const { return &*FValue; }

 private:
  std::optional<T> FValue;
  TOutcome FOutcome;
};

}  // namespace kv
