#pragma once

#include <memory>

namespace norvale::servicedouble {

class AIPreferenceStore;
class AccessAccounts;
class AttachmentStore;
class BinaryStore;
class CaptureStore;
class CaptureStreamStore;
class ChatStore;
class RewriteStore;
class DirectSttStore;
class FolderDocumentStore;
class FolderStore;
class LoginFlows;
class MeetingStore;
class PaletteStore;
class RecipeStore;
class PlaybackStore;
class ServiceDouble;
class SessionAccounts;
class TranscriptStore;
class SummaryStore;
class ProfileStore;
class CalendarStore;
class RetainedChunkStore;
class SummaryVariantStore;
class SharingStore;

// The stores behind every endpoint of the double, for tests and seeds to
// script.
struct ServiceStores {
  std::shared_ptr<SessionAccounts> accounts;
  std::shared_ptr<LoginFlows> logins;
  std::shared_ptr<AccessAccounts> access;
  std::shared_ptr<MeetingStore> meetings;
  std::shared_ptr<BinaryStore> binaries;
  std::shared_ptr<AttachmentStore> attachments;
  std::shared_ptr<CaptureStore> captures;
  std::shared_ptr<CaptureStreamStore> captureStreams;
  std::shared_ptr<AIPreferenceStore> preferences;
  std::shared_ptr<ProfileStore> profiles;
  std::shared_ptr<TranscriptStore> transcripts;
  std::shared_ptr<DirectSttStore> directStt;
  std::shared_ptr<SummaryStore> summaries;
  std::shared_ptr<RetainedChunkStore> retainedChunks;
  std::shared_ptr<PaletteStore> palette;
  std::shared_ptr<RecipeStore> recipes;
  std::shared_ptr<FolderStore> folders;
  std::shared_ptr<FolderDocumentStore> folderDocuments;
  std::shared_ptr<PlaybackStore> playback;
  std::shared_ptr<SummaryVariantStore> summaryVariants;
  std::shared_ptr<SharingStore> sharing;
  std::shared_ptr<ChatStore> chat;
  std::shared_ptr<RewriteStore> rewrites;
  std::shared_ptr<CalendarStore> calendar;
};

// Installs every endpoint the double answers (readiness, session, login,
// account and trial access, meetings and notes, binary uploads, capture
// sessions, AI preferences, profile details, transcripts, summaries and the
// template catalogue, chat, recipes, calendars), all over one set of session
// accounts. Routes may be installed while it serves.
ServiceStores installAllRoutes(ServiceDouble& service);

}  // namespace norvale::servicedouble
