/*
 * Builds, writes out and reads back the record that describes one sealed chunk of PCM. On the way
 * in, make derives the sample count and the digest from the bytes, and toJSON and associatedData
 * turn the value into the envelope's object and its canonical text. On the way back, fromJSON
 * checks each field through the small helpers, which all end in unreadable(). Bad input to make is
 * thrown as invalidPCM, while a bad envelope is a spool failure.
 */
#include "features/recording/spool/RetainedChunkMetadata.h"

#include <nlohmann/json.hpp>

#include "base/crypto/Sha256.h"
#include "base/json/CanonicalJSON.h"
#include "features/recording/ingress/NativeAudioFrame.h"
#include "features/recording/spool/SpoolFailures.h"
#include "platform/audio/AudioCaptureFailure.h"

namespace norvale {
namespace {

using spool::unreadable;

// The reference points into `object`, so it must not outlive it. The callers rely on unreadable()
// not returning.
const nlohmann::json& required(const nlohmann::json& object, const char* key) {
  const auto found = object.find(key);
  if (found == object.end()) unreadable();
  return *found;
}

// A plain non-negative JSON integer; doubles, even whole ones, are refused.
std::uint64_t unsignedValue(const nlohmann::json& object, const char* key) {
  const nlohmann::json& value = required(object, key);
  if (value.is_number_unsigned()) return value.get<std::uint64_t>();
  // A value put in by code from a signed integer is held as signed even when it is not negative: 5
  // is taken here, -1 falls through and is refused.
  if (value.is_number_integer() && value.get<std::int64_t>() >= 0) {
    return static_cast<std::uint64_t>(value.get<std::int64_t>());
  }
  unreadable();
}

crypto::UUID uuidValue(const nlohmann::json& object, const char* key) {
  const nlohmann::json& value = required(object, key);
  // Checked before get_ref, which would otherwise throw the JSON library's own exception instead
  // of a spool failure.
  if (!value.is_string()) unreadable();
  const auto parsed = crypto::UUID::parse(value.get_ref<const std::string&>());
  if (!parsed) unreadable();
  return *parsed;
}

bool isLowerHexDigest(const std::string& text) {
  // SHA-256 has 32 bytes, two digits each. Upper-case digits are refused, so a digest has one
  // spelling only.
  if (text.size() != 64) return false;
  for (char c : text) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

}  // namespace

RetainedChunkMetadata RetainedChunkMetadata::make(
    const crypto::UUID& sessionID, std::uint64_t sequence, AudioSource source,
    const crypto::UUID& segmentID, std::uint64_t sourceFirstSample, std::uint64_t monoStartNS,
    std::span<const std::uint8_t> pcm, std::int64_t captureGeneration) {
  // Empty PCM needs its own test, since 0 % 2 is 0. The largest input, 240000 bytes, gives 120000
  // samples, which is maximumSampleCount.
  if (sequence >= sequenceLimit || captureGeneration < 1 || pcm.empty() ||
      pcm.size() > maximumPCMBytes || pcm.size() % 2 != 0) {
    throw AudioCaptureFailure(AudioCaptureFailure::Kind::invalidPCM);
  }
  // The values are matched to the fields by position. sourceFirstSample and monoStartNS have the
  // same type, so swapping them would still compile.
  return RetainedChunkMetadata{sessionID,
                               sequence,
                               source,
                               segmentID,
                               sourceFirstSample,
                               monoStartNS,
                               static_cast<std::int64_t>(pcm.size() / 2),
                               captureGeneration,
                               crypto::sha256Hex(pcm)};
}

RetainedChunkMetadata RetainedChunkMetadata::make(const crypto::UUID& sessionID,
                                                  std::uint64_t sequence,
                                                  const NativeAudioFrame& frame,
                                                  std::int64_t captureGeneration) {
  return make(sessionID, sequence, frame.source(), frame.segmentID(), frame.sourceFirstSample(),
              frame.monoStartNS(), frame.pcm16LE().span(), captureGeneration);
}

nlohmann::json RetainedChunkMetadata::toJSON() const {
  // These keys and value forms feed associatedData(). Changing one changes the bytes a chunk is
  // authenticated with, and chunks sealed before the change would no longer open.
  return nlohmann::json{
      {"sessionID", sessionID.uppercaseString()},
      {"sequence", sequence},
      {"source", source},
      {"segmentID", segmentID.uppercaseString()},
      {"sourceFirstSample", sourceFirstSample},
      {"monoStartNS", monoStartNS},
      {"sampleCount", sampleCount},
      {"captureGeneration", captureGeneration},
      {"sha256", sha256},
  };
}

std::string RetainedChunkMetadata::associatedData() const {
  return canonicalJSONData(toJSON());
}

RetainedChunkMetadata RetainedChunkMetadata::fromJSON(const nlohmann::json& object) {
  if (!object.is_object()) unreadable();
  const nlohmann::json& source = required(object, "source");
  if (!source.is_string()) unreadable();
  const auto parsedSource = audioSourceFromRawValue(source.get_ref<const std::string&>());
  if (!parsedSource) unreadable();
  const std::uint64_t sampleCount = unsignedValue(object, "sampleCount");
  const std::uint64_t generation = unsignedValue(object, "captureGeneration");
  // The upper bound keeps the cast to a signed value below from turning negative.
  if (generation < 1 || generation > static_cast<std::uint64_t>(INT64_MAX)) unreadable();
  const nlohmann::json& digest = required(object, "sha256");
  if (!digest.is_string() || !isLowerHexDigest(digest.get_ref<const std::string&>())) {
    unreadable();
  }
  const std::uint64_t sequence = unsignedValue(object, "sequence");
  if (sequence >= sequenceLimit) unreadable();
  // A sample count of 2^63 becomes INT64_MAX, still far above maximumSampleCount, where a plain
  // cast would give a negative number.
  return RetainedChunkMetadata{
      uuidValue(object, "sessionID"), sequence, *parsedSource, uuidValue(object, "segmentID"),
      unsignedValue(object, "sourceFirstSample"), unsignedValue(object, "monoStartNS"),
      // The range is checked by the reader, which
      // owns the spool's rule on it.
      sampleCount > static_cast<std::uint64_t>(INT64_MAX) ? INT64_MAX
                                                          : static_cast<std::int64_t>(sampleCount),
      static_cast<std::int64_t>(generation), digest.get<std::string>()};
}

}  // namespace norvale
