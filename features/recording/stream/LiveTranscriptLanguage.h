#pragma once

#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace norvale {

// The language of live transcription during a recording: the one the
// service last confirmed, at most one requested change and whether it went
// out on the current connection, and a version the panel echoes so that a
// request built from an old projection is ignored. Main thread only, a
// plain value held by the recording's stream.
class LiveTranscriptLanguage {
 public:
  enum class Language { ja, en, multi };
  enum class Acknowledgement { connection, settled, applied };

  struct Change {
    std::string id;  // lower-case UUID of the request
    Language language = Language::ja;
    std::optional<std::uint64_t> sentAt;  // lease clock ns; empty until sent
    // {"type": "SET_ASR_LANGUAGE", "request_id", "language"}.
    nlohmann::json wire() const;
  };

  static constexpr std::int64_t maximumVersion = 9007199254740990;  // 2^53 − 2

  static std::string_view rawValue(Language language) noexcept;
  static std::optional<Language> languageFromRawValue(std::string_view text) noexcept;

  // A new request: only with the current version, a confirmed language that
  // differs, nothing pending and room in the version.
  bool select(Language language, std::int64_t version);
  // The pending, unsent change marked as sent now (only while connected).
  std::optional<Change> markSent(std::uint64_t now);
  // Applies an ASR_LANGUAGE payload; AudioCaptureFailure(invalidReceipt)
  // with nothing changed when it is refused.
  Acknowledgement acknowledge(const nlohmann::json& payload);
  // A new connection: not connected, and a sent change must go again.
  void markDisconnected();
  // Drops a pending change that was not sent.
  void withdrawUnsent();

  // The panel's view: {"language", "version", "loading", "saving", "message"}.
  nlohmann::json projection(bool paused) const;

  const std::optional<Language>& confirmed() const { return confirmed_; }
  const std::optional<Change>& pending() const { return pending_; }
  std::int64_t version() const { return version_; }
  bool connected() const { return connected_; }
  bool superseded() const { return superseded_; }

 private:
  std::optional<Language> confirmed_;
  std::optional<Change> pending_;
  std::int64_t version_ = 0;
  bool connected_ = false;
  bool superseded_ = false;
};

}  // namespace norvale
