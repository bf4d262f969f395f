#include <algorithm>
#include <nlohmann/json.hpp>
#include <set>

#include "base/async/Cancellation.h"
#include "base/check/ExceptionAs.h"
#include "base/crypto/UUID.h"
#include "base/json/CanonicalJSON.h"
#include "features/recording/coordinator/NativeAudioFlowCoordinator.h"
#include "features/recording/coordinator/NativeAudioFlowCoordinatorStreamState.h"
#include "features/recording/panel/rules/AudioPanelAccess.h"
#include "features/recording/rules/CapturePath.h"
#include "features/recording/rules/RecordingDiagnostics.h"
#include "features/recording/transcripts/TranscriptCorrectionCoordinator.h"
#include "features/session/http/HTTPFailure.h"
#include "features/session/playback/TranscriptAuthoringFailure.h"
#include "platform/audio/AudioCaptureFailure.h"

namespace norvale {

namespace {

using json = nlohmann::json;
using AuthoringKind = TranscriptAuthoringFailure::Kind;

// The recording panel's whole state, as canonical JSON, stays within this.
constexpr std::size_t kPanelStateBound = 2064384;
constexpr std::size_t kPageRows = 40;

constexpr const char* kLatestReadSentence =
    "最新の文字起こしを読み込めませんでした。表示中の発言は保持しています。再試行してください。";
constexpr const char* kPageReadSentence =
    "文字起こしの続きを読み込めませんでした。表示中の発言は保持しています。再試行してください。";
constexpr const char* kFirstPageSentence =
    "文字起こしのページを読み込めませんでした。表示中のページは保持しています。先頭へ戻るか、同じペ"
    "ージ操作をやり直してください。";
constexpr const char* kScrollSuffix = "（確認コード: TRANSCRIPT_SCROLL_UNAVAILABLE）";
constexpr const char* kPageSuffix = "（TRANSCRIPT_PAGE_UNAVAILABLE）";
constexpr const char* kAuthorityUnverified =
    "訂正権限の再確認に失敗しました。訂正は停止しています。状態を更新して確認してください。";
constexpr const char* kDraftOpenStatus =
    "文字起こしの訂正を保存またはキャンセルしてから操作してください。結果確認中は同じ操作の確認を続"
    "けてください。";

// The sentence with the service's own suffix for a refusal of the
// service, else with the fixed code.
std::string failureLine(const std::exception_ptr& error, const char* sentence,
                        const char* fixedSuffix) {
  if (const auto* failure = exceptionAs<HTTPFailure>(error))
    return std::string(sentence) + failure->safePresentationSuffix();
  return std::string(sentence) + fixedSuffix;
}

// A failure that one read by anchor may cure: the window moved on, or the
// service no longer knows the cursor.
bool staleCursor(const std::exception_ptr& error) {
  if (const auto* failure = exceptionAs<TranscriptAuthoringFailure>(error))
    return failure->kind() == AuthoringKind::stale;
  if (const auto* failure = exceptionAs<HTTPFailure>(error))
    return failure->safeCode() == "CURSOR_STALE" || failure->safeCode() == "INVALID_CURSOR";
  return false;
}

json panelRows(const AuthoritativeTranscriptPage& page) {
  json rows = json::array();
  for (const TranscriptUtterance& row : page.rows()) rows.push_back(row.wire());
  return rows;
}

}  // namespace

Task<AuthoritativeTranscriptPage> NativeAudioFlowCoordinator::fetchTranscript(
    std::optional<std::string> cursor, std::optional<std::string> anchor, bool latest,
    std::int64_t e) {
  AudioFlowAPI::Query query = {{"limit", std::to_string(kPageRows)}, {"order", "PART"}};
  if (cursor && !cursor->empty()) {
    query.emplace_back("cursor", *cursor);
  } else if (anchor) {
    query.emplace_back("anchor_utterance_id", *anchor);
  } else if (latest) {
    query.emplace_back("edge", "LATEST");
  }
  const std::optional<std::string> meeting = CapturePath::meeting(meetingID_);
  if (!meeting) throw AudioCaptureFailure(AudioCaptureFailure::Kind::invalidState);
  auto read =
      request(*meeting + "/transcript", "GET", std::nullopt, std::nullopt, std::move(query), e);
  const json reply = co_await std::move(read);
  AuthoritativeTranscriptPage page(reply);
  if (page.rows().size() > kPageRows || (latest && page.nextCursor()))
    throw TranscriptAuthoringFailure(AuthoringKind::invalidResponse);
  co_return page;
}

Task<void> NativeAudioFlowCoordinator::refreshTranscript(
    std::int64_t e, bool latest, std::optional<std::string> loadingDirection) {
  if (transcriptLoading_ && transcriptLoadDirection_ == "LATEST" && loadingDirection != "LATEST" &&
      !transcriptDraftOpen())
    co_return;
  const std::int64_t generation = ++transcriptReadGeneration_;
  if (transcriptReadTask_) {
    transcriptReadTask_->cancel();
    transcriptReadTask_.reset();
  }
  transcriptLoading_ = true;
  transcriptLoadError_.reset();
  transcriptLoadDirection_ = loadingDirection;
  publish();

  std::exception_ptr failure;
  bool superseded = false;
  try {
    const std::int64_t r0 = transcriptLiveRevision_;
    auto read = fetchTranscript(std::nullopt, std::nullopt, latest, e);
    std::optional<AuthoritativeTranscriptPage> page = co_await std::move(read);
    superseded = transcriptReadGeneration_ != generation;
    if (!superseded && latest && transcriptLiveRevision_ != r0) {
      // Live utterances arrived during the read: the page may miss them.
      const std::int64_t r1 = transcriptLiveRevision_;
      auto again = fetchTranscript(std::nullopt, std::nullopt, true, e);
      page = co_await std::move(again);
      superseded = transcriptReadGeneration_ != generation;
      if (!superseded && transcriptLiveRevision_ != r1)
        throw TranscriptAuthoringFailure(AuthoringKind::stale);
    }
    if (!superseded && !transcriptDraftOpen()) {
      TranscriptWindow window;
      window.replace(*page);
      adoptTranscriptWindow(window);
    }
  } catch (...) {
    failure = std::current_exception();
  }
  const bool stillCurrent = !superseded && valid_ && transcriptReadGeneration_ == generation;
  if (!stillCurrent) {
    if (failure && RecordingDiagnostics::authorizationDenial(failure) && current(e)) invalidate();
    co_return;
  }
  transcriptLoading_ = false;
  transcriptLoadDirection_.reset();
  publish();
  if (failure) std::rethrow_exception(failure);
}

Task<void> NativeAudioFlowCoordinator::refreshTranscriptTailForPresentation() {
  if (!valid_ || !canAct_() || !access_.transcript || transcriptDraftOpen()) co_return;
  if (transcriptLoading_) {
    if (transcriptLoadDirection_ == "LATEST") co_return;
  } else if (!transcriptLaterAvailable_ && transcriptLoadDirection_ != "LATEST" &&
             (transcriptWindow_.page() || !transcript_.empty())) {
    // The live stream keeps the shown tail current.
    ++transcriptReadGeneration_;
    co_return;
  }
  const std::int64_t e = epoch_;
  const std::int64_t generation = transcriptReadGeneration_ + 1;
  std::exception_ptr failure;
  try {
    auto refresh = refreshTranscript(e, true, "LATEST");
    co_await std::move(refresh);
  } catch (...) {
    failure = std::current_exception();
  }
  if (!failure || !current(e) || transcriptReadGeneration_ != generation || !access_.transcript ||
      transcriptDraftOpen())
    co_return;
  if (RecordingDiagnostics::authorizationDenial(failure)) {
    invalidate();
    co_return;
  }
  transcriptLoadDirection_ = "LATEST";
  transcriptLoadError_ = failureLine(failure, kLatestReadSentence, kScrollSuffix);
  publish();
}

void NativeAudioFlowCoordinator::loadMoreTranscript(const std::string& action) {
  const bool previous = action == "TRANSCRIPT_PREVIOUS";
  if (!valid_ || !canAct_() || !access_.transcript || transcriptLoading_ || transcriptDraftOpen())
    return;
  if (state_ == CaptureFlowState::requestingPermission || state_ == CaptureFlowState::starting ||
      state_ == CaptureFlowState::stopping || state_ == CaptureFlowState::finalizing)
    return;
  if (!(previous ? transcriptEarlierAvailable_ : transcriptLaterAvailable_)) return;
  const std::int64_t generation = ++transcriptReadGeneration_;
  const std::int64_t e = epoch_;
  const std::int64_t r0 = transcriptLiveRevision_;
  const bool dirty = transcriptWindowDirty_;
  std::optional<std::string> anchor;
  if (dirty) {
    if (!transcript_.empty()) {
      const std::size_t at =
          previous || transcript_.size() < kPageRows ? 0 : transcript_.size() - kPageRows;
      const auto id = transcript_[at].find("id");
      if (id != transcript_[at].end() && id->is_string()) anchor = id->get<std::string>();
    }
  } else {
    anchor = previous ? transcriptWindow_.leadingAnchorID() : transcriptWindow_.trailingAnchorID();
  }
  transcriptLoading_ = true;
  transcriptLoadError_.reset();
  transcriptLoadDirection_ = previous ? "PREVIOUS" : "NEXT";
  publish();
  transcriptReadTask_ =
      scope_.spawn(loadMoreTranscriptTask(e, generation, r0, previous, dirty, std::move(anchor)));
}

bool NativeAudioFlowCoordinator::transcriptLoadCurrent(
    std::int64_t e, std::int64_t generation, const CancellationToken& cancellation) const {
  return valid_ && canAct_() && epoch_ == e && transcriptReadGeneration_ == generation &&
         access_.transcript && !cancellation.isCancelled();
}

Task<void> NativeAudioFlowCoordinator::loadMoreTranscriptTask(std::int64_t e,
                                                              std::int64_t generation,
                                                              std::int64_t r0, bool previous,
                                                              bool dirty,
                                                              std::optional<std::string> anchor) {
  const CancellationToken cancellation = co_await currentCancellation();
  TranscriptWindow window = transcriptWindow_;
  std::exception_ptr failure;
  try {
    bool anchored = false;
    if (dirty || !window.page()) {
      auto read = fetchTranscript(std::nullopt, anchor, false, e);
      const AuthoritativeTranscriptPage page = co_await std::move(read);
      window.replace(page);
      anchored = true;
    }
    if (transcriptLoadCurrent(e, generation, cancellation) && !transcriptDraftOpen()) {
      for (int attempt = 0;; ++attempt) {
        std::exception_ptr extension;
        try {
          const auto& merged = window.page();
          const std::optional<std::string> cursor = !merged    ? std::nullopt
                                                    : previous ? merged->previousCursor()
                                                               : merged->nextCursor();
          if (cursor) {
            auto read = fetchTranscript(cursor, std::nullopt, false, e);
            const AuthoritativeTranscriptPage page = co_await std::move(read);
            if (!transcriptLoadCurrent(e, generation, cancellation) || transcriptDraftOpen())
              throw TranscriptAuthoringFailure(AuthoringKind::stale);
            if (previous) {
              window.prepend(page);
            } else {
              window.append(page);
            }
          }
        } catch (...) {
          extension = std::current_exception();
        }
        if (!extension) break;
        // One re-anchoring, and only for a window that was not just read.
        if (attempt > 0 || anchored || !staleCursor(extension) ||
            !transcriptLoadCurrent(e, generation, cancellation) || transcriptDraftOpen())
          std::rethrow_exception(extension);
        auto read = fetchTranscript(std::nullopt, anchor, false, e);
        const AuthoritativeTranscriptPage page = co_await std::move(read);
        window.replace(page);
      }
      if (transcriptLoadCurrent(e, generation, cancellation) && !transcriptDraftOpen()) {
        if (transcriptLiveRevision_ == r0) {
          adoptTranscriptWindow(window);
        } else {
          // Live rows changed the shown tail meanwhile: keep them, re-anchor
          // on the next load.
          transcriptWindowDirty_ = true;
        }
      }
    }
  } catch (...) {
    failure = std::current_exception();
  }
  if (!transcriptLoadCurrent(e, generation, cancellation)) co_return;
  if (failure && !transcriptDraftOpen()) {
    if (RecordingDiagnostics::httpStatusIn(failure, {401, 403, 404, 410})) {
      invalidate();
      co_return;
    }
    transcriptLoadError_ = failureLine(failure, kPageReadSentence, kScrollSuffix);
  }
  transcriptLoading_ = false;
  transcriptReadTask_.reset();
  if (!transcriptLoadError_) transcriptLoadDirection_.reset();
  publish();
}

void NativeAudioFlowCoordinator::adoptTranscriptWindow(const TranscriptWindow& window) {
  if (!window.page()) throw TranscriptAuthoringFailure(AuthoringKind::invalidResponse);
  const AuthoritativeTranscriptPage& page = *window.page();
  json rows = panelRows(page);
  const bool allAuthoritative =
      std::all_of(page.rows().begin(), page.rows().end(),
                  [](const TranscriptUtterance& row) { return row.authoritative(); });
  json trial = snapshot();
  trial["transcript"] = rows;
  json slot = transcriptAuthoring().projection(transcriptAuthoring().draft());
  slot["revision"] = page.revision();
  slot["canEdit"] = access_.transcript && access_.editTranscript && allAuthoritative;
  trial["transcriptAuthoring"] = std::move(slot);
  if (canonicalJSONData(trial).size() > kPanelStateBound)
    throw TranscriptAuthoringFailure(AuthoringKind::tooLarge);

  transcriptWindow_ = window;
  transcriptWindowDirty_ = false;
  transcript_ = std::vector<json>(rows.begin(), rows.end());
  ++transcriptRowsRevision_;
  transcriptHasGap_ = page.hasGap() || observedInputGap_;
  transcriptEarlierAvailable_ = page.previousCursor().has_value();
  transcriptLaterAvailable_ = page.nextCursor().has_value();
  transcriptPlaybackRevision_ = page.revision();
  // The interim line follows the newest row; a window that stops short of
  // the tail does not show that row, so it shows no interim line either.
  if (transcriptLaterAvailable_) {
    stream_->partial.clear();
    stream_->partialPosition.reset();
  }
  transcriptAuthoring().setPage(page);
  transcriptAuthoring().updateCapability(access_.transcript ? access_.editTranscript : false);
}

void NativeAudioFlowCoordinator::clearTranscriptWindow() {
  ++transcriptReadGeneration_;
  if (transcriptReadTask_) {
    transcriptReadTask_->cancel();
    transcriptReadTask_.reset();
  }
  transcriptWindow_.clear();
  transcriptWindowDirty_ = false;
  transcriptEarlierAvailable_ = false;
  transcriptLaterAvailable_ = false;
  transcriptLoading_ = false;
  transcriptLoadError_.reset();
  transcriptLoadDirection_.reset();
}

void NativeAudioFlowCoordinator::appendLiveTranscriptUtterance(
    const TranscriptUtterance& utterance) {
  for (const json& row : transcript_) {
    const auto id = row.find("id");
    if (id != row.end() && *id == utterance.id) return;
  }
  ++transcriptLiveRevision_;
  if (transcriptLaterAvailable_) {
    transcriptWindowDirty_ = true;
    return;
  }
  // The window's bound is on its canonical array, whose size is the sum of
  // its rows' own encodings, the commas and the brackets: each row is
  // measured once and nothing is copied, so a final arriving at a full window
  // costs one pass over the rows instead of copies and encodings of them all.
  json added = utterance.wire();
  std::vector<std::size_t> sizes;
  sizes.reserve(transcript_.size() + 1);
  for (const json& row : transcript_) sizes.push_back(canonicalJSONSize(row));
  sizes.push_back(canonicalJSONSize(added));
  std::size_t total = 0;
  for (std::size_t size : sizes) total += size;
  const auto arrayBytes = [](std::size_t count, std::size_t rowBytes) -> std::size_t {
    return count == 0 ? 2 : 2 + rowBytes + (count - 1);
  };
  std::size_t dropped = 0;
  while (sizes.size() - dropped > AuthoritativeTranscriptPage::maximumRows) {
    total -= sizes[dropped];
    ++dropped;
  }
  while (sizes.size() - dropped >= 2 &&
         arrayBytes(sizes.size() - dropped, total) > AuthoritativeTranscriptPage::maximumBytes) {
    total -= sizes[dropped];
    ++dropped;
  }
  // A row that cannot fit the window alone is refused, not shown as nothing.
  if (arrayBytes(sizes.size() - dropped, total) > AuthoritativeTranscriptPage::maximumBytes) {
    throw TranscriptAuthoringFailure(TranscriptAuthoringFailure::Kind::tooLarge);
  }
  if (dropped > 0) transcriptEarlierAvailable_ = true;
  transcript_.erase(transcript_.begin(),
                    transcript_.begin() + static_cast<std::ptrdiff_t>(dropped));
  transcript_.push_back(std::move(added));
  ++transcriptRowsRevision_;
  transcriptWindowDirty_ = true;
}

bool NativeAudioFlowCoordinator::handleTranscriptCommand(const std::string& action,
                                                         const json& payload) {
  if (transcriptDraftOpen()) {
    static const std::set<std::string, std::less<>> refused = {"START",
                                                               "REFRESH",
                                                               "CLOSE",
                                                               "SET_PRESENTATION",
                                                               "GENERATE_SUMMARY",
                                                               "APPLY_SUMMARY",
                                                               "FINISH_AND_GENERATE",
                                                               "OPEN_RECORDING_SETTINGS"};
    if (refused.contains(action)) {
      status_ = kDraftOpenStatus;
      publish();
      return true;
    }
  }
  if (action.starts_with("TRANSCRIPT_EDIT_")) {
    if (action == "TRANSCRIPT_EDIT_BEGIN" &&
        (busy_ || state_ == CaptureFlowState::requestingPermission ||
         state_ == CaptureFlowState::starting || state_ == CaptureFlowState::finalizing ||
         state_ == CaptureFlowState::stopping))
      return true;
    if (action == "TRANSCRIPT_EDIT_BEGIN") stopPlayback();
    transcriptAuthoring().handle(action, payload);
    return true;
  }
  if (action == "TRANSCRIPT_PREVIOUS" || action == "TRANSCRIPT_NEXT") {
    loadMoreTranscript(action);
    return true;
  }
  if (action == "TRANSCRIPT_LATEST") {
    if (transcriptLoadDirection_ == "LATEST" && transcriptLoadError_)
      scope_.spawn(refreshTranscriptTailForPresentation());
    return true;
  }
  if (action != "TRANSCRIPT_FIRST") return false;
  if (transcriptDraftOpen()) {
    status_ = kDraftOpenStatus;
    publish();
    return true;
  }
  if (busy_) return true;
  busy_ = true;
  publish();
  scope_.spawn(firstTranscriptPageTask(epoch_));
  return true;
}

Task<void> NativeAudioFlowCoordinator::firstTranscriptPageTask(std::int64_t e) {
  std::exception_ptr failure;
  try {
    auto refresh = refreshTranscript(e, false, std::nullopt);
    co_await std::move(refresh);
  } catch (...) {
    failure = std::current_exception();
  }
  if (!current(e)) co_return;
  if (failure && RecordingDiagnostics::authorizationDenial(failure)) {
    invalidate();
    co_return;
  }
  busy_ = false;
  if (failure) status_ = failureLine(failure, kFirstPageSentence, kPageSuffix);
  publish();
}

bool NativeAudioFlowCoordinator::transcriptDraftOpen() const {
  return transcriptAuthoring_ && transcriptAuthoring_->draft();
}

TranscriptCorrectionCoordinator& NativeAudioFlowCoordinator::transcriptAuthoring() {
  if (transcriptAuthoring_) return *transcriptAuthoring_;
  // The correction lives inside this coordinator and dies with it, so its
  // closures may hold `this`.
  TranscriptCorrectionCoordinator::Closures closures;
  closures.current = [this] { return valid_ && canAct_(); };
  closures.epoch = [this] { return epoch_; };
  closures.call = [this](json body, std::string key, std::function<void()> guard) {
    return correctionCall(std::move(body), std::move(key), std::move(guard));
  };
  closures.refresh = [this] {
    // The reload after a saved correction replaces a latest read in flight
    // instead of yielding to it: that read began before the commit.
    if (transcriptLoading_ && transcriptLoadDirection_ == "LATEST") transcriptLoading_ = false;
    return refreshTranscript(epoch_, false, std::nullopt);
  };
  closures.refreshSelection = [this](std::vector<std::string> ids) {
    return refreshTranscriptSelection(std::move(ids), epoch_);
  };
  closures.admitProjection = [this](const json& slot) {
    try {
      json state = snapshot();
      state["transcriptAuthoring"] = slot;
      return canonicalJSONData(state).size() <= kPanelStateBound;
    } catch (const std::exception&) {
      return false;
    }
  };
  closures.status = [this](const std::string& line) {
    status_ = line;
    publish();
  };
  closures.changed = [this] { publish(); };
  closures.forbidden = [this] {
    if (valid_) scope_.spawn(refreshTranscriptAuthority());
  };
  transcriptAuthoring_ =
      std::make_unique<TranscriptCorrectionCoordinator>(meetingID_, std::move(closures), executor_);
  return *transcriptAuthoring_;
}

Task<json> NativeAudioFlowCoordinator::correctionCall(json body, std::string key,
                                                      std::function<void()> guard) {
  const CancellationToken cancellation = co_await currentCancellation();
  const std::int64_t e = epoch_;
  fence(e, cancellation);
  guard();
  const std::optional<std::string> meeting = CapturePath::meeting(meetingID_);
  if (!meeting) throw AudioCaptureFailure(AudioCaptureFailure::Kind::invalidState);
  AudioFlowAPI::BeforeDispatch beforeDispatch = [this, e, cancellation, guard] {
    fence(e, cancellation);
    guard();
  };
  std::exception_ptr failure;
  json reply;
  try {
    auto sending = api_->call(*meeting + "/transcript-revisions", "POST", std::move(body),
                              std::move(key), {}, std::move(beforeDispatch));
    reply = co_await std::move(sending);
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    reportTransport(failure);
    std::rethrow_exception(failure);
  }
  fence(e, cancellation);
  guard();
  co_return reply;
}

Task<AuthoritativeTranscriptPage> NativeAudioFlowCoordinator::refreshTranscriptSelection(
    std::vector<std::string> ids, std::int64_t e) {
  const std::set<std::string> distinct(ids.begin(), ids.end());
  if (ids.empty() || ids.size() > 100 || distinct.size() != ids.size())
    throw TranscriptAuthoringFailure(AuthoringKind::invalidEdit);
  for (const std::string& id : ids)
    if (!crypto::UUID::parse(id)) throw TranscriptAuthoringFailure(AuthoringKind::invalidEdit);
  const std::optional<std::string> meeting = CapturePath::meeting(meetingID_);
  if (!meeting) throw AudioCaptureFailure(AudioCaptureFailure::Kind::invalidState);
  std::vector<TranscriptUtterance> rows;
  std::optional<std::int64_t> revision;
  bool gap = false;
  for (std::size_t at = 0; at < ids.size(); at += 3) {
    const std::vector<std::string> batch(
        ids.begin() + static_cast<std::ptrdiff_t>(at),
        ids.begin() + static_cast<std::ptrdiff_t>(std::min(at + 3, ids.size())));
    std::string joined;
    for (const std::string& id : batch) joined += (joined.empty() ? "" : ",") + id;
    auto read = request(
        *meeting + "/transcript", "GET", std::nullopt, std::nullopt,
        AudioFlowAPI::Query{{"limit", "3"}, {"order", "PART"}, {"utterance_ids", joined}}, e);
    const json reply = co_await std::move(read);
    const AuthoritativeTranscriptPage page(reply);
    bool matches = page.rows().size() == batch.size() && !page.nextCursor() &&
                   !page.previousCursor() && (!revision || *revision == page.revision());
    for (const TranscriptUtterance& row : page.rows())
      matches = matches && std::find(batch.begin(), batch.end(), row.id) != batch.end() &&
                row.authoritative();
    if (!matches) throw TranscriptAuthoringFailure(AuthoringKind::stale);
    revision = page.revision();
    rows.insert(rows.end(), page.rows().begin(), page.rows().end());
    gap = gap || page.hasGap();
    if (AuthoritativeTranscriptPage::measureRows(rows) > AuthoritativeTranscriptPage::maximumBytes)
      throw TranscriptAuthoringFailure(AuthoringKind::tooLarge);
  }
  co_return AuthoritativeTranscriptPage(*revision, rows, std::nullopt, std::nullopt, gap);
}

Task<void> NativeAudioFlowCoordinator::refreshTranscriptAuthority() {
  const std::int64_t e = epoch_;
  std::exception_ptr failure;
  try {
    const std::optional<std::string> path = CapturePath::meeting(meetingID_);
    if (!path) throw AudioCaptureFailure(AudioCaptureFailure::Kind::invalidState);
    auto read = request(*path, "GET", std::nullopt, std::nullopt, std::nullopt, e);
    const json reply = co_await std::move(read);
    const AudioPanelAccess access(reply);
    if ((access_.raw && !access.raw) || (access_.edit && !access.edit) ||
        (access_.manage && !access.manage)) {
      invalidate();
      co_return;
    }
    adoptScopedAudioAccess(access);
    transcriptAuthoring().updateCapability(access_.transcript ? access_.editTranscript : false);
    publish();
  } catch (...) {
    failure = std::current_exception();
  }
  if (!failure || !current(e)) co_return;
  if (RecordingDiagnostics::authorizationDenial(failure)) {
    invalidate();
    co_return;
  }
  status_ = failureLine(failure, kAuthorityUnverified, "（TRANSCRIPT_ACCESS_UNVERIFIED）");
  publish();
}

}  // namespace norvale
