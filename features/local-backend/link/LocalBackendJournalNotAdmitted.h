/*
 * Brings the refused request and the journal's rejection to the catching code as one exception.
 * Both are held by value, so they can wait in a std::exception_ptr after the throwing code's
 * locals are gone; the references the accessors return end with the exception.
 */
#pragma once

#include <exception>

#include "features/local-backend/records/LocalBackendJournalAdmissionRejection.h"
#include "features/local-backend/records/LocalBackendRequest.h"

namespace norvale {

// The agent's operation journal refused the START before anything began.
class LocalBackendJournalNotAdmitted : public std::exception {
 public:
  LocalBackendJournalNotAdmitted(LocalBackendRequest request,
                                 LocalBackendJournalAdmissionRejection rejection)
      : request_(std::move(request)), rejection_(std::move(rejection)) {}
  const LocalBackendRequest& request() const { return request_; }
  const LocalBackendJournalAdmissionRejection& rejection() const { return rejection_; }
  const char* what() const noexcept override { return "LocalBackendJournalNotAdmitted"; }

 private:
  LocalBackendRequest request_;
  LocalBackendJournalAdmissionRejection rejection_;
};

}  // namespace norvale
