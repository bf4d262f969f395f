#pragma once

#include <exception>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <string_view>

namespace norvale {

// The folders pane's failure sentences, word for word: the operation that
// did not complete, advice chosen by the failure, and the check code in
// full-width parentheses. Plus the test whether a container record allows
// deletion.
//
// Pure functions; any thread.
class FolderFailureText {
 public:
  FolderFailureText() = delete;

  // The message for `operation` (a Japanese operation name) failed with
  // `error`: FolderConfirmationFailure, HTTPFailure or anything else.
  static std::string failure(const std::exception_ptr& error, std::string_view operation);
  // The message for a failed deletion step; `unknown` when it cannot be known
  // whether the service accepted the deletion.
  static std::string deletionFailure(const std::exception_ptr& error, bool unknown);
  // True when `record` is a folder whose "capabilities"."can_delete" is the
  // boolean true.
  static bool deleteCapability(const nlohmann::json* record);
};

}  // namespace norvale
