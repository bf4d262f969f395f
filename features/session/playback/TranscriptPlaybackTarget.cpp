/*
 * Checks a playback-target reply field by field and keeps its values for later use. The
 * constructor stores the caller's meeting, selection and source first, then measures the reply
 * against them and throws at the first mismatch. validateHeader later compares a WAV header with
 * the sample total stored here. The static token and timestamp checks return false instead, which
 * the constructor turns into a refusal.
 */
#include "features/session/playback/TranscriptPlaybackTarget.h"

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "base/json/BridgeValues.h"
#include "base/text/InternetDateTime.h"
#include "features/session/playback/TranscriptPlaybackFailure.h"
#include "features/session/playback/TranscriptReplyChecks.h"

namespace norvale {

namespace {

// A character's position is its six-bit value: 'A' is 0, '-' is 62 and '_' is 63.
constexpr std::string_view kAlphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

int sextet(char c) {
  const std::size_t at = kAlphabet.find(c);
  return at == std::string_view::npos ? -1 : static_cast<int>(at);
}

// Collects six bits per character and emits a byte once eight are held. For "AQ" the values 0 and
// 16 make twelve bits: byte 0x01 and four zero bits over. Bits already used stay in the word until
// they shift out, so each byte is masked.
std::optional<std::string> decode(std::string_view text) {
  // One character beyond a group of four carries six bits, too few for a byte.
  if (text.size() % 4 == 1) return std::nullopt;
  std::string out;
  std::uint32_t bits = 0;
  int held = 0;
  for (char c : text) {
    const int value = sextet(c);
    if (value < 0) return std::nullopt;
    bits = (bits << 6) | static_cast<std::uint32_t>(value);
    held += 6;
    if (held >= 8) {
      held -= 8;
      out += static_cast<char>((bits >> held) & 0xFF);
    }
  }
  return out;
}

std::string encode(std::string_view bytes) {
  std::string out;
  std::uint32_t bits = 0;
  int held = 0;
  for (char c : bytes) {
    bits = (bits << 8) | static_cast<unsigned char>(c);
    held += 8;
    while (held >= 6) {
      held -= 6;
      out += kAlphabet[(bits >> held) & 0x3F];
    }
  }
  // The last two or four bits are filled with zeros on the right; byte 0x01 leaves the bits 01,
  // which become 16, 'Q'.
  if (held > 0) out += kAlphabet[(bits << (6 - held)) & 0x3F];
  return out;
}

// Decodes and re-encodes to the very same text: no stray trailing bits.
bool canonicalSegment(std::string_view segment, std::size_t* decodedSize) {
  if (segment.empty()) return false;
  const auto bytes = decode(segment);
  // "AR" decodes to the same 0x01 as "AQ" but re-encodes to "AQ", so it is refused.
  if (!bytes || encode(*bytes) != segment) return false;
  *decodedSize = bytes->size();
  return true;
}

using nlohmann::json;

using transcripts::refusePlayback;

using transcripts::positive;

std::string uuidField(const json& reply, std::string_view key) {
  const json* value = member(reply, key);
  if (!playbackUUID(value)) refusePlayback();
  return value->get<std::string>();
}

// A sample count written as a decimal string without sign or leading zero.
std::int64_t samples(const json& reply, std::string_view key, bool zeroAllowed) {
  const json* value = member(reply, key);
  if (!value || !value->is_string()) refusePlayback();
  const std::string& text = value->get_ref<const std::string&>();
  // At most ten digits keep the sum far below the 64-bit limit before it is compared with
  // maximumSamples. A lone "0" passes here, and zeroAllowed decides on it below.
  if (text.empty() || text.size() > 10 || (text.size() > 1 && text[0] == '0')) refusePlayback();
  std::int64_t read = 0;
  for (char c : text) {
    if (c < '0' || c > '9') refusePlayback();
    read = read * 10 + (c - '0');
  }
  if (read > TranscriptPlaybackTarget::maximumSamples || (!zeroAllowed && read == 0))
    refusePlayback();
  return read;
}

void checkFormat(const json* format) {
  if (!format || !keys(*format, {"encoding", "sample_rate", "channels", "sample_bytes"}))
    refusePlayback();
  const json* encoding = member(*format, "encoding");
  if (!encoding->is_string() || encoding->get_ref<const std::string&>() != "PCM_S16LE")
    refusePlayback();
  const std::pair<std::string_view, std::int64_t> expected[] = {
      {"sample_rate", 24000}, {"channels", 1}, {"sample_bytes", 2}};
  for (const auto& [key, number] : expected)
    if (integer(member(*format, key), 0, kMaxSafeInteger) != number) refusePlayback();
}

// Going through unsigned char keeps a byte of 0x80 or more from spreading its sign into the higher
// bytes. The index is not checked, so the caller must have four bytes from `at`.
std::uint32_t little32(std::string_view data, std::size_t at) {
  return static_cast<std::uint32_t>(static_cast<unsigned char>(data[at])) |
         static_cast<std::uint32_t>(static_cast<unsigned char>(data[at + 1])) << 8 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(data[at + 2])) << 16 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(data[at + 3])) << 24;
}

std::uint16_t little16(std::string_view data, std::size_t at) {
  return static_cast<std::uint16_t>(static_cast<unsigned char>(data[at]) |
                                    static_cast<unsigned char>(data[at + 1]) << 8);
}

}  // namespace

TranscriptPlaybackTarget::TranscriptPlaybackTarget(const json& reply, std::string meeting,
                                                   TranscriptPlaybackSelection selection,
                                                   std::string source)
    : meetingID_(std::move(meeting)), selection_(std::move(selection)), source_(std::move(source)) {
  if (!keys(reply, {"schema_version", "meeting_id", "transcript_revision", "part_id",
                    "part_revision", "part_generation", "utterance_id", "session_id", "source",
                    "asset_id", "asset_generation", "target_sample", "total_samples", "format",
                    "retention_until", "remaining_ms", "target_token"}))
    refusePlayback();
  if (positive(reply, "schema_version") != 1) refusePlayback();
  const std::string replyMeeting = uuidField(reply, "meeting_id");
  const std::string part = uuidField(reply, "part_id");
  const std::string utterance = uuidField(reply, "utterance_id");
  sessionID_ = uuidField(reply, "session_id");
  assetID_ = uuidField(reply, "asset_id");
  if (replyMeeting != meetingID_ || utterance != selection_.utteranceID() ||
      part != selection_.partID())
    refusePlayback();
  if (positive(reply, "transcript_revision") != selection_.revision() ||
      positive(reply, "part_revision") != selection_.partRevision())
    refusePlayback();
  partGeneration_ = positive(reply, "part_generation");
  assetGeneration_ = positive(reply, "asset_generation");
  const json* replySource = member(reply, "source");
  // The caller's own source is limited too, so a reply that echoes some other name is still
  // refused.
  if ((source_ != "MIC" && source_ != "SYSTEM") || !replySource->is_string() ||
      replySource->get_ref<const std::string&>() != source_)
    refusePlayback();
  checkFormat(member(reply, "format"));
  remainingMS_ = positive(reply, "remaining_ms");
  const json* retention = member(reply, "retention_until");
  if (!retention->is_string() || !retentionTimestamp(retention->get_ref<const std::string&>()))
    refusePlayback();
  retentionUntil_ = retention->get<std::string>();
  const json* token = member(reply, "target_token");
  if (!token->is_string() || !canonicalToken(token->get_ref<const std::string&>()))
    refusePlayback();
  targetToken_ = token->get<std::string>();
  targetSample_ = samples(reply, "target_sample", true);
  totalSamples_ = samples(reply, "total_samples", false);
  // A target equal to the total would start past the last sample; with 480000 samples the highest
  // target is 479999.
  if (targetSample_ >= totalSamples_) refusePlayback();
}

void TranscriptPlaybackTarget::validateHeader(std::string_view data) const {
  // Must come first: the fixed offsets below reach byte 43.
  if (data.size() != 44) refusePlayback();
  // The cast loses nothing: at maximumSamples this is 4294967250, and adding 36 for the RIFF size
  // gives 4294967286, still below 2^32.
  const auto dataBytes = static_cast<std::uint32_t>(2 * totalSamples_);
  // For 480000 samples the data size is 960000 and the RIFF size 960036.
  const bool canonical = data.substr(0, 4) == "RIFF" && little32(data, 4) == 36 + dataBytes &&
                         data.substr(8, 8) == "WAVEfmt " && little32(data, 16) == 16 &&
                         little16(data, 20) == 1 && little16(data, 22) == 1 &&
                         little32(data, 24) == 24000 && little32(data, 28) == 48000 &&
                         little16(data, 32) == 2 && little16(data, 34) == 16 &&
                         data.substr(36, 4) == "data" && little32(data, 40) == dataBytes;
  if (!canonical) refusePlayback();
}

bool TranscriptPlaybackTarget::retentionTimestamp(std::string_view text) {
  // Exactly this form, in UTC with six fraction digits: 2024-02-29T23:59:59.123456Z
  if (text.size() != 27 || text[19] != '.' || text[26] != 'Z') return false;
  return InternetDateTime::parse(text, {.yearZero = false}).has_value();
}

bool TranscriptPlaybackTarget::canonicalToken(std::string_view token) {
  // The bound alone does not settle the minimum: a first segment of one character makes 45 bytes
  // and is refused by decode, so the shortest accepted token has 46.
  if (token.size() < 45 || token.size() > 4096) return false;
  const std::size_t dot = token.find('.');
  if (dot == std::string_view::npos || token.find('.', dot + 1) != std::string_view::npos)
    return false;
  const std::string_view first = token.substr(0, dot);
  const std::string_view second = token.substr(dot + 1);
  std::size_t size = 0;
  if (!canonicalSegment(first, &size)) return false;
  if (second.size() != 43 || !canonicalSegment(second, &size)) return false;
  // The second call has overwritten size. Its 43 characters hold 258 bits: 32 bytes and two spare
  // bits that must be zero.
  return size == 32;
}

}  // namespace norvale
