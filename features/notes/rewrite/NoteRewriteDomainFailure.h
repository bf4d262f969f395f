#pragma once

#include <exception>
#include <string>

namespace norvale {

// A failure the rewrite's own checks raise (not a transport failure or a
// refusal of the service): a code from the shown set and the Japanese
// sentence for the user. An immutable value; may cross threads.
class NoteRewriteDomainFailure : public std::exception {
 public:
  NoteRewriteDomainFailure(std::string code, std::string message)
      : code_(std::move(code)), message_(std::move(message)) {}

  const std::string& code() const { return code_; }
  const std::string& message() const { return message_; }
  const char* what() const noexcept override { return code_.c_str(); }

 private:
  std::string code_;
  std::string message_;
};

}  // namespace norvale
