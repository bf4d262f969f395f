/*
 * Holds the summary template chosen for generation and checks it with the service before a run.
 * prepareGenerationChoice() records a choice, preflight() reads the template's current form and
 * returns a Ticket, and validate() confirms that the ticket still matches. Staleness rests on the
 * epoch, generation_ and the selectionRevision kept in value_, the published state. When the epoch
 * moves, synchronize() drops the selection and starts that state afresh.
 */
#include "core/summaries/SummaryTemplateCoordinator.h"

#include "core/async/Cancellation.h"
#include "core/audiopanel/CaptureSummaryChoice.h"
#include "core/crypto/UUID.h"
#include "core/http/HTTPFailure.h"
#include "core/summaries/SummaryTemplateFailure.h"
#include "core/summaries/SummaryTemplateItem.h"
#include "strict-json/BridgeValues.h"

namespace norvale {
namespace {

using nlohmann::json;
using Kind = SummaryTemplateFailure::Kind;

constexpr const char* kCheckFailed = "テンプレートを確認できません。更新して選び直してください。";

json freshValue() {
  return {{"selection", nullptr}, {"selectionRevision", 0}, {"loading", false}, {"status", ""}};
}

}  // namespace

// Members initialise in declaration order, so epoch_ must be declared before boundEpoch_, whose
// initialiser calls it.
SummaryTemplateCoordinator::SummaryTemplateCoordinator(std::string workspace,
                                                       std::optional<std::string> actor, Call call,
                                                       std::function<bool()> current,
                                                       std::function<std::int64_t()> epoch)
    : workspace_(std::move(workspace)),
      actor_(std::move(actor)),
      call_(std::move(call)),
      current_(std::move(current)),
      epoch_(std::move(epoch)),
      boundEpoch_(epoch_()),
      value_(freshValue()) {}

// The published revision restarts at 0 here, so selections from two epochs can carry the same
// number. generation_ moves up instead of restarting, which keeps work begun earlier from
// matching.
void SummaryTemplateCoordinator::synchronize() {
  if (boundEpoch_ == epoch_()) return;
  generation_ += 1;
  boundEpoch_ = epoch_();
  selected_.reset();
  explicitlySelected_ = false;
  value_ = freshValue();
}

// Tells whether work begun under these numbers may still write its result. An absent actor passes,
// but a present one must be a canonical UUID.
bool SummaryTemplateCoordinator::valid(std::int64_t generation, std::int64_t epoch,
                                       bool cancelled) const {
  return !closed_ && current_() && (!actor_ || crypto::UUID::isCanonical(*actor_)) &&
         epoch_() == epoch && boundEpoch_ == epoch && generation_ == generation && !cancelled;
}

std::int64_t SummaryTemplateCoordinator::selectionRevision() const {
  return integer(member(value_, "selectionRevision"), 0, kMaxSafeInteger).value_or(0);
}

// Does nothing once another template is selected. Otherwise the revision moves, say from 4 to 5,
// so a ticket or caller holding 4 no longer matches. It does not call onChange; preflight() does
// that after marking.
void SummaryTemplateCoordinator::mark(const SummaryTemplateChoice& choice,
                                      const char* availability) {
  if (!selected_ || selected_->id != choice.id) return;
  json wire = choice.wire();
  wire["availability"] = availability;
  value_["selection"] = std::move(wire);
  value_["selectionRevision"] = selectionRevision() + 1;
}

bool SummaryTemplateCoordinator::prepareGenerationChoice(
    const std::optional<SummaryTemplateChoice>& choice) {
  synchronize();
  if (closed_ || !current_()) return false;
  if (value_["loading"] != false) return false;
  // The checks run before the writes below, so a refused choice leaves the current selection in
  // place. No choice at all is valid and returns to the default.
  if (choice) {
    const json id = choice->id;
    const json name = choice->name;
    if (!SummaryTemplateItem::uuid(&id) || choice->version < 1 ||
        !SummaryTemplateItem::text(&name, 100, true)) {
      return false;
    }
  }
  selected_ = choice;
  explicitlySelected_ = choice.has_value();
  value_["selectionRevision"] = selectionRevision() + 1;
  value_["selection"] = choice ? choice->wire() : json(nullptr);
  value_["status"] = "";
  if (onChange) onChange();
  return true;
}

bool SummaryTemplateCoordinator::acceptsGeneration(std::optional<std::int64_t> revision) {
  synchronize();
  if (closed_ || !current_()) return false;
  if (value_["loading"] != false) return false;
  // A caller that names a revision must match the published one. A caller that names none is
  // accepted only while nothing was chosen explicitly, so it cannot start a run on a choice it
  // does not know about.
  if (revision) {
    const auto published = integer(member(value_, "selectionRevision"), 0, kMaxSafeInteger);
    if (published != revision) return false;
  } else if (explicitlySelected_) {
    return false;
  }
  if (!selected_) return !explicitlySelected_;
  // A selection marked CHANGED or UNAVAILABLE blocks generation until a new choice or an epoch
  // change replaces it.
  const json& selection = value_["selection"];
  return selection.is_object() && selection.value("availability", json()) == "READY";
}

SummaryTemplateChoice SummaryTemplateCoordinator::standardReply(const json& reply) const {
  // The key check must come first: operator[] on a const json, used below for structure, requires
  // the key to exist.
  if (!keys(reply, {"id", "revision", "name", "structure"}) &&
      !keys(reply, {"id", "revision", "name", "structure", "generation_mode"})) {
    throw SummaryTemplateFailure(Kind::invalid);
  }
  if (!SummaryTemplateItem::validGenerationMode(member(reply, "generation_mode")))
    throw SummaryTemplateFailure(Kind::invalid);
  auto id = SummaryTemplateItem::uuid(member(reply, "id"));
  auto revision = SummaryTemplateItem::integer(member(reply, "revision"), 1);
  auto name = SummaryTemplateItem::text(member(reply, "name"), 100, true);
  if (!id || !revision || !name || !reply["structure"].is_object())
    throw SummaryTemplateFailure(Kind::invalid);
  SummaryTemplateItem::validateStructure(reply["structure"]);
  return {*id, *revision, *name};
}

Task<SummaryTemplateCoordinator::Ticket> SummaryTemplateCoordinator::preflight(
    std::optional<std::int64_t> revision, std::function<bool()> canGenerate) {
  if (!acceptsGeneration(revision) || !canGenerate()) throw SummaryTemplateFailure(Kind::stale);
  const CancellationToken cancellation = co_await currentCancellation();
  // These copies are taken before the request suspends, because the members can change while the
  // reply is awaited. The coordinator must outlive this task, which uses its members again
  // afterwards.
  const std::int64_t generation = generation_;
  const std::int64_t epoch = boundEpoch_;
  const std::int64_t selectionAtStart = selectionRevision();
  const std::optional<SummaryTemplateChoice> chosen = selected_;
  // An explicit choice of the standard template is false here and takes the standard endpoint, but
  // its id and version are still compared below.
  const bool chosenTemplate =
      chosen && explicitlySelected_ && chosen->id != SummaryTemplateChoice::standardID;

  std::exception_ptr failure;
  Ticket ticket;
  try {
    json reply;
    if (chosenTemplate) {
      auto read = call_("/v1/templates-recipes/" + chosen->id, "GET", std::nullopt, std::nullopt,
                        {{"workspace_id", workspace_}});
      reply = co_await std::move(read);
    } else {
      auto read = call_("/v1/ai/standard-summary-template", "GET", std::nullopt, std::nullopt, {});
      reply = co_await std::move(read);
    }
    // A choice made during the request moves the revision, so its reply is dropped as stale before
    // it can touch the selection.
    if (!valid(generation, epoch, cancellation.isCancelled()) || !canGenerate() ||
        selectionRevision() != selectionAtStart ||
        !value_["selectionRevision"].is_number_integer()) {
      throw SummaryTemplateFailure(Kind::stale);
    }
    if (chosenTemplate) {
      const SummaryTemplateItem item = SummaryTemplateItem::parse(reply, actor_);
      if (item.choice.id != chosen->id) throw SummaryTemplateFailure(Kind::invalid);
      // A template chosen at version 2 that the service now reports at 3 is marked CHANGED, not
      // silently upgraded; the user's choice was for version 2.
      if (item.choice.version != chosen->version) {
        mark(*chosen, "CHANGED");
        throw SummaryTemplateFailure(Kind::changed);
      }
      ticket = {
          generation, selectionAtStart, epoch, {item.choice.id, chosen->version, item.choice.name}};
    } else {
      // This also guarantees that selected_ holds a value when the explicit branch below
      // dereferences it.
      if (explicitlySelected_ && (!selected_ || selected_->id != SummaryTemplateChoice::standardID))
        throw SummaryTemplateFailure(Kind::stale);
      const SummaryTemplateChoice standard = standardReply(reply);
      if (explicitlySelected_ &&
          (selected_->id != standard.id || selected_->version != standard.version)) {
        mark(*selected_, "CHANGED");
        throw SummaryTemplateFailure(Kind::changed);
      }
      // Without an explicit choice, the version the service reports now is adopted. The revision
      // stays put, so the ticket built from selectionAtStart still matches it.
      selected_ = standard;
      value_["selection"] = standard.wire();
      if (onChange) onChange();
      ticket = {generation, selectionAtStart, epoch, standard};
    }
  } catch (...) {
    failure = std::current_exception();
  }
  if (!failure) co_return ticket;

  // After a close or an epoch change the published state belongs to no one this task may speak
  // for, so the failure is thrown without touching it.
  if (valid(generation, epoch, cancellation.isCancelled())) {
    try {
      std::rethrow_exception(failure);
    } catch (const HTTPFailure& refusal) {
      // These three statuses mark the selection UNAVAILABLE; other failures set only the status
      // text and leave its availability alone.
      const auto status = refusal.status();
      if (selected_ && (status == 403 || status == 404 || status == 410))
        mark(*selected_, "UNAVAILABLE");
    } catch (...) {
    }
    value_["status"] = kCheckFailed;
    if (onChange) onChange();
  }
  // A SummaryTemplateFailure keeps its kind, while any other error from the block above, such as a
  // transport failure, reaches the caller as unavailable.
  try {
    std::rethrow_exception(failure);
  } catch (const SummaryTemplateFailure&) {
    throw;
  } catch (...) {
    throw SummaryTemplateFailure(Kind::unavailable);
  }
}

// Compares the ticket with the present state and makes no request. It does not synchronize: an
// epoch that has moved simply fails valid(). A ticket taken at revision 3 is stale once a new
// choice makes it 4.
void SummaryTemplateCoordinator::validate(const Ticket& ticket) {
  const json& selection = value_["selection"];
  if (!valid(ticket.generation, ticket.epoch, false) ||
      !value_["selectionRevision"].is_number_integer() ||
      selectionRevision() != ticket.selectionRevision || selected_ != ticket.choice ||
      !selection.is_object() || selection.value("availability", json()) != "READY") {
    throw SummaryTemplateFailure(Kind::stale);
  }
}

std::optional<CaptureSummaryChoice> SummaryTemplateCoordinator::endChoice(
    const std::optional<std::string>& modelID) {
  synchronize();
  if (closed_ || !current_() || (actor_ && !crypto::UUID::isCanonical(*actor_)))
    return std::nullopt;
  // selected_ may already hold the standard template fetched by preflight(), so the explicit flag,
  // not selected_, decides between the two kinds of choice.
  if (!explicitlySelected_) return CaptureSummaryChoice::standard(modelID);
  if (!selected_) return std::nullopt;
  return CaptureSummaryChoice::selected(selected_->id, selected_->version, modelID);
}

// Moving generation_ makes a preflight() still awaiting its reply end as stale, without publishing
// a status or calling onChange.
void SummaryTemplateCoordinator::close() {
  closed_ = true;
  generation_ += 1;
  selected_.reset();
}

}  // namespace norvale
