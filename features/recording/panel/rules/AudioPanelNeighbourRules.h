#pragma once

#include "features/recording/transcripts/TranscriptAuthoringRules.h"
#include "features/recording/transcripts/TranscriptPlaybackRules.h"
#include "features/summaries/templates-editor/TemplateEditingProjection.h"
#include "features/summaries/templates-editor/TemplateEditorWire.h"

// The recording panel's rules for the commands and state slots its
// neighbours bring: the summary template editor's command wire and
// projection, transcript correction and playback, each from its own folder.
