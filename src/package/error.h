// The one failure of the package layer: a package that cannot be written,
// read or unpacked, the message saying why.
#pragma once

#include <stdexcept>

namespace kv::package {

class TPackageError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

}  // namespace kv::package
