/*
 * Keeps the transcript rows the panel shows, reading them page by page and adding live utterances
 * at the tail. Reads build a TranscriptWindow on the side and adopt() makes it the shown state.
 * Two counters guard the gaps while a read is suspended: readGeneration_ tells a read that a newer
 * one replaced it, and liveRevision_ tells it that live utterances arrived meanwhile. dirty_
 * records that live rows have moved the transcript past window_, so the next loadMore() anchors on
 * a row instead of trusting the window's cursors. An open draft keeps read pages from being
 * adopted.
 */
#include "features/recording/coordinator/TranscriptPages.h"

#include <algorithm>
#include <set>

#include "base/async/Cancellation.h"
#include "base/check/ExceptionAs.h"
#include "base/crypto/UUID.h"
#include "base/json/CanonicalJSON.h"
#include "features/recording/coordinator/TranscriptPagesHost.h"
#include "features/recording/rules/CapturePath.h"
#include "features/recording/rules/RecordingDiagnostics.h"
#include "features/session/http/HTTPFailure.h"
#include "features/session/playback/TranscriptAuthoringFailure.h"
#include "platform/audio/AudioCaptureFailure.h"

namespace norvale {

namespace {

using json = nlohmann::json;
using AuthoringKind = TranscriptAuthoringFailure::Kind;

constexpr const char* kLatestReadSentence =
    "最新の文字起こしを読み込めませんでした。表示中の発言は保持しています。再試行してください。";
constexpr const char* kPageReadSentence =
    "文字起こしの続きを読み込めませんでした。表示中の発言は保持しています。再試行してください。";
constexpr const char* kScrollSuffix = "（確認コード: TRANSCRIPT_SCROLL_UNAVAILABLE）";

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

// An HTTP failure brings its own suffix; for any other failure the caller's fixed one is appended
// to the sentence.
std::string TranscriptPages::failureLine(const std::exception_ptr& error, const char* sentence,
                                         const char* fixedSuffix) {
  if (const auto* failure = exceptionAs<HTTPFailure>(error))
    return std::string(sentence) + failure->safePresentationSuffix();
  return std::string(sentence) + fixedSuffix;
}

TranscriptPages::TranscriptPages(Environment environment, TranscriptPagesHost& host,
                                 TaskScope& scope)
    : meetingID_(std::move(environment.meetingID)), host_(host), scope_(scope) {}

bool TranscriptPages::current(std::int64_t e) const {
  return host_.acting() && host_.epoch() == e;
}

// The test a page load repeats after its suspensions: same epoch, no newer read, transcript still
// visible and not cancelled. One false part means the result must not be shown.
bool TranscriptPages::loadCurrent(std::int64_t e, std::int64_t generation,
                                  const CancellationToken& cancellation) const {
  return current(e) && readGeneration_ == generation && host_.transcriptVisible() &&
         !cancellation.isCancelled();
}

// Cancelling does not move readGeneration_. refresh() and clearWindow() raise it first, so the
// cancelled read also finds itself outdated.
void TranscriptPages::cancelRead() {
  if (readTask_) {
    readTask_->cancel();
    readTask_.reset();
  }
}

Task<AuthoritativeTranscriptPage> TranscriptPages::fetch(std::optional<std::string> cursor,
                                                         std::optional<std::string> anchor,
                                                         bool latest, std::int64_t e) {
  AudioFlowAPI::Query query = {{"limit", std::to_string(pageRows)}, {"order", "PART"}};
  // One position at most is sent, in the order cursor, anchor, latest edge. An empty cursor counts
  // as none, so cursor "" with an anchor sends the anchor.
  if (cursor && !cursor->empty()) {
    query.emplace_back("cursor", *cursor);
  } else if (anchor) {
    query.emplace_back("anchor_utterance_id", *anchor);
  } else if (latest) {
    query.emplace_back("edge", "LATEST");
  }
  const std::optional<std::string> meeting = CapturePath::meeting(meetingID_);
  if (!meeting) throw AudioCaptureFailure(AudioCaptureFailure::Kind::invalidState);
  auto read = host_.read(*meeting + "/transcript", std::move(query), e);
  const json reply = co_await std::move(read);
  AuthoritativeTranscriptPage page(reply);
  // A page read as the latest must end the transcript, so a next cursor in it contradicts the
  // request and the reply is refused.
  if (page.rows().size() > pageRows || (latest && page.nextCursor()))
    throw TranscriptAuthoringFailure(AuthoringKind::invalidResponse);
  co_return page;
}

Task<void> TranscriptPages::refresh(std::int64_t e, bool latest,
                                    std::optional<std::string> loadingDirection) {
  // A read of the tail in progress is left to finish rather than replaced by a plain refresh.
  // Another LATEST read, or an open draft, does go on and supersede it.
  if (loading_ && loadDirection_ == "LATEST" && loadingDirection != "LATEST" && !host_.draftOpen())
    co_return;
  const std::int64_t generation = ++readGeneration_;
  cancelRead();
  loading_ = true;
  loadError_.reset();
  loadDirection_ = loadingDirection;
  host_.publish();

  std::exception_ptr failure;
  bool superseded = false;
  try {
    // Compared after the read to notice live rows. If the revision is 4 here and 5 afterwards, the
    // page is read once more; if it is 6 after that second read, the refresh gives up as stale
    // instead of chasing the stream.
    const std::int64_t r0 = liveRevision_;
    auto read = fetch(std::nullopt, std::nullopt, latest, e);
    std::optional<AuthoritativeTranscriptPage> page = co_await std::move(read);
    superseded = readGeneration_ != generation;
    if (!superseded && latest && liveRevision_ != r0) {
      // Live utterances arrived during the read: the page may miss them.
      const std::int64_t r1 = liveRevision_;
      auto again = fetch(std::nullopt, std::nullopt, true, e);
      page = co_await std::move(again);
      superseded = readGeneration_ != generation;
      if (!superseded && liveRevision_ != r1)
        throw TranscriptAuthoringFailure(AuthoringKind::stale);
    }
    // With a draft open the page is dropped, but the refresh still ends normally and clears
    // loading_ below.
    if (!superseded && !host_.draftOpen()) {
      TranscriptWindow window;
      window.replace(*page);
      adopt(window);
    }
  } catch (...) {
    failure = std::current_exception();
  }
  // The generation is compared again because a fetch that threw skipped the assignment to
  // superseded. An outdated read must leave loading_ and loadDirection_ alone, since they now
  // describe the newer read.
  const bool stillCurrent = !superseded && host_.valid() && readGeneration_ == generation;
  if (!stillCurrent) {
    // A denial of access matters even from an outdated read, as long as the epoch still holds.
    if (failure && RecordingDiagnostics::authorizationDenial(failure) && current(e))
      host_.invalidate();
    co_return;
  }
  loading_ = false;
  loadDirection_.reset();
  host_.publish();
  if (failure) std::rethrow_exception(failure);
}

Task<void> TranscriptPages::refreshAfterCorrection(std::int64_t e) {
  // Without this, refresh() would return early in favour of the running LATEST read, and the
  // correction would not be read back. The mark drops at the call itself, since this function is
  // no coroutine and merely hands on refresh()'s task.
  if (loading_ && loadDirection_ == "LATEST") loading_ = false;
  return refresh(e, false, std::nullopt);
}

Task<void> TranscriptPages::refreshTailForPresentation() {
  if (!host_.acting() || !host_.transcriptVisible() || host_.draftOpen()) co_return;
  if (loading_) {
    if (loadDirection_ == "LATEST") co_return;
  } else if (!laterAvailable_ && loadDirection_ != "LATEST" && (window_.page() || !rows_.empty())) {
    // The live stream keeps the shown tail current.
    ++readGeneration_;
    co_return;
  }
  const std::int64_t e = host_.epoch();
  // refresh() raises the counter once, so this is the number its read will carry. A different
  // number after a failure means a newer read began, and the error is no longer worth showing.
  const std::int64_t generation = readGeneration_ + 1;
  std::exception_ptr failure;
  try {
    auto reading = refresh(e, true, "LATEST");
    co_await std::move(reading);
  } catch (...) {
    failure = std::current_exception();
  }
  if (!failure || !current(e) || readGeneration_ != generation || !host_.transcriptVisible() ||
      host_.draftOpen())
    co_return;
  if (RecordingDiagnostics::authorizationDenial(failure)) {
    host_.invalidate();
    co_return;
  }
  // refresh() cleared the direction when it failed. It is set again because retryLatest() acts
  // only on "LATEST" together with an error.
  loadDirection_ = "LATEST";
  loadError_ = failureLine(failure, kLatestReadSentence, kScrollSuffix);
  host_.publish();
}

void TranscriptPages::retryLatest() {
  if (loadDirection_ == "LATEST" && loadError_) scope_.spawn(refreshTailForPresentation());
}

void TranscriptPages::loadMore(bool previous) {
  if (!host_.acting() || !host_.transcriptVisible() || loading_ || host_.draftOpen()) return;
  if (host_.recordingInTransition()) return;
  if (!(previous ? earlierAvailable_ : laterAvailable_)) return;
  const std::int64_t generation = ++readGeneration_;
  const std::int64_t e = host_.epoch();
  const std::int64_t r0 = liveRevision_;
  const bool wasDirty = dirty_;
  std::optional<std::string> anchor;
  if (wasDirty) {
    if (!rows_.empty()) {
      // Loading backwards anchors on the first row, loading forwards on the first of the last
      // pageRows rows. With pageRows + 30 rows held, the forward anchor is at index 30; with less
      // than a page it is row 0.
      const std::size_t at = previous || rows_.size() < pageRows ? 0 : rows_.size() - pageRows;
      const auto id = rows_[at].find("id");
      if (id != rows_[at].end() && id->is_string()) anchor = id->get<std::string>();
    }
  } else {
    anchor = previous ? window_.leadingAnchorID() : window_.trailingAnchorID();
  }
  loading_ = true;
  loadError_.reset();
  loadDirection_ = previous ? "PREVIOUS" : "NEXT";
  host_.publish();
  readTask_ = scope_.spawn(loadMoreTask(e, generation, r0, previous, wasDirty, std::move(anchor)));
}

Task<void> TranscriptPages::loadMoreTask(std::int64_t e, std::int64_t generation, std::int64_t r0,
                                         bool previous, bool wasDirty,
                                         std::optional<std::string> anchor) {
  const CancellationToken cancellation = co_await currentCancellation();
  // The work is done on a copy, so a failed or outdated load leaves window_ and the shown rows as
  // they were.
  TranscriptWindow window = window_;
  std::exception_ptr failure;
  try {
    bool anchored = false;
    // After live changes the cursors of the window no longer match the rows on show, so a page
    // around the anchor replaces it before it is extended.
    if (wasDirty || !window.page()) {
      auto read = fetch(std::nullopt, anchor, false, e);
      const AuthoritativeTranscriptPage page = co_await std::move(read);
      window.replace(page);
      anchored = true;
    }
    if (loadCurrent(e, generation, cancellation) && !host_.draftOpen()) {
      // At most two rounds. The first extends by cursor; if that cursor is stale, the window is
      // read again around the anchor and the second round uses the new cursor. A failure in the
      // second round is passed on.
      for (int attempt = 0;; ++attempt) {
        std::exception_ptr extension;
        try {
          const auto& merged = window.page();
          const std::optional<std::string> cursor = !merged    ? std::nullopt
                                                    : previous ? merged->previousCursor()
                                                               : merged->nextCursor();
          // No cursor means there is nothing further in that direction; the loop then ends without
          // a failure and the window is adopted as it stands.
          if (cursor) {
            auto read = fetch(cursor, std::nullopt, false, e);
            const AuthoritativeTranscriptPage page = co_await std::move(read);
            // This throws the same stale kind that staleCursor() accepts, but the handler tests
            // these conditions again and so does not re-anchor for a load that is over.
            if (!loadCurrent(e, generation, cancellation) || host_.draftOpen())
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
            !loadCurrent(e, generation, cancellation) || host_.draftOpen())
          std::rethrow_exception(extension);
        auto read = fetch(std::nullopt, anchor, false, e);
        const AuthoritativeTranscriptPage page = co_await std::move(read);
        window.replace(page);
      }
      if (loadCurrent(e, generation, cancellation) && !host_.draftOpen()) {
        if (liveRevision_ == r0) {
          adopt(window);
        } else {
          // Live rows changed the shown tail meanwhile: keep them, re-anchor
          // on the next load.
          dirty_ = true;
        }
      }
    }
  } catch (...) {
    failure = std::current_exception();
  }
  if (!loadCurrent(e, generation, cancellation)) co_return;
  // A failure while a draft is open is not shown; loading_ is still cleared below.
  if (failure && !host_.draftOpen()) {
    if (RecordingDiagnostics::httpStatusIn(failure, {401, 403, 404, 410})) {
      host_.invalidate();
      co_return;
    }
    loadError_ = failureLine(failure, kPageReadSentence, kScrollSuffix);
  }
  loading_ = false;
  readTask_.reset();
  // After an error the direction stays, so the state still tells which way the load was going.
  if (!loadError_) loadDirection_.reset();
  host_.publish();
}

void TranscriptPages::adopt(const TranscriptWindow& window) {
  if (!window.page()) throw TranscriptAuthoringFailure(AuthoringKind::invalidResponse);
  const AuthoritativeTranscriptPage& page = *window.page();
  json rows = panelRows(page);
  // A single row that is not authoritative turns editing off for the whole window.
  const bool allAuthoritative =
      std::all_of(page.rows().begin(), page.rows().end(),
                  [](const TranscriptUtterance& row) { return row.authoritative(); });
  // The new rows are tried in a copy of the whole panel state, and its encoded size is checked
  // before any field changes. A window that is too large therefore throws with the old one still
  // on show.
  json trial = host_.panelState();
  trial["transcript"] = rows;
  json slot = host_.correctionSlot();
  slot["revision"] = page.revision();
  slot["canEdit"] = host_.transcriptEditable() && allAuthoritative;
  trial["transcriptAuthoring"] = std::move(slot);
  if (canonicalJSONData(trial).size() > panelStateBound)
    throw TranscriptAuthoringFailure(AuthoringKind::tooLarge);

  window_ = window;
  dirty_ = false;
  rows_ = std::vector<json>(rows.begin(), rows.end());
  ++rowsRevision_;
  earlierAvailable_ = page.previousCursor().has_value();
  laterAvailable_ = page.nextCursor().has_value();
  playbackRevision_ = page.revision();
  // Called last, so the host finds the rows, flags and revisions already updated if it reads them
  // back.
  host_.windowAdopted(page, laterAvailable_);
}

void TranscriptPages::clearWindow() {
  // Raised before the cancel, so a read that still completes no longer matches and cannot bring
  // its page back. The rows in rows_ stay; clear() drops those too.
  ++readGeneration_;
  cancelRead();
  window_.clear();
  dirty_ = false;
  earlierAvailable_ = false;
  laterAvailable_ = false;
  loading_ = false;
  loadError_.reset();
  loadDirection_.reset();
}

void TranscriptPages::clear() {
  clearWindow();
  rows_.clear();
  ++rowsRevision_;
}

void TranscriptPages::appendLive(const TranscriptUtterance& utterance) {
  // An utterance already shown is ignored before liveRevision_ moves, so a repeated delivery does
  // not force a running read to start over.
  for (const json& row : rows_) {
    const auto id = row.find("id");
    if (id != row.end() && *id == utterance.id) return;
  }
  ++liveRevision_;
  // Later pages are not loaded, so appending here would leave a hole between the last row and this
  // one. The utterance is left for a later read, and the raised liveRevision_ still warns reads
  // under way.
  if (laterAvailable_) {
    dirty_ = true;
    return;
  }
  // The window's bound is on its canonical array, whose size is the sum of
  // its rows' own encodings, the commas and the brackets: each row is
  // measured once and nothing is copied, so a final arriving at a full window
  // costs one pass over the rows instead of copies and encodings of them all.
  json added = utterance.wire();
  std::vector<std::size_t> sizes;
  sizes.reserve(rows_.size() + 1);
  for (const json& row : rows_) sizes.push_back(canonicalJSONSize(row));
  sizes.push_back(canonicalJSONSize(added));
  std::size_t total = 0;
  for (std::size_t size : sizes) total += size;
  // Two brackets, the rows, and a comma between neighbours: rows of 10, 20 and 30 bytes make 2 +
  // 60 + 2 = 64.
  const auto arrayBytes = [](std::size_t count, std::size_t rowBytes) -> std::size_t {
    return count == 0 ? 2 : 2 + rowBytes + (count - 1);
  };
  std::size_t dropped = 0;
  // The oldest rows go first, by count and then by bytes. The loops just move dropped and total;
  // rows_ is untouched until both limits are met.
  while (sizes.size() - dropped > AuthoritativeTranscriptPage::maximumRows) {
    total -= sizes[dropped];
    ++dropped;
  }
  // Stops at one row, so the new utterance is never dropped; if it is too large by itself, the
  // check below refuses it.
  while (sizes.size() - dropped >= 2 &&
         arrayBytes(sizes.size() - dropped, total) > AuthoritativeTranscriptPage::maximumBytes) {
    total -= sizes[dropped];
    ++dropped;
  }
  // A row that cannot fit the window alone is refused, not shown as nothing.
  if (arrayBytes(sizes.size() - dropped, total) > AuthoritativeTranscriptPage::maximumBytes) {
    throw TranscriptAuthoringFailure(TranscriptAuthoringFailure::Kind::tooLarge);
  }
  // Dropped rows still exist before the window, so loading backwards must be offered even if the
  // transcript's start was on show.
  if (dropped > 0) earlierAvailable_ = true;
  rows_.erase(rows_.begin(), rows_.begin() + static_cast<std::ptrdiff_t>(dropped));
  rows_.push_back(std::move(added));
  ++rowsRevision_;
  dirty_ = true;
}

Task<AuthoritativeTranscriptPage> TranscriptPages::readSelection(std::vector<std::string> ids,
                                                                 std::int64_t e) {
  const std::set<std::string> distinct(ids.begin(), ids.end());
  // Takes 1 to 100 different ids. A repeat makes the set smaller than the list, as with two equal
  // ids giving 1 against 2.
  if (ids.empty() || ids.size() > 100 || distinct.size() != ids.size())
    throw TranscriptAuthoringFailure(AuthoringKind::invalidEdit);
  for (const std::string& id : ids)
    if (!crypto::UUID::parse(id)) throw TranscriptAuthoringFailure(AuthoringKind::invalidEdit);
  const std::optional<std::string> meeting = CapturePath::meeting(meetingID_);
  if (!meeting) throw AudioCaptureFailure(AudioCaptureFailure::Kind::invalidState);
  std::vector<TranscriptUtterance> rows;
  std::optional<std::int64_t> revision;
  bool gap = false;
  // Reads three ids at a time: 7 ids take three requests, of 3, 3 and 1.
  for (std::size_t at = 0; at < ids.size(); at += 3) {
    const std::vector<std::string> batch(
        ids.begin() + static_cast<std::ptrdiff_t>(at),
        ids.begin() + static_cast<std::ptrdiff_t>(std::min(at + 3, ids.size())));
    std::string joined;
    for (const std::string& id : batch) joined += (joined.empty() ? "" : ",") + id;
    auto read = host_.read(
        *meeting + "/transcript",
        AudioFlowAPI::Query{{"limit", "3"}, {"order", "PART"}, {"utterance_ids", joined}}, e);
    const json reply = co_await std::move(read);
    const AuthoritativeTranscriptPage page(reply);
    // A batch must come back whole, without cursors and at the revision of the batches before it.
    // Otherwise the joined page would mix two states of the transcript, so a change between
    // requests ends the selection as stale.
    bool matches = page.rows().size() == batch.size() && !page.nextCursor() &&
                   !page.previousCursor() && (!revision || *revision == page.revision());
    for (const TranscriptUtterance& row : page.rows())
      matches = matches && std::find(batch.begin(), batch.end(), row.id) != batch.end() &&
                row.authoritative();
    if (!matches) throw TranscriptAuthoringFailure(AuthoringKind::stale);
    revision = page.revision();
    rows.insert(rows.end(), page.rows().begin(), page.rows().end());
    gap = gap || page.hasGap();
    // Measured after each batch, so an oversized selection stops before the remaining requests are
    // made.
    if (AuthoritativeTranscriptPage::measureRows(rows) > AuthoritativeTranscriptPage::maximumBytes)
      throw TranscriptAuthoringFailure(AuthoringKind::tooLarge);
  }
  // revision is set by now: the list is not empty, so the loop ran at least once.
  co_return AuthoritativeTranscriptPage(*revision, rows, std::nullopt, std::nullopt, gap);
}

}  // namespace norvale
