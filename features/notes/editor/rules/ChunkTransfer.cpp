/*
 * Collects a document's pieces in memory and releases it only once size, count and hash all match
 * the announcement. The constructor fixes the announced values, append() runs every check before
 * it touches data_, index_ and last_, and finish() compares the totals and then parses. Because of
 * that order a refused chunk can be followed by the right one. Both steps share the idle check,
 * which measures from the last accepted chunk or, before the first, from construction.
 */
#include "features/notes/editor/rules/ChunkTransfer.h"

#include <array>
#include <nlohmann/json.hpp>
#include <optional>

#include "base/async/Clock.h"
#include "base/bridge/BridgeValues.h"
#include "base/crypto/Base64.h"
#include "base/json/BridgeFailure.h"
#include "base/json/BridgeValues.h"
#include "base/json/StrictJSON.h"

namespace norvale {

namespace {

using nlohmann::json;

[[noreturn]] void refuseTransfer() {
  throw BridgeFailure(BridgeFailure::Kind::badTransfer);
}

const std::string& requireString(const json* value) {
  if (value == nullptr || !value->is_string()) refuseTransfer();
  return value->get_ref<const std::string&>();
}

constexpr std::string_view kAlphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Standard Base64 without any tolerance: length a multiple of four, only the
// alphabet, padding only as the last one or two characters. Nothing about
// excess bits is decided here; the caller's re-encoding does that.
std::optional<std::string> decodeBase64(std::string_view text) {
  // Empty text passes here and decodes to an empty string; append() refuses it afterwards.
  if (text.size() % 4 != 0) return std::nullopt;
  // Built once, on the first call. -1 marks a character outside the alphabet; '=' is handled
  // before the lookup.
  static const std::array<int, 256> values = [] {
    std::array<int, 256> table;
    table.fill(-1);
    for (std::size_t i = 0; i < kAlphabet.size(); ++i) table[std::uint8_t(kAlphabet[i])] = int(i);
    return table;
  }();
  // Counts two at most, so in "Y===" the '=' at position 1 lies before 4 - 2 and is refused below.
  std::size_t padding = 0;
  if (!text.empty() && text.back() == '=') {
    ++padding;
    if (text.size() >= 2 && text[text.size() - 2] == '=') ++padding;
  }
  std::string out;
  out.reserve(text.size() / 4 * 3);
  for (std::size_t i = 0; i < text.size(); i += 4) {
    std::uint32_t v = 0;
    const bool lastQuad = i + 4 == text.size();
    for (std::size_t j = 0; j < 4; ++j) {
      const char c = text[i + j];
      int sextet;
      if (c == '=') {
        if (!lastQuad || j < 4 - padding) return std::nullopt;
        sextet = 0;
      } else {
        sextet = values[std::uint8_t(c)];
        if (sextet < 0) return std::nullopt;
      }
      v = (v << 6) | std::uint32_t(sextet);
    }
    // Each padding character takes one byte off the last group: "YWI=" has padding 1 and yields
    // the two bytes "ab".
    const std::size_t produced = lastQuad ? 3 - padding : 3;
    const char bytes[3] = {char(v >> 16), char((v >> 8) & 0xFF), char(v & 0xFF)};
    out.append(bytes, produced);
  }
  return out;
}

}  // namespace

ChunkTransfer::ChunkTransfer(const json& beginPayload)
    : ChunkTransfer(beginPayload, SystemClock::shared()) {}

ChunkTransfer::ChunkTransfer(const json& beginPayload, const Clock& clock) : clock_(clock) {
  id_ = requireString(member(beginPayload, "transfer_id"));
  std::optional<std::int64_t> chunks = integer(member(beginPayload, "chunks"), 1, maximumChunks);
  std::optional<std::int64_t> bytes = integer(member(beginPayload, "bytes"), 1, maximumBytes);
  if (!chunks || !bytes) refuseTransfer();
  count_ = *chunks;
  bytes_ = *bytes;
  hash_ = requireString(member(beginPayload, "sha256"));
  last_ = now();
}

double ChunkTransfer::now() const {
  return std::chrono::duration<double>(clock_.now(ClockKind::uptime)).count();
}

void ChunkTransfer::checkProgress(double now) const {
  if (now - last_ > idleLimitSeconds) refuseTransfer();
}

void ChunkTransfer::append(const json& chunkPayload) {
  const double time = now();
  checkProgress(time);
  if (requireString(member(chunkPayload, "transfer_id")) != id_) refuseTransfer();
  std::optional<std::int64_t> index = integer(member(chunkPayload, "index"), 0, kMaxSafeInteger);
  // index_ is the next index due, so a repeated or skipped chunk fails. With two chunks announced,
  // index 2 matches index_ after the second but fails against count_.
  if (!index || *index != index_ || *index >= count_) refuseTransfer();
  const std::string& text = requireString(member(chunkPayload, "base64"));
  std::optional<std::string> chunk = decodeBase64(text);
  // Encoding again catches stray bits under the padding: "YWJ=" decodes to "ab", which encodes as
  // "YWI=".
  if (!chunk || crypto::base64(*chunk) != text) refuseTransfer();
  if (chunk->empty() || chunk->size() > maximumChunkBytes) refuseTransfer();
  if (static_cast<std::int64_t>(data_.size() + chunk->size()) > bytes_) refuseTransfer();
  data_ += *chunk;
  index_ += 1;
  last_ = time;
}

json ChunkTransfer::finish(std::string_view transferID) {
  if (transferID != id_) refuseTransfer();
  checkProgress(now());
  if (index_ != count_ || static_cast<std::int64_t>(data_.size()) != bytes_) refuseTransfer();
  // The comparison is exact, letter case included. The constructor checks only that the hash is a
  // string, so a malformed one fails here.
  if (digest(data_) != hash_) refuseTransfer();
  // Parsing comes after the hash check, so the parser sees only bytes that match the announcement.
  json document = StrictJSON::parse(data_, static_cast<std::size_t>(maximumBytes));
  if (!document.is_object()) refuseTransfer();
  return document;
}

}  // namespace norvale
