#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <string>
#include <string_view>

#include "base/log/LogDomain.h"

namespace norvale::log {

// The application's one log. Every subsystem writes through here; the
// composition root points it at GLib's structured logging (and so the
// journal), tests at a capture.
//
// NEVER log: access or refresh tokens, authorisation codes, PKCE verifiers,
// invitation tokens or codes, challenge ids, grant tokens, passwords, keys,
// note text, titles, transcripts, prompts or any other user content, or a
// request's payload. Log names, codes, counts and states.
//
// Thread-safe: any thread may write; the sink is called under a lock.

enum class Level { debug, info, warning, error };

struct Record {
  Level level;
  // The name of the subsystem's Domain ("shell", "recording"), or the
  // pane's name for a refused page message.
  std::string_view domain;
  std::string_view message;
};

using Sink = std::function<void(const Record&)>;

// Replaces the sink (the default writes "domain: message" to stderr for
// warnings and errors only). Returns the previous sink. From the first call
// on, a failed VERIFY also reaches the sink (error, domain "verify") unless
// the sink is the default one.
Sink setSink(Sink sink);

void write(Level level, Domain domain, std::string_view message);

inline void debug(Domain domain, std::string_view message) {
  write(Level::debug, domain, message);
}
inline void info(Domain domain, std::string_view message) {
  write(Level::info, domain, message);
}
inline void warning(Domain domain, std::string_view message) {
  write(Level::warning, domain, message);
}
inline void error(Domain domain, std::string_view message) {
  write(Level::error, domain, message);
}

// Logs an exception caught at a boundary (a GLib callback, a task's end)
// with what it was doing. Only the exception's what() is written.
void caught(Domain domain, std::string_view doing, std::exception_ptr error);

// A page message refused by its pane's validator: counted per pane and logged
// at debug level with the reason (never the message itself), so refusals are
// observable without flooding the log.
void reportBadMessage(std::string_view pane, std::string_view reason);
std::uint64_t badMessageCount(std::string_view pane);

std::string_view levelName(Level level);

}  // namespace norvale::log
