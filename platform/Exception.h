#pragma once
// The one failure type of the program, from the OS layer up to the service
// steps. Its message is the Russian text shown to the operator, UTF-8 encoded.
#include <stdexcept>
#include <string>

namespace fw {

class Exception : public std::runtime_error {
 public:
  explicit Exception(const std::string& message) : std::runtime_error(message) {}
  std::string Message() const { return what(); }
};

// A failure to read or write one of the operator's files (as opposed to a
// failed exchange), so that a step can tell the two apart.
class FileException : public Exception {
 public:
  using Exception::Exception;
};

// Why a system call failed, in Russian, to append to a Russian message ("Не
// могу создать файл X: " + SystemErrorText(errno)). The errors an operator
// meets with files and folders have their own words; any other is given by its
// number and the system's own text.
std::string SystemErrorText(int error);

}  // namespace fw
