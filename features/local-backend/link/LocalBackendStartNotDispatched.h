#pragma once

#include <exception>

#include "features/local-backend/records/LocalBackendErrorCode.h"
#include "features/local-backend/records/LocalBackendRequest.h"

namespace norvale {

// A START whose original bytes never reached the agent: it did nothing for it.
class LocalBackendStartNotDispatched : public std::exception {
 public:
  LocalBackendStartNotDispatched(LocalBackendRequest request, LocalBackendErrorCode code)
      : request_(std::move(request)), code_(code) {}
  const LocalBackendRequest& request() const { return request_; }
  LocalBackendErrorCode code() const { return code_; }
  const char* what() const noexcept override { return "LocalBackendStartNotDispatched"; }

 private:
  LocalBackendRequest request_;
  LocalBackendErrorCode code_;
};

}  // namespace norvale
