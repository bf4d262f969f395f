#pragma once

#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <span>
#include <string>

#include "base/crypto/UUID.h"
#include "platform/audio/AudioSource.h"

namespace norvale {

class NativeAudioFrame;

// The metadata of one retained chunk: who, where and what its PCM is. It is
// also the associated data of the chunk's sealing, so every field is bound to
// the ciphertext. An immutable value; any thread.
struct RetainedChunkMetadata {
  static constexpr std::uint64_t sequenceLimit = 9007199254740992ull;  // 2^53
  static constexpr std::int64_t maximumSampleCount = 120000;
  static constexpr std::size_t maximumPCMBytes = 240000;

  crypto::UUID sessionID;
  std::uint64_t sequence;
  AudioSource source;
  crypto::UUID segmentID;
  std::uint64_t sourceFirstSample;
  std::uint64_t monoStartNS;
  std::int64_t sampleCount;
  std::int64_t captureGeneration;
  std::string sha256;  // 64 lower-case hexadecimal digits

  // From the fields and the PCM itself (sample count and digest are
  // computed). Throws AudioCaptureFailure(invalidPCM) for a sequence at or
  // above 2^53, a generation below 1, or PCM that is empty, odd or longer
  // than 240000 bytes.
  static RetainedChunkMetadata make(const crypto::UUID& sessionID, std::uint64_t sequence,
                                    AudioSource source, const crypto::UUID& segmentID,
                                    std::uint64_t sourceFirstSample, std::uint64_t monoStartNS,
                                    std::span<const std::uint8_t> pcm,
                                    std::int64_t captureGeneration);
  static RetainedChunkMetadata make(const crypto::UUID& sessionID, std::uint64_t sequence,
                                    const NativeAudioFrame& frame, std::int64_t captureGeneration);

  // The JSON object of the envelope (UUIDs upper-case).
  nlohmann::json toJSON() const;
  // The associated data: the object above as canonical JSON (keys in byte
  // order, no whitespace).
  std::string associatedData() const;
  // Reads the object of an envelope. Throws AudioCaptureFailure(spoolFailure)
  // for a missing key, a value of the wrong type or out of its range; unknown
  // keys are ignored.
  static RetainedChunkMetadata fromJSON(const nlohmann::json& object);

  bool operator==(const RetainedChunkMetadata&) const = default;
};

}  // namespace norvale
