#pragma once

#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <string>

#include "base/async/Task.h"
#include "features/recording/rules/AudioFlowAPI.h"

namespace norvale {

class AuthoritativeTranscriptPage;

// What the transcript pages ask of the recording panel they serve: its
// checks, the reads they make, the panel state their window must fit in,
// and what follows a window shown. Main thread only.
class TranscriptPagesHost {
 public:
  virtual ~TranscriptPagesHost() = default;

  virtual bool valid() const = 0;
  // Valid and allowed to act.
  virtual bool acting() const = 0;
  virtual std::int64_t epoch() const = 0;
  // The user may read the transcript.
  virtual bool transcriptVisible() const = 0;
  // The user may read and correct the transcript.
  virtual bool transcriptEditable() const = 0;
  // The user has an unsaved transcript correction.
  virtual bool draftOpen() const = 0;
  // A recording is being started, stopped or finalized: no page is read.
  virtual bool recordingInTransition() const = 0;

  // The guarded GET of epoch `e` (staleEpoch once it no longer holds).
  virtual Task<nlohmann::json> read(std::string path, AudioFlowAPI::Query query,
                                    std::int64_t e) = 0;
  // The panel state as it would be published now, and its correction slot.
  virtual nlohmann::json panelState() const = 0;
  virtual nlohmann::json correctionSlot() = 0;
  // A new window of `page` is shown; `laterAvailable` when it stops short
  // of the transcript's tail.
  virtual void windowAdopted(const AuthoritativeTranscriptPage& page, bool laterAvailable) = 0;
  virtual void publish() = 0;
  // The user lost the meeting: the panel ends.
  virtual void invalidate() = 0;
};

}  // namespace norvale
