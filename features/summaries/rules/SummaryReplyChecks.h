#pragma once

#include "features/summaries/rules/SummaryTemplateFailure.h"
#include "platform/audio/AudioCaptureFailure.h"

// Refusals the summary readers share.
namespace norvale::summaries {

// A template or template page reply without the promised shape.
[[noreturn]] inline void refuseTemplateReply() {
  throw SummaryTemplateFailure(SummaryTemplateFailure::Kind::invalid);
}

// A summary job or variant reply without the promised shape.
[[noreturn]] inline void refuseInvalidState() {
  throw AudioCaptureFailure(AudioCaptureFailure::Kind::invalidState);
}

}  // namespace norvale::summaries
