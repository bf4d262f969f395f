#pragma once

#include "features/account/login/OAuthFailure.h"

// Helpers the sign-in readers (the start reply, the callback, the tokens)
// share.
namespace norvale::login {

[[noreturn]] inline void invalid() {
  throw OAuthFailure(OAuthFailure::Kind::invalidResponse);
}

// The value of a hexadecimal digit the caller has checked.
inline int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return c - 'A' + 10;
}

}  // namespace norvale::login
