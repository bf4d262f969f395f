#pragma once

#include <cstdint>
#include <exception>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "base/async/Task.h"
#include "base/async/TaskScope.h"
#include "features/recording/transcripts/AuthoritativeTranscriptPage.h"
#include "features/recording/transcripts/TranscriptWindow.h"

namespace norvale {

class CancellationToken;
class TranscriptPagesHost;

// The stretch of a meeting's transcript its audio panel shows: the window of
// the service's pages (read 40 utterances at a time, by cursor, by anchor or
// at either edge), the rows shown, and the final utterances of the live
// stream added at the tail. A window is shown only when the whole panel
// state still fits its bound; a live row past the bounds pushes the oldest
// rows out, and one that cannot fit alone is refused.
//
// - Main thread only; its reads run in the owner's scope. Each read takes a
//   new read generation, and a read that is no longer the latest, whose
//   epoch went or whose reader lost the transcript ends without effect.
// - A page read by cursor that the service calls stale is read once again
//   by anchor; a window the live stream changed during a read is kept and
//   marked dirty, so the next read re-anchors.
// - While the user has a correction open, nothing read replaces the shown
//   rows.
// - A read the service refuses for the user's rights ends the panel.
class TranscriptPages {
 public:
  struct Environment {
    std::string meetingID;
  };

  TranscriptPages(Environment environment, TranscriptPagesHost& host, TaskScope& scope);
  TranscriptPages(const TranscriptPages&) = delete;
  TranscriptPages& operator=(const TranscriptPages&) = delete;

  // `sentence` with the service's own suffix for a refusal of the service,
  // else with `fixedSuffix`: the panel's line for a failed read.
  static std::string failureLine(const std::exception_ptr& error, const char* sentence,
                                 const char* fixedSuffix);

  // The service's page limit of one read.
  static constexpr std::size_t pageRows = 40;
  // The recording panel's whole state, as canonical JSON, stays within this.
  static constexpr std::size_t panelStateBound = 2064384;

  // One read of 40 utterances in part order: by cursor, else by anchor, else
  // the latest page (`latest`), else the first page; fenced on `e`.
  Task<AuthoritativeTranscriptPage> fetch(std::optional<std::string> cursor,
                                          std::optional<std::string> anchor, bool latest,
                                          std::int64_t e);
  // Replaces the window with the first or the latest page; rethrows its
  // failure while its read is still the current one.
  Task<void> refresh(std::int64_t e, bool latest, std::optional<std::string> loadingDirection);
  // The reload after a saved correction: it replaces a latest read in flight
  // instead of yielding to it, as that read began before the commit.
  Task<void> refreshAfterCorrection(std::int64_t e);
  // Brings the panel to the latest page when it is presented; never throws.
  Task<void> refreshTailForPresentation();
  // Reads the latest page again after its read failed ("TRANSCRIPT_LATEST").
  void retryLatest();
  // Starts loading the page before (`previous`) or after the shown rows,
  // when nothing stands in the way.
  void loadMore(bool previous);
  // Makes `window` the shown transcript unless the panel state would grow
  // past its bound (tooLarge, nothing changed). Does not publish.
  void adopt(const TranscriptWindow& window);
  // Forgets the window and any read in flight; the rows stay. Does not
  // publish.
  void clearWindow();
  // Forgets the window and the rows. Does not publish.
  void clear();
  // A final utterance of the live stream: shown at the tail (oldest rows
  // dropped past the window's bounds), or only noted while the panel shows
  // an earlier stretch. A row that cannot fit the window alone throws
  // TranscriptAuthoringFailure(tooLarge) and changes nothing.
  void appendLive(const TranscriptUtterance& utterance);
  // The utterances `ids` as the service now has them, read three at a time;
  // one page at one revision without cursors.
  Task<AuthoritativeTranscriptPage> readSelection(std::vector<std::string> ids, std::int64_t e);
  // Rights that no longer let the shown window be played: no playback
  // selection of it holds.
  void withdrawPlaybackRevision() { playbackRevision_ = 0; }

  const TranscriptWindow& window() const { return window_; }
  const std::vector<nlohmann::json>& rows() const { return rows_; }
  // Moves with every change of rows().
  std::uint64_t rowsRevision() const { return rowsRevision_; }
  bool dirty() const { return dirty_; }
  bool earlierAvailable() const { return earlierAvailable_; }
  bool laterAvailable() const { return laterAvailable_; }
  bool loading() const { return loading_; }
  const std::optional<std::string>& loadError() const { return loadError_; }
  const std::optional<std::string>& loadDirection() const { return loadDirection_; }
  std::int64_t readGeneration() const { return readGeneration_; }
  // The revision of the window a transcript playback may select from.
  std::int64_t playbackRevision() const { return playbackRevision_; }

 private:
  bool current(std::int64_t e) const;
  bool loadCurrent(std::int64_t e, std::int64_t generation,
                   const CancellationToken& cancellation) const;
  Task<void> loadMoreTask(std::int64_t e, std::int64_t generation, std::int64_t r0, bool previous,
                          bool dirty, std::optional<std::string> anchor);
  void cancelRead();

  const std::string meetingID_;
  TranscriptPagesHost& host_;
  TaskScope& scope_;

  TranscriptWindow window_;
  std::vector<nlohmann::json> rows_;
  std::uint64_t rowsRevision_ = 0;
  bool dirty_ = false;
  bool earlierAvailable_ = false;
  bool laterAvailable_ = false;
  bool loading_ = false;
  std::optional<std::string> loadError_;
  std::optional<std::string> loadDirection_;
  std::int64_t readGeneration_ = 0;
  // Moves with every live row the stream delivers.
  std::int64_t liveRevision_ = 0;
  std::optional<TaskHandle> readTask_;
  std::int64_t playbackRevision_ = 0;
};

}  // namespace norvale
