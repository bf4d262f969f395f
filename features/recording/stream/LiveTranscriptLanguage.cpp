/*
 * Tracks the confirmed transcription language and a single change request through its life. select
 * creates the request, markSent releases it once per connection, and acknowledge settles it or
 * records what a new connection reports. The connection's own report must come first, because
 * nothing is sent and no answer is accepted until then. Changes visible to the panel raise the
 * version, which makes requests based on an earlier projection stale.
 */
#include "features/recording/stream/LiveTranscriptLanguage.h"

#include <nlohmann/json.hpp>

#include "base/crypto/UUID.h"
#include "base/json/BridgeValues.h"
#include "platform/audio/AudioCaptureFailure.h"

namespace norvale {

namespace {

[[noreturn]] void refuse() {
  throw AudioCaptureFailure(AudioCaptureFailure::Kind::invalidReceipt);
}

}  // namespace

std::string_view LiveTranscriptLanguage::rawValue(Language language) noexcept {
  switch (language) {
    case Language::ja:
      return "ja";
    case Language::en:
      return "en";
    case Language::multi:
      return "multi";
  }
  return "ja";
}

std::optional<LiveTranscriptLanguage::Language> LiveTranscriptLanguage::languageFromRawValue(
    std::string_view text) noexcept {
  if (text == "ja") return Language::ja;
  if (text == "en") return Language::en;
  if (text == "multi") return Language::multi;
  return std::nullopt;
}

nlohmann::json LiveTranscriptLanguage::Change::wire() const {
  return {{"type", "SET_ASR_LANGUAGE"}, {"request_id", id}, {"language", rawValue(language)}};
}

bool LiveTranscriptLanguage::select(Language language, std::int64_t version) {
  // There is no test for being connected, so a change can be chosen while disconnected and waits
  // for the next connection's report.
  if (version != version_ || !confirmed_ || *confirmed_ == language || pending_ ||
      version_ >= maximumVersion) {
    return false;
  }
  superseded_ = false;
  pending_ = Change{crypto::UUID::random().lowercaseString(), language, std::nullopt};
  ++version_;
  return true;
}

std::optional<LiveTranscriptLanguage::Change> LiveTranscriptLanguage::markSent(std::uint64_t now) {
  // The sentAt test stops a second send on the same connection; markDisconnected clears it, so the
  // same request can go out again with its id.
  if (!connected_ || !pending_ || pending_->sentAt) return std::nullopt;
  pending_->sentAt = now;
  return pending_;
}

LiveTranscriptLanguage::Acknowledgement LiveTranscriptLanguage::acknowledge(
    const nlohmann::json& payload) {
  // Checking the keys first is what allows the lookups below: operator[] on a const JSON object
  // requires the key to exist.
  if (!keys(payload, {"language", "request_id"})) refuse();
  const nlohmann::json& languageText = payload["language"];
  const std::optional<Language> language =
      languageText.is_string() ? languageFromRawValue(languageText.get_ref<const std::string&>())
                               : std::nullopt;
  // Equality is allowed here, so an answer can still raise the version once past the maximum at
  // which select stops.
  if (!language || version_ > maximumVersion) refuse();
  const nlohmann::json& request = payload["request_id"];
  // A null id marks the report that opens a connection, accepted once until markDisconnected. A
  // pending change for another language survives it and can then be sent.
  if (request.is_null()) {
    if (connected_) refuse();
    connected_ = true;
    confirmed_ = language;
    if (pending_ && pending_->language == *language) pending_.reset();
    ++version_;
    return Acknowledgement::connection;
  }
  if (!request.is_string() || !connected_ || !pending_ || !pending_->sentAt ||
      request != pending_->id) {
    refuse();
  }
  superseded_ = *language != pending_->language;
  // Must be worked out before confirmed_ and pending_ are overwritten. With "ja" confirmed and
  // "en" pending, an answer of "en" gives applied; "multi" gives settled and sets superseded_.
  const bool applied = *language == pending_->language && confirmed_ != language;
  confirmed_ = language;
  pending_.reset();
  ++version_;
  return applied ? Acknowledgement::applied : Acknowledgement::settled;
}

void LiveTranscriptLanguage::markDisconnected() {
  connected_ = false;
  if (pending_) pending_->sentAt.reset();
}

void LiveTranscriptLanguage::withdrawUnsent() {
  if (pending_ && !pending_->sentAt) {
    pending_.reset();
    // The projection loses its saving state here, so the version has to move as well.
    ++version_;
  }
}

nlohmann::json LiveTranscriptLanguage::projection(bool paused) const {
  std::string message;
  // A pending change takes priority over the superseded notice, and paused affects the wording
  // only while one is pending.
  if (pending_) {
    message = paused ? "再開時に文字起こしの言語を切り替えます。"
                     : "録音を続けながら、文字起こしの言語を切り替えています。";
  } else if (superseded_) {
    message = "言語の切り替えは別の変更で更新されました。現在の言語を表示しています。";
  }
  return {{"language", confirmed_ ? nlohmann::json(rawValue(*confirmed_)) : nlohmann::json()},
          {"version", version_},
          {"loading", !confirmed_ || pending_.has_value()},
          {"saving", pending_.has_value()},
          {"message", message}};
}

}  // namespace norvale
