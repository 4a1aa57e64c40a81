// What a step gives back at the edge of its layer: TResult<> is done, or the
// reason it was not, in words for the user; TResult<T> carries the value as
// well. Inside a layer a failure is a typed exception; where a caller outside
// it takes the answer, it becomes one of these.
#pragma once

#include <optional>
#include <string>
#include <utility>

namespace kv {

template <class T = void>
class TResult;

template <>
class [[nodiscard]] TResult<void> {
 public:
  TResult() = default;  // done
  static TResult Failed(std::string why) { return TResult(std::move(why)); }

  bool Ok() const { return !FFailed; }
  explicit operator bool() const { return Ok(); }
  // Why it was not done; empty when it was.
  const std::string& Why() const { return FWhy; }

 private:
  explicit TResult(std::string why) : FFailed(true), FWhy(std::move(why)) {}
  bool FFailed = false;
  std::string FWhy;
};

template <class T>
class [[nodiscard]] TResult {
 public:
  TResult(T value) : FValue(std::move(value)) {}
  static TResult Failed(std::string why) { return TResult(TResult<>::Failed(std::move(why))); }
  // A failure passed on from a step that gave a TResult<> (not a done one).
  TResult(TResult<> failed) : FFailure(std::move(failed)) {}

  bool Ok() const { return FValue.has_value(); }
  explicit operator bool() const { return Ok(); }
  const std::string& Why() const { return FFailure.Why(); }
  // The failure, to pass on; only when not Ok().
  const TResult<>& Failure() const { return FFailure; }
  // The value; only when Ok().
  T& operator*() { return *FValue; }
  const T& operator*() const { return *FValue; }
  T* operator->() { return &*FValue; }
  const T* operator->() const { return &*FValue; }

 private:
  std::optional<T> FValue;
  TResult<> FFailure;
};

// A failure, for a TResult<> or any TResult<T>: `return Failed(why);`.
inline TResult<> Failed(std::string why) { return TResult<>::Failed(std::move(why)); }

}  // namespace kv
