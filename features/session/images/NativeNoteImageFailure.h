#pragma once

#include <exception>
#include <optional>
#include <string>
#include <string_view>

#include "features/session/http/HTTPFailure.h"

namespace norvale {

// The error of every note-image fetch: the check code the user sees
// ("IMAGE_TIMEOUT", "IMAGE_STORAGE_UNAVAILABLE" ...) and, when there was one,
// the service's refusal behind it. An immutable value; may cross threads.
class NativeNoteImageFailure : public std::exception {
 public:
  explicit NativeNoteImageFailure(std::string code, std::optional<HTTPFailure> http = std::nullopt);

  const std::string& code() const noexcept { return code_; }
  const std::optional<HTTPFailure>& http() const noexcept { return http_; }
  const char* what() const noexcept override { return code_.c_str(); }

  // Any failure as the image failure the user is told of: an image failure
  // unchanged, a staging failure by its code, a cancellation as
  // "SELECTION_CHANGED", a refusal of the service by its safe code and
  // status, anything else (transport failures included) as
  // "IMAGE_STORAGE_UNAVAILABLE".
  static NativeNoteImageFailure classify(const std::exception_ptr& error);

  // The Japanese sentence of the code, then its check code, then the
  // refusal's own suffix when there was one.
  std::string message() const;

 private:
  std::string code_;
  std::optional<HTTPFailure> http_;
};

}  // namespace norvale
