/*
 * Reads the diagnostics switch through a replaceable lookup, and writes records as whole lines
 * without letting an exception reach the audio code.
 */
#include "features/recording/ingress/AudioDiagnosticOutput.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <nlohmann/json.hpp>

namespace norvale::audio {

EnvironmentLookup processEnvironment() {
  return [](std::string_view name) -> std::optional<std::string> {
    // getenv needs a terminated name, which a string_view does not promise.
    const std::string key(name);
    const char* value = std::getenv(key.c_str());
    if (!value) return std::nullopt;
    return std::string(value);
  };
}

bool timingDiagnosticsEnabled(const EnvironmentLookup& environment) {
  if (!environment) return false;
  const auto value = environment(timingDiagnosticsVariable);
  return value && *value == "1";
}

bool writeDiagnosticLine(int fd, const nlohmann::json& record) noexcept {
  try {
    struct stat status {};
    if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) return false;
    std::string line = record.dump();
    // The limit leaves out the line feed: 1,024 bytes of text pass and become 1,025.
    if (line.size() > maximumDiagnosticLineBytes) return false;
    line.push_back('\n');
    std::size_t written = 0;
    while (written < line.size()) {
      const ssize_t result = ::write(fd, line.data() + written, line.size() - written);
      // A signal that interrupts the write before any byte went out only repeats it.
      if (result < 0 && errno == EINTR) continue;
      if (result <= 0) break;
      written += static_cast<std::size_t>(result);
    }
    return true;
  } catch (...) {
    // Invalid text or no memory: the record is skipped.
    return false;
  }
}

}  // namespace norvale::audio
