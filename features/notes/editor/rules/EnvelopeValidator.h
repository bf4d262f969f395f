#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string_view>
#include <vector>

#include "base/bridge/Binding.h"

namespace norvale {

class Clock;

// Admits the frames the note editor page posts for one bound document.
//
// Owns the document's binding and its inbound protocol state: the sequence
// number expected next, the digests of the most recent accepted frames (to
// tell a harmless resend from a changed one), and a token bucket of 240
// frames refilled at 120 per second of system uptime.
//
// Every frame text is untrusted: admit() checks the rate, the size, the
// strict JSON shape, the nine envelope keys against the binding, the payload
// of the frame's type and the sequence, and either returns the frame or
// throws BridgeFailure (badFrame, badSequence, rateLimit) or a JSON reader
// error; callers treat any error as fatal to the document's bridge session.
// A refused frame changes nothing but the token bucket.
//
// Memory stays bounded however long the document stays open: only the last
// `rememberedFrames` accepted frames are remembered, and a resend of an
// older one is refused as badSequence rather than admitted unchecked.
//
// Main thread only; no locks; never calls out, so nothing re-enters.
class EnvelopeValidator {
 public:
  // The frame as parsed, and whether it repeats an already accepted frame
  // (same sequence number, same bytes): the host acknowledges a duplicate
  // again and does not act on it a second time.
  struct Admission {
    nlohmann::json frame;
    bool duplicate = false;
  };

  static constexpr std::size_t frameLimit = 262144;
  static constexpr std::size_t rewriteHistoryFrameLimit = 131072;
  static constexpr double burstCapacity = 240.0;
  static constexpr double refillPerSecond = 120.0;
  // Half a minute of frames at the highest sustained rate the bucket allows;
  // a page resends a frame when its acknowledgement is missing, long before
  // that many newer frames have gone out.
  static constexpr std::size_t rememberedFrames = 4096;

  // `clock` is read on its uptime clock and must outlive the validator.
  explicit EnvelopeValidator(Binding binding);
  EnvelopeValidator(Binding binding, const Clock& clock);

  const Binding& binding() const { return binding_; }
  // The sequence number expected next; starts at 1.
  std::int64_t next() const { return next_; }

  Admission admit(std::string_view text);

  // The per-type payload rules; true when `payload` is acceptable for a
  // frame of `type`. An unknown type is never acceptable.
  static bool validatePayload(std::string_view type, const nlohmann::json& payload);

  std::size_t rememberedFrameCountForTesting() const { return seen_.size(); }

 private:
  using Digest = std::array<char, 64>;

  void charge();
  void checkEnvelope(const nlohmann::json& frame) const;
  // The digest recorded for `seq`, or null when none is remembered.
  const Digest* seenDigest(std::int64_t seq) const;
  void remember(std::int64_t seq, const Digest& digest);

  Binding binding_;
  const Clock& clock_;
  std::int64_t next_ = 1;
  // Ring of the digests of the last rememberedFrames accepted frames; the
  // frame with sequence number s sits at (s - 1) % rememberedFrames. Grows
  // to that size and no further.
  std::vector<Digest> seen_;
  double burst_ = burstCapacity;
  double last_;
};

}  // namespace norvale
