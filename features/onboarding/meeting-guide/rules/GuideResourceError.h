#pragma once

#include <exception>
#include <string>

namespace norvale {

// A packaged file of the guide could not be read as UTF-8 text; `component`
// is its file name.
class GuideResourceError : public std::exception {
 public:
  explicit GuideResourceError(std::string component) : component_(std::move(component)) {}
  const std::string& component() const { return component_; }
  const char* what() const noexcept override { return "guide resource unreadable"; }

 private:
  std::string component_;
};

}  // namespace norvale
