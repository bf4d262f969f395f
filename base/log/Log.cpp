/*
 * Passes log records to one replaceable sink, kept in a single process-wide state with its lock
 * and the refusal counts per pane. write() and reportBadMessage() call the sink while they hold
 * the lock, and caught() goes through write(). setSink() also routes failed VERIFYs here. The
 * mutex is not recursive, so a sink must not log or replace the sink itself.
 */
#include "base/log/Log.h"

#include <cstdio>
#include <exception>
#include <map>
#include <mutex>
#include <string>

#include "base/check/ExceptionAs.h"
#include "base/check/Verify.h"

namespace norvale::log {
namespace {

void writeToStandardError(const Record& record) {
  if (record.level < Level::warning) return;
  // The views need not end in NUL, so each is printed with an explicit length.
  std::fprintf(stderr, "%.*s: %.*s\n", static_cast<int>(record.domain.size()), record.domain.data(),
               static_cast<int>(record.message.size()), record.message.data());
}

// target() gives a pointer only when the sink holds a plain function pointer of this type; a
// lambda gives null and counts as another sink. Comparing the function also recognises the default
// when a caller puts it back.
bool writesToStandardError(const Sink& sink) {
  const auto* function = sink.target<void (*)(const Record&)>();
  return function && *function == writeToStandardError;
}

struct State {
  std::mutex mutex;
  Sink sink = writeToStandardError;
  bool sinkIsStandardError = true;
  std::map<std::string, std::uint64_t, std::less<>> badMessages;
};

State& state() {
  static State* instance = new State;  // never destroyed: logging works during exit
  return *instance;
}

// Set while this thread is inside the sink: a VERIFY that fails there must
// not wait for the lock this thread already holds.
thread_local bool insideSink = false;

// The caller holds the state's mutex. The flag is cleared in a destructor so that a sink that
// throws does not leave it set, which would silence later VERIFY reports from this thread.
void callSink(State& s, const Record& record) {
  struct Inside {
    Inside() { insideSink = true; }
    ~Inside() { insideSink = false; }
  } inside;
  s.sink(record);
}

// A failed VERIFY goes to wherever the log goes, unless that is standard
// error, which already has the line.
void reportVerificationFailure(const char* condition, const char* file, int line) noexcept {
  if (insideSink) return;
  try {
    State& s = state();
    std::lock_guard lock(s.mutex);
    if (s.sinkIsStandardError) return;
    std::string message = "VERIFY failed: ";
    message += condition;
    message += " at ";
    message += file;
    message += ':';
    message += std::to_string(line);
    callSink(s, Record{Level::error, name(Domain::verify), message});
  } catch (...) {
    // The program stops next anyway; standard error has the failure.
  }
}

}  // namespace

Sink setSink(Sink sink) {
  State& s = state();
  std::lock_guard lock(s.mutex);
  Sink previous = std::move(s.sink);
  // An empty sink becomes the default, so callSink() never invokes an empty function.
  s.sink = sink ? std::move(sink) : Sink(writeToStandardError);
  s.sinkIsStandardError = writesToStandardError(s.sink);
  setVerificationReporter(reportVerificationFailure);
  return previous;
}

void write(Level level, Domain domain, std::string_view message) {
  State& s = state();
  std::lock_guard lock(s.mutex);
  callSink(s, Record{level, name(domain), message});
}

void caught(Domain domain, std::string_view doing, std::exception_ptr error) {
  std::string message(doing);
  if (!error) {
    message += ": no error";
  } else if (const std::exception* held = exceptionAs<std::exception>(error)) {
    message += ": ";
    message += held->what();
  } else {
    message += ": an error that is not a std::exception";
  }
  write(Level::warning, domain, message);
}

void reportBadMessage(std::string_view pane, std::string_view reason) {
  State& s = state();
  std::lock_guard lock(s.mutex);
  auto it = s.badMessages.find(pane);
  // The key string is built only for a pane's first refusal; std::less<> lets find() compare the
  // view directly.
  if (it == s.badMessages.end()) it = s.badMessages.emplace(std::string(pane), 0).first;
  // Counted before the sink runs, so the count holds even if the sink throws or drops debug
  // records. Changing the sink does not reset it.
  ++it->second;
  std::string message = "refused a page message: ";
  message += reason;
  callSink(s, Record{Level::debug, pane, message});
}

std::uint64_t badMessageCount(std::string_view pane) {
  State& s = state();
  std::lock_guard lock(s.mutex);
  auto it = s.badMessages.find(pane);
  return it == s.badMessages.end() ? 0 : it->second;
}

std::string_view levelName(Level level) {
  switch (level) {
    case Level::debug:
      return "debug";
    case Level::info:
      return "info";
    case Level::warning:
      return "warning";
    case Level::error:
      return "error";
  }
  return "error";
}

}  // namespace norvale::log
