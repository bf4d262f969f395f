#pragma once

#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <vector>

namespace norvale::servicedouble {

class MeetingStore;
class ServiceDouble;
class SessionAccounts;

// The double's summary variants: per meeting, the templates it lists (the
// standard one first), which of them hold a saved summary and its text, and
// the template the note shows. A select writes the chosen variant's text
// into the meeting's ENHANCED note (revision and order version + 1) when the
// expected revision and order version are the note's, and makes it the
// active one; a repeated Idempotency-Key replays the first answer without
// writing again. Thread-safe: handlers use it on the serving thread, tests
// on their own.
class SummaryVariantStore {
 public:
  struct Variant {
    std::string templateID;
    std::int64_t templateRevision = 1;
    std::string name;
    // A saved variant's summary text; none: not saved.
    std::optional<std::string> text;
  };

  SummaryVariantStore();
  ~SummaryVariantStore();
  SummaryVariantStore(const SummaryVariantStore&) = delete;
  SummaryVariantStore& operator=(const SummaryVariantStore&) = delete;

  // The meeting's list as the service answers it; without one the meeting
  // lists the standard template alone, unsaved.
  void setVariants(const std::string& meetingID, std::vector<Variant> variants,
                   std::optional<std::string> active, bool hasInput, bool hasTranscript);
  // The next reads of the list answer `reply` verbatim (status 200), for
  // malformed replies; std::nullopt goes back to the list.
  void setRawListReply(std::optional<nlohmann::json> reply);
  // The next select requests are refused with `status` and `code` (0: none).
  void refuseSelects(int status, std::string code);

  // Selects that changed a note (a replay does not count).
  int selectWrites() const;
  std::optional<std::string> active(const std::string& meetingID) const;

 private:
  friend std::shared_ptr<SummaryVariantStore> installSummaryVariantRoutes(
      ServiceDouble&, std::shared_ptr<SessionAccounts>, std::shared_ptr<MeetingStore>);
  class Impl;
  std::unique_ptr<Impl> impl_;
};

// Installs, each answering only a live bearer of `accounts` for a meeting
// the user may read:
//   GET  /v1/meetings/{id}/summary-variants
//        -> {"items":[{"template_id","template_revision","name","saved"}],
//            "active_template_id","has_input","has_transcript"}
//   POST /v1/meetings/{id}/summary-variants/select
//        {"template_id","expected_note_revision","expected_order_version"}
//        -> {"note_revision"}; 409 NOTE_REVISION_CONFLICT against another
//        revision, 404 NOT_FOUND for a template with no saved summary.
std::shared_ptr<SummaryVariantStore> installSummaryVariantRoutes(
    ServiceDouble& service, std::shared_ptr<SessionAccounts> accounts,
    std::shared_ptr<MeetingStore> meetings);

}  // namespace norvale::servicedouble
