#pragma once
// The one failure type of the link and the service steps. Its message is the
// Russian text shown to the operator, UTF-8 encoded.
#include <stdexcept>
#include <string>

namespace fw {

class Exception : public std::runtime_error {
 public:
  explicit Exception(const std::string& message) : std::runtime_error(message) {}
  std::string Message() const { return what(); }
};

}  // namespace fw
