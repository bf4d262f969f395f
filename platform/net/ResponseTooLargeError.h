#pragma once

#include <cstddef>
#include <exception>
#include <string>

namespace norvale {

// Thrown by HTTPTransport::send when a reply's body, announced or received,
// is longer than the request allowed. The transfer has been stopped and the
// partial body dropped. Callers turn it into the error of their own rule.
// An immutable value; may cross threads.
class ResponseTooLargeError : public std::exception {
 public:
  ResponseTooLargeError(int status, std::size_t limit);

  int status() const { return status_; }
  std::size_t limit() const { return limit_; }
  const char* what() const noexcept override { return what_.c_str(); }

 private:
  int status_;
  std::size_t limit_;
  std::string what_;
};

}  // namespace norvale
