#pragma once

// Helpers that more than one of NativeSessionClient's source files use; private to core/session.

#include <cstddef>
#include <exception>
#include <string>
#include <string_view>

#include "features/session/rules/SessionFailure.h"

namespace norvale::sessionclient {

inline constexpr std::size_t kAudioRangeBytes = 240000;

[[noreturn]] void fail(SessionFailure::Kind kind);

bool isSuccess(int status);

std::string lowered(std::string_view text);

bool isLowerCanonicalUUID(std::string_view text);

// A vault error as the client reports it: the Keychain status when there is
// one, else SessionFailure::storage.
[[noreturn]] void rethrowVaultError(std::exception_ptr error);

}  // namespace norvale::sessionclient
