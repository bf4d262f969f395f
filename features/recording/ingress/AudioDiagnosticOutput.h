#pragma once

#include <functional>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>

// The opt-in audio diagnostics: one switch in the environment, and one way of
// writing a record, as a single JSON line on standard error, only when
// standard error was redirected to a regular file. Never throws.
namespace norvale::audio {

// Reads one environment variable: its value, or nothing when unset.
using EnvironmentLookup = std::function<std::optional<std::string>(std::string_view name)>;

inline constexpr std::string_view timingDiagnosticsVariable = "NORVALE_AUDIO_TIMING_DIAGNOSTICS";
inline constexpr std::size_t maximumDiagnosticLineBytes = 1'024;

// The process environment, read when called (getenv).
EnvironmentLookup processEnvironment();
// True only for the exact value "1": "true", "yes" and "" leave it off.
bool timingDiagnosticsEnabled(const EnvironmentLookup& environment);

// Encodes `record` compactly and writes it plus a line feed to `fd` when `fd`
// is a regular file and the text is at most 1,024 bytes. Returns whether it
// wrote; a failing encode or write is swallowed.
bool writeDiagnosticLine(int fd, const nlohmann::json& record) noexcept;

}  // namespace norvale::audio
