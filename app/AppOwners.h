#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "features/account/flows/AccountFlows.h"
#include "features/calendar/flows/CalendarFlows.h"
#include "features/chat/flows/ChatFlows.h"
#include "features/folders/flows/FolderFlows.h"
#include "features/home/flows/HomeFlows.h"
#include "features/meetings/flows/MeetingActivityFlows.h"
#include "features/notes/editor/host/ControlCursorMirrors.h"
#include "features/notes/editor/host/EditorPane.h"
#include "features/notes/flows/NoteDocumentFlows.h"
#include "features/recipes/flows/RecipeFlows.h"
#include "features/recording/flows/RecordingFlows.h"
#include "features/recording/spool/owned/AudioSpoolFactory.h"
#include "features/settings/flows/SettingsFlows.h"
#include "features/summaries/flows/SummaryFlows.h"

namespace norvale {

class AppAccountEnvironment;
class AppCalendarEnvironment;
class AppDelegate;
class AppFolderEnvironment;
class AppMeetingActivityEnvironment;
class AppNoteDocumentEnvironment;
class AppRecipeEnvironment;
class AppRecordingEnvironment;
class AppSettingsEnvironment;
class AppSummaryVariantsEnvironment;
class ChatOwner;
class HomeOwner;
class OrdinaryNoteCreation;
class QuitTrap;

// The feature owners the application lifecycle calls into, one interface
// each. Every member is set before the delegate uses them (it verifies
// `complete()`): makeApplicationOwners makes this build's owners, the
// platform's composition adds what only it can make, and a test puts
// stand-ins in the place of whatever it leaves out. Shared because one
// owner object may serve several interfaces and the home owner keeps the
// chat owner it hands the home's chat to; the delegate holds them for the
// run.
struct AppOwners {
  std::shared_ptr<AccountFlows> account;
  std::shared_ptr<NoteDocumentFlows> notes;
  std::shared_ptr<EditorFactory> editors;
  std::shared_ptr<ControlCursorMirrors> cursorMirrors;
  std::shared_ptr<RecordingFlows> recording;
  std::shared_ptr<AudioSpoolFactory> spool;
  std::shared_ptr<SummaryFlows> summaries;
  std::shared_ptr<HomeFlows> home;
  std::shared_ptr<ChatFlows> chat;
  std::shared_ptr<FolderFlows> folders;
  std::shared_ptr<RecipeFlows> recipes;
  std::shared_ptr<CalendarFlows> calendar;
  std::shared_ptr<MeetingActivityFlows> activity;
  std::shared_ptr<SettingsFlows> settings;
  // The ordinary note entry of the meeting activity; none until the note
  // documents exist.
  std::shared_ptr<OrdinaryNoteCreation> noteEntry;
  // The unfinished work a quit asks about (see QuitTrap), in the order it is
  // asked.
  std::vector<std::shared_ptr<QuitTrap>> quitTraps;
  // Names of the features whose owners are not this build's own, for the
  // start-up log: left to the platform's composition until it makes them,
  // or the stand-ins a test put in their place.
  std::vector<std::string> standingIn;
  // The needs of one owner on another that the composition found no owner
  // for at run time (the owner that answers them is a stand-in or of
  // another kind), by name: each would otherwise answer nothing.
  std::vector<std::string> unbound;

  // Whether every owner is set.
  bool complete() const;
  // Run first when the delegate goes, before any of its parts: each
  // owner's environment stops reaching it, as the delegate's own weak
  // pointers stop at that moment.
  std::vector<std::function<void()>> onDelegateGone;
};

// Every owner this build makes, the composition's AppServices::makeOwners.
// The note editor, the control cursors and the summary menu are left empty
// and named in `standingIn` for the platform's composition to make; so is
// the recording when the application was given no audio platform, and the
// spool sweeper without a keychain.
AppOwners makeApplicationOwners(AppDelegate& delegate);

// The home and chat owners over the note selection they share, each part
// reaching the delegate's state, owners and operations through the
// environment the composition makes for it. The chat owner is the one the
// home owner hands the home's chat to.
struct HomeAndChatOwners {
  std::shared_ptr<HomeOwner> home;
  std::shared_ptr<ChatOwner> chat;
};
HomeAndChatOwners makeHomeAndChatOwners(AppDelegate& delegate, const AppOwners& owners);

// The owners' environments over the delegate's parts, as
// makeApplicationOwners makes them (and the platform's composition, and a
// test that makes one owner). Those given `owners` read the account through
// the account owner made there first, and some register there to hear when
// the delegate goes; the others follow the delegate's weak pointers.
std::unique_ptr<AppAccountEnvironment> makeAppAccountEnvironment(AppDelegate& delegate);
std::unique_ptr<AppCalendarEnvironment> makeAppCalendarEnvironment(AppDelegate& delegate,
                                                                   const AppOwners& owners);
std::unique_ptr<AppFolderEnvironment> makeAppFolderEnvironment(AppDelegate& delegate,
                                                               AppOwners& owners);
std::unique_ptr<AppMeetingActivityEnvironment> makeAppMeetingActivityEnvironment(
    AppDelegate& delegate);
std::unique_ptr<AppNoteDocumentEnvironment> makeAppNoteDocumentEnvironment(AppDelegate& delegate,
                                                                           const AppOwners& owners);
std::unique_ptr<AppRecipeEnvironment> makeAppRecipeEnvironment(AppDelegate& delegate,
                                                               AppOwners& owners);
std::unique_ptr<AppRecordingEnvironment> makeAppRecordingEnvironment(AppDelegate& delegate,
                                                                     AppOwners& owners);
std::unique_ptr<AppSettingsEnvironment> makeAppSettingsEnvironment(AppDelegate& delegate);
std::unique_ptr<AppSummaryVariantsEnvironment> makeAppSummaryVariantsEnvironment(
    AppDelegate& delegate, const AppOwners& owners);

}  // namespace norvale
