#pragma once

#include <memory>
#include <string>
#include <vector>

#include "NorvaleJP/account/AccountFlows.h"
#include "NorvaleJP/calendar/CalendarFlows.h"
#include "NorvaleJP/chat/ChatFlows.h"
#include "NorvaleJP/editor/ControlCursorMirrors.h"
#include "NorvaleJP/editor/EditorPane.h"
#include "NorvaleJP/folders/FolderFlows.h"
#include "NorvaleJP/home/HomeFlows.h"
#include "NorvaleJP/meetingactivity/MeetingActivityFlows.h"
#include "NorvaleJP/note/NoteDocumentFlows.h"
#include "NorvaleJP/recipes/RecipeFlows.h"
#include "NorvaleJP/recording/RecordingFlows.h"
#include "NorvaleJP/settings/SettingsFlows.h"
#include "NorvaleJP/spool/AudioSpoolFactory.h"
#include "NorvaleJP/summaries/SummaryFlows.h"

namespace norvale {

// The feature owners the application lifecycle calls into, one interface
// each. A feature that is not built yet is represented by its stand-in (see
// UnbuiltOwners), named in `standingIn`; a later feature replaces its member
// and nothing else. Every member is set.
struct AppOwners {
  std::unique_ptr<AccountFlows> account;
  std::unique_ptr<NoteDocumentFlows> notes;
  std::unique_ptr<EditorFactory> editors;
  std::unique_ptr<ControlCursorMirrors> cursorMirrors;
  std::unique_ptr<RecordingFlows> recording;
  std::unique_ptr<AudioSpoolFactory> spool;
  std::unique_ptr<SummaryFlows> summaries;
  std::unique_ptr<HomeFlows> home;
  std::unique_ptr<ChatFlows> chat;
  std::unique_ptr<FolderFlows> folders;
  std::unique_ptr<RecipeFlows> recipes;
  std::unique_ptr<CalendarFlows> calendar;
  std::unique_ptr<MeetingActivityFlows> activity;
  std::unique_ptr<SettingsFlows> settings;
  // Names of the features whose stand-ins are in use, for the start-up log.
  std::vector<std::string> standingIn;
};

}  // namespace norvale
