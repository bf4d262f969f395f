/*
 * Keeps sealed staging records on disk, one final file per intent under account, workspace and
 * note directories. Operations on those files run inside a Section, which takes the process mutex,
 * a deadline and the flock on the root, then checks owner and location again between steps. A save
 * writes a temporary beside the final name, publishes it by rename, syncs the directory, verifies
 * the result and only then drops the old copy. A temporary left behind blocks further saves in the
 * whole account until sweep removes it. published_ remembers what this store last published for an
 * intent, which can spare replace a full open.
 */
#include "features/notes/images/staging/NoteImageStagingStore.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <mutex>
#include <nlohmann/json.hpp>
#include <set>

#include "base/crypto/CryptoError.h"
#include "base/crypto/UUID.h"
#include "base/json/BridgeValues.h"
#include "features/notes/images/staging/NoteImageHeldDirectory.h"
#include "features/notes/images/staging/NoteImageStagingCrypto.h"
#include "features/notes/images/staging/NoteImageStagingFailure.h"
#include "features/notes/images/staging/NoteImageStagingJSON.h"
#include "features/notes/images/staging/NoteImageStagingKeys.h"
#include "features/notes/images/staging/NoteImageStagingLimits.h"
#include "features/notes/images/staging/NoteImageStagingLocation.h"
#include "features/notes/images/staging/NoteImageStagingRecord.h"
#include "features/notes/images/staging/NoteImageStagingSealing.h"

namespace norvale {

namespace {

using Kind = NoteImageStagingFailure::Kind;
using State = NoteImageStagingState;
using Check = NoteImageHeldDirectory::Check;

// Measured from the moment the process mutex is held and shared by the whole operation, not
// granted anew to each step.
constexpr double kDeadlineSeconds = 15;

// One operation of any store at a time in this process.
std::mutex& serialization() {
  static std::mutex lock;
  return lock;
}

// The steady clock does not jump when the wall clock is set, so a time change can neither cut
// short nor extend a deadline.
double uptimeSeconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

struct ParsedName {
  std::string intent;
  bool temp = false;
};

// Accepts just the two name forms that save creates. Any other name in a note directory stops the
// walk as corrupt instead of being passed over.
ParsedName parseName(const std::string& name) {
  // 41 is 36 characters of UUID plus 5 of ".json".
  if (name.size() == 41 && name.ends_with(".json") &&
      NoteImageStagingJSON::uuid(std::string_view(name).substr(0, 36))) {
    return {name.substr(0, 36), false};
  }
  // 87 is 9 for ".pending-", 73 for two UUIDs joined by a dash, and 5 for ".json". The first UUID
  // is the intent; the second only makes the name unique.
  if (name.size() == 87 && name.starts_with(".pending-") && name.ends_with(".json")) {
    const std::string_view middle = std::string_view(name).substr(9, 73);
    if (NoteImageStagingJSON::uuid(middle.substr(0, 36)) && middle[36] == '-' &&
        NoteImageStagingJSON::uuid(middle.substr(37, 36))) {
      return {std::string(middle.substr(0, 36)), true};
    }
  }
  failStaging(Kind::corrupt);
}

// The "nonce" of an envelope that passed the strict parse when it was
// opened: in canonical form it is the one member written "nonce":"...", and
// Base64 holds no quote, so the text is found without parsing 37 MB again.
std::string nonceOf(std::string_view envelope) {
  constexpr std::string_view key = "\"nonce\":\"";
  const std::size_t at = envelope.rfind(key);
  if (at == std::string_view::npos) return {};
  const std::size_t start = at + key.size();
  const std::size_t end = envelope.find('"', start);
  if (end == std::string_view::npos) return {};
  return std::string(envelope.substr(start, end - start));
}

// States that sweep retires at once in the scope's own note, without waiting for expiry.
bool isFinished(State state) {
  return state == State::committed || state == State::rejected || state == State::discarded;
}

}  // namespace

// One file as the inventory walk saw it. No content is read for it; the identity lets a later step
// notice that the file was replaced since the walk.
struct NoteImageStagingStore::Entry {
  std::string workspace;
  std::string note;
  std::string name;
  std::string intent;
  bool temp = false;
  NoteImageFileIdentity identity;
};

// One locked operation: the held root, its flock and the check point.
class NoteImageStagingStore::Section {
 public:
  // The owner, clock and fault callbacks run while this mutex is held, so they must not call back
  // into a store on the same thread. A busy mutex fails the operation at once rather than queueing
  // it.
  Section(const NoteImageStagingStore& store, const Owner& owner)
      : store_(store), owner_(owner), guard_(serialization(), std::try_to_lock) {
    if (!guard_.owns_lock()) failStagingDurability();
    // Must precede the first check(), which compares against it; the initial 0 would count as
    // already past.
    deadline_ = store_.clock_() + kDeadlineSeconds;
    check();
    root_ = NoteImageHeldDirectory::open(store_.location_->root(), true);
    // The mutex covers this process and the flock covers others. Without LOCK_NB the call could
    // block past the deadline, where no check() runs.
    if (::flock(root_->fd(), LOCK_EX | LOCK_NB) != 0) failStagingDurability();
    flocked_ = true;
    // Ownership or location may have changed while the root was opened and locked, so both are
    // checked again before any use.
    check();
    root_->validate();
  }

  ~Section() {
    // Runs before the members are destroyed, so the root descriptor is still open here and the
    // mutex is released last.
    if (flocked_) ::flock(root_->fd(), LOCK_UN);
  }

  // The owner's result is not looked at, so it can stop an operation only by throwing. The
  // deadline itself is already too late: started at 100, an operation passes at 114.9 and fails at
  // 115.
  void check() const {
    if (!(store_.clock_() < deadline_)) failStagingDurability();
    owner_();
    store_.location_->validate();
  }

  // Captures this, so the returned function must not outlive the section. It is handed to long
  // reads and writes so that they can stop midway.
  Check checker() const {
    return [this] { check(); };
  }

  const NoteImageHeldDirectory& root() const { return *root_; }

  // The account and note directories of the scope, or none when missing.
  std::optional<
      std::pair<std::unique_ptr<NoteImageHeldDirectory>, std::unique_ptr<NoteImageHeldDirectory>>>
  paths(const NoteImageStagingScope& scope, bool create) const {
    auto account = root_->child(scope.accountHash(), create, false);
    if (!account) return std::nullopt;
    auto workspace = account->child(scope.workspaceHash(), create, false);
    if (!workspace) return std::nullopt;
    auto note = workspace->child(scope.noteHash(), create, false);
    if (!note) return std::nullopt;
    // The account is kept for the inventory, since quotas span it, and the note for the file work.
    // The workspace handle is needed only to reach the note and is dropped here.
    return std::make_pair(std::move(account), std::move(note));
  }

  // Walks every workspace and note of the account, since the limits apply to the account as a
  // whole. An odd name or an exceeded limit anywhere in it therefore fails operations on other
  // notes too.
  std::vector<Entry> inventory(const NoteImageHeldDirectory& account) const {
    std::vector<Entry> entries;
    std::set<std::string> triples;
    std::int64_t total = 0;
    const Check checkPoint = checker();
    for (const auto& workspaceName : account.names(checkPoint)) {
      const auto workspace = account.child(workspaceName, false, false);
      if (!workspace) failStagingDurability();
      for (const auto& noteName : workspace->names(checkPoint)) {
        const auto note = workspace->child(noteName, false, false);
        if (!note) failStagingDurability();
        for (const auto& fileName : note->names(checkPoint)) {
          check();
          const ParsedName parsed = parseName(fileName);
          const auto identity = note->identity(fileName);
          if (!identity) failStagingDurability();
          total += identity->size;
          // Tested before the entry is added: with a limit of 3 files, the fourth fails. A total
          // exactly equal to the byte limit still passes.
          if (entries.size() >= static_cast<std::size_t>(NoteImageStagingLimits::accountFiles) ||
              total > NoteImageStagingLimits::account) {
            failStaging(Kind::quota);
          }
          // A final file and a temporary of the same intent give the same triple, so together they
          // count as one intent but as two files.
          triples.insert(workspaceName + ":" + noteName + ":" + parsed.intent);
          if (triples.size() > static_cast<std::size_t>(NoteImageStagingLimits::intents)) {
            failStaging(Kind::quota);
          }
          entries.push_back(
              Entry{workspaceName, noteName, fileName, parsed.intent, parsed.temp, *identity});
        }
      }
    }
    account.validate();
    return entries;
  }

  // Adds up a finished walk without touching the disk. A 100-byte record with a 100-byte temporary
  // of the same intent gives 200 actualBytes, 1 logical intent and 1 quarantined file.
  static NoteImageStagingInventory count(const std::vector<Entry>& entries) {
    NoteImageStagingInventory inventory;
    std::set<std::string> triples;
    for (const auto& entry : entries) {
      triples.insert(entry.workspace + ":" + entry.note + ":" + entry.intent);
      inventory.actualBytes += entry.identity.size;
      if (entry.temp) ++inventory.quarantinedFiles;
    }
    inventory.logicalIntents = static_cast<std::int64_t>(triples.size());
    return inventory;
  }

  // Returns the account's stored key, or makes one if creation is allowed and the account holds no
  // files.
  NoteImageStagingKey key(const NoteImageStagingScope& scope, bool allowCreate,
                          bool accountEmpty) const {
    check();
    const std::string account = scope.accountHash();
    if (auto stored = store_.keys_->read(account)) {
      check();
      return NoteImageStagingKey(*stored);
    }
    // Files already present were sealed under the lost key, and a new one could not open them, so
    // a missing key is an error as soon as any file exists.
    if (!allowCreate || !accountEmpty) failStaging(Kind::keyUnavailable);
    check();
    const auto fresh = NoteImageStagingKey::fresh(store_.random_);
    check();
    store_.keys_->create(fresh, account);
    check();
    // Read back before anything is sealed, so that no record depends on a key that was not stored
    // or that differs from the one just made.
    const auto again = store_.keys_->read(account);
    if (!again || *again != fresh) failStaging(Kind::keyUnavailable);
    return NoteImageStagingKey(*again);
  }

 private:
  const NoteImageStagingStore& store_;
  const Owner& owner_;
  std::unique_lock<std::mutex> guard_;
  double deadline_ = 0;
  std::unique_ptr<NoteImageHeldDirectory> root_;
  bool flocked_ = false;
};

// An empty random or clock falls back to the system source and the steady clock, while an empty
// fault stays empty and does nothing. The location is validated here, so a bad one fails
// construction.
NoteImageStagingStore::NoteImageStagingStore(std::shared_ptr<NoteImageStagingLocation> location,
                                             std::shared_ptr<NoteImageStagingKeys> keys,
                                             NoteImageStagingRandom random, Clock clock,
                                             Fault fault)
    : location_(std::move(location)),
      keys_(std::move(keys)),
      random_(random ? std::move(random)
                     : NoteImageStagingRandom(&NoteImageStagingKey::systemRandom)),
      clock_(clock ? std::move(clock) : Clock(&uptimeSeconds)),
      fault_(std::move(fault)) {
  location_->validate();
}

NoteImageStagingStore::~NoteImageStagingStore() = default;

// A throw from the hook acts like a failure at that stage. At beforeCleanup it ends as
// cleanupConfirmed false; at afterTempSync or beforePublish it leaves the temporary in place.
void NoteImageStagingStore::fault(FaultStage stage) const {
  if (fault_) fault_(stage);
}

NoteImageStagingDurableResult NoteImageStagingStore::createInitial(
    const NoteImageStagingRecord& record, bool explicitHumanImport, const Owner& owner) {
  // A new record starts only from an explicit import and in the ready state; later states are
  // reached through replace.
  if (!explicitHumanImport || record.state() != State::ready) failStaging(Kind::stale);
  return save(record, nullptr, true, owner);
}

NoteImageStagingDurableResult NoteImageStagingStore::replace(const NoteImageStagingRecord& record,
                                                             const NoteImageStagingRecord& previous,
                                                             const Owner& owner) {
  // Runs before any lock is taken. Its result is not used, so a forbidden move has to be refused
  // by an exception.
  previous.permitsSuccessor(record);
  return save(record, &previous, false, owner);
}

// Shared path of createInitial and replace: previous is null exactly when create is true. An
// exception after the rename does not undo it, so a failed call may still have published the new
// record.
NoteImageStagingDurableResult NoteImageStagingStore::save(const NoteImageStagingRecord& record,
                                                          const NoteImageStagingRecord* previous,
                                                          bool create, const Owner& owner) {
  Section section(*this, owner);
  const auto& scope = record.scope();
  const auto& intent = record.intent();
  auto paths = section.paths(scope, create);
  if (!paths) failStagingDurability();
  const auto& [account, note] = *paths;
  const auto entries = section.inventory(*account);
  const auto inventory = Section::count(entries);
  // A temporary of any note in the account blocks this save, not only one of the same intent.
  if (inventory.quarantinedFiles > 0) failStagingDurability();
  const auto mine = std::count_if(entries.begin(), entries.end(), [&](const Entry& entry) {
    return entry.workspace == scope.workspaceHash() && entry.note == scope.noteHash() &&
           entry.intent == intent;
  });
  // A create needs the intent to be absent from this note; a replace needs exactly one file for
  // it.
  if (mine != (create ? 0 : 1)) failStagingDurability();
  // Each intent is charged a full reservation whatever its file's size. With a reservation of 40
  // and an account limit of 100, a third intent would need 120 and is refused. A replace adds no
  // intent.
  const std::int64_t intents = inventory.logicalIntents + (create ? 1 : 0);
  if (intents > NoteImageStagingLimits::intents ||
      intents * NoteImageStagingLimits::reservation > NoteImageStagingLimits::account) {
    failStaging(Kind::quota);
  }
  // Only a create in an account without files may make a key.
  const auto key = section.key(scope, create, entries.empty());
  const Check check = section.checker();
  const std::string finalName = intent + ".json";
  // Kept as the reference for the old file: it is compared again before the rename, after it, and
  // when the old copy is removed.
  const auto existing = note->identity(finalName);
  // The old copy is known by its print from here on: read once more for each
  // comparison rather than held (37 MB for a large image).
  NoteImageContentPrint::Value oldPrint{};
  std::string oldNonce;
  if (!previous) {
    if (existing) failStaging(Kind::stale);
  } else {
    if (!existing) failStagingDurability();
    // A file that still holds what this store last published for the intent
    // holds that record: it need not be opened again to be compared.
    const auto known = published_.find(intent);
    // Memory alone is not enough: the remembered record must equal previous and the file on disk
    // must still have the remembered print. If either differs, or this store has not saved the
    // intent yet, the file is read and opened below.
    bool ours = false;
    if (known != published_.end() && known->second.record->sameValue(*previous)) {
      oldPrint = note->print(finalName, check);
      ours = oldPrint == known->second.print;
      if (ours) oldNonce = known->second.nonce;
    }
    if (!ours) {
      const auto oldBytes = note->read(finalName, check);
      const auto stored = NoteImageStagingCrypto::open(oldBytes, key, scope, intent);
      // Someone saved a different record since the caller took its copy; going on would overwrite
      // that change.
      if (!stored.sameValue(*previous)) failStaging(Kind::stale);
      oldPrint = NoteImageContentPrint::of(oldBytes);
      oldNonce = nonceOf(
          std::string_view(reinterpret_cast<const char*>(oldBytes.data()), oldBytes.size()));
    }
  }
  section.check();
  // Sealed as it is written: the envelope is never held whole.
  NoteImageStagingSealing sealing(record, key, random_);
  // The account key stays the same from save to save, so an equal nonce would mean using it twice
  // under one key.
  if (previous && oldNonce == sealing.nonce()) failStagingDurability();
  // The old file is still counted, because both copies exist until cleanup. With a limit of 100,
  // 60 bytes stored and a new envelope of 45, the save fails at 105 even if 30 of those 60 are
  // about to go.
  if (inventory.actualBytes + static_cast<std::int64_t>(sealing.size()) >
      NoteImageStagingLimits::account) {
    failStaging(Kind::quota);
  }
  std::string tempName;
  try {
    // Carries the intent, so that parseName can tell whose leftover it is after an interruption.
    tempName = ".pending-" + intent + "-" + crypto::UUID::random().lowercaseString() + ".json";
  } catch (const crypto::CryptoError&) {
    failStagingDurability();
  }
  fault(FaultStage::beforeTemp);
  NoteImageFileIdentity tempIdentity;
  NoteImageContentPrint written;
  try {
    // The print is taken from the bytes as they are handed over for writing, which gives a value
    // to hold the published file against later.
    tempIdentity = note->writeExclusive(
        tempName, sealing.size(),
        [&](std::span<std::uint8_t> room) {
          const std::size_t count = sealing.read(room);
          written.add(room.first(count));
          return count;
        },
        check);
  } catch (...) {
    // A partly written temporary would quarantine the account; requests
    // follow only saves that returned, so removing it loses nothing.
    struct stat status {};
    // Unlinks only a regular file of this user with a single link, so something else found under
    // the name is left alone. If removal fails, the first error is still the one rethrown.
    if (::fstatat(note->fd(), tempName.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0 &&
        S_ISREG(status.st_mode) && status.st_uid == ::getuid() && status.st_nlink == 1 &&
        ::unlinkat(note->fd(), tempName.c_str(), 0) == 0) {
      ::fsync(note->fd());
    }
    throw;
  }
  const NoteImageContentPrint::Value newPrint = written.finish();
  fault(FaultStage::afterTempSync);
  section.check();
  fault(FaultStage::beforePublish);
  // Sealing and writing take time, so the old file is read once more right before the rename to
  // catch a change in between.
  if (previous && note->print(finalName, check) != oldPrint) failStagingDurability();
  section.check();
  note->validate();
  const auto tempNow = note->identity(tempName);
  const auto finalNow = note->identity(finalName);
  // The name must still lead to the very file written above, or the rename would publish something
  // else.
  if (!tempNow || !(*tempNow == tempIdentity)) failStagingDurability();
  // A create requires the final name to be free still; a replace requires the same old file under
  // it.
  if (create ? finalNow.has_value() : (!finalNow || !(*finalNow == *existing)))
    failStagingDurability();
  // NOREPLACE makes the kernel refuse a name that has appeared since the check. EXCHANGE swaps
  // both names in one step, so the final name never goes missing and the old copy lands under the
  // temporary name.
  const unsigned flags = create ? RENAME_NOREPLACE : RENAME_EXCHANGE;
  // A file system without these renames (some FUSE and network ones answer
  // EINVAL) cannot keep the protocol: that is a durability failure.
  if (::renameat2(note->fd(), tempName.c_str(), note->fd(), finalName.c_str(), flags) != 0) {
    failStagingDurability();
  }
  fault(FaultStage::afterPublish);
  fault(FaultStage::beforeParentSync);
  section.check();
  note->validate();
  // The rename is an entry in the directory, so it is the directory that must be synced before the
  // save may be reported as durable.
  note->sync();
  section.check();
  note->validate();
  fault(FaultStage::afterParentSync);
  const auto published = note->identity(finalName);
  // Confirms that the final name now leads to the file written as the temporary; the next line
  // reads it back and compares its bytes.
  if (!published || !published->sameObject(tempIdentity)) failStagingDurability();
  if (note->print(finalName, check) != newPrint) failStagingDurability();
  if (previous) {
    // After the exchange the temporary name must hold the untouched old file, since that is what
    // cleanup is about to delete.
    const auto exchanged = note->identity(tempName);
    if (!exchanged || !(*exchanged == *existing) || note->print(tempName, check) != oldPrint) {
      failStagingDurability();
    }
  }
  // Recorded only once the published bytes are verified. After an earlier throw a stale entry no
  // longer matches the caller's record or the disk, and the next replace opens the file instead.
  published_.insert_or_assign(
      intent,
      Published{newPrint, sealing.nonce(), std::make_shared<const NoteImageStagingRecord>(record)});
  // A throw here reaches the caller although the new record is in place; after a replace the old
  // copy also stays behind as a temporary.
  section.check();
  bool cleanupConfirmed = true;
  if (previous) {
    try {
      fault(FaultStage::beforeCleanup);
      // Removal is tied to the old file's identity rather than to the name alone. If it fails, the
      // leftover blocks the account's next save until a sweep.
      note->removeOwned(tempName, *existing, check);
    } catch (...) {
      // The new record is published; the caller learns from cleanupConfirmed
      // that the old copy stayed and treats the save as not durable.
      cleanupConfirmed = false;
    }
  }
  return NoteImageStagingDurableResult{intent, record.state(), cleanupConfirmed};
}

// Lists the intents of one note in sorted order, or nothing if the account directory is missing.
// The whole account is walked, so its limits apply here too.
std::vector<std::string> NoteImageStagingStore::currentIntents(const NoteImageStagingScope& scope,
                                                               const Owner& owner) {
  Section section(*this, owner);
  const auto account = section.root().child(scope.accountHash(), false, false);
  if (!account) return {};
  std::vector<std::string> intents;
  for (const auto& entry : section.inventory(*account)) {
    if (entry.workspace != scope.workspaceHash() || entry.note != scope.noteHash()) continue;
    // A temporary in this note fails the listing, while those of other notes are skipped by the
    // filter above.
    if (entry.temp) failStagingDurability();
    intents.push_back(entry.intent);
  }
  std::sort(intents.begin(), intents.end());
  return intents;
}

NoteImageStagingRecord NoteImageStagingStore::load(const NoteImageStagingScope& scope,
                                                   const std::string& intent, const Owner& owner) {
  // Checked before the intent becomes part of a file name.
  if (!NoteImageStagingJSON::uuid(intent)) failStaging(Kind::corrupt);
  Section section(*this, owner);
  auto paths = section.paths(scope, false);
  if (!paths) failStagingDurability();
  const auto& [account, note] = *paths;
  // Only a temporary of this same intent blocks the load; unlike save, leftovers of other intents
  // do not.
  for (const auto& entry : section.inventory(*account)) {
    if (entry.temp && entry.workspace == scope.workspaceHash() && entry.note == scope.noteHash() &&
        entry.intent == intent) {
      failStagingDurability();
    }
  }
  // Reading never makes a key: without the stored one, nothing here could be opened.
  const auto key = section.key(scope, false, false);
  const auto bytes = note->read(intent + ".json", section.checker());
  section.check();
  auto record = NoteImageStagingCrypto::open(bytes, key, scope, intent);
  // Opening a large record takes time; if ownership ended meanwhile, the record is not handed out.
  section.check();
  return record;
}

// Deletes a record whose placement is complete, provided the caller's copy equals the stored one.
// The state and both placement fields are tested before any lock is taken.
void NoteImageStagingStore::retireCommitted(const NoteImageStagingRecord& record,
                                            const Owner& owner) {
  if (record.state() != State::committed || !record.placementOperation() ||
      !record.placementKey()) {
    failStaging(Kind::stale);
  }
  const auto& scope = record.scope();
  Section section(*this, owner);
  auto paths = section.paths(scope, false);
  if (!paths) failStagingDurability();
  const auto& [account, note] = *paths;
  std::vector<Entry> mine;
  for (auto& entry : section.inventory(*account)) {
    if (entry.workspace == scope.workspaceHash() && entry.note == scope.noteHash() &&
        entry.intent == record.intent()) {
      mine.push_back(entry);
    }
  }
  // A final file together with its temporary gives a size of 2 and is refused, as is a missing
  // file or a lone temporary.
  if (mine.size() != 1 || mine.front().temp) failStagingDurability();
  const auto key = section.key(scope, false, false);
  const std::string name = record.intent() + ".json";
  const auto stored = NoteImageStagingCrypto::open(note->read(name, section.checker()), key, scope,
                                                   record.intent());
  if (!stored.sameValue(record)) failStaging(Kind::stale);
  const auto identity = note->identity(name);
  // Ties the file about to be deleted to the one the inventory saw, so a replacement made in
  // between is not removed.
  if (!identity || !(*identity == mine.front().identity)) failStaging(Kind::stale);
  section.check();
  note->removeOwned(name, *identity, section.checker());
  // Dropped only after the removal succeeded, so a failed one leaves the remembered print usable.
  published_.erase(record.intent());
}

// Reports leftovers in quarantinedFiles instead of failing on them. A missing account gives zero
// counts.
NoteImageStagingInventory NoteImageStagingStore::inspect(const NoteImageStagingScope& scope,
                                                         const Owner& owner) {
  Section section(*this, owner);
  const auto account = section.root().child(scope.accountHash(), false, false);
  if (!account) return {};
  return Section::count(section.inventory(*account));
}

// Walks the directories itself instead of calling inventory, so an account over its limits can
// still be cleaned. Files removed before a throw stay removed, though their counts are lost.
NoteImageStagingStore::SweepResult NoteImageStagingStore::sweep(const NoteImageStagingScope& scope,
                                                                std::int64_t nowMilliseconds,
                                                                const Kept& kept,
                                                                const Owner& owner) {
  Section section(*this, owner);
  SweepResult result;
  const auto account = section.root().child(scope.accountHash(), false, false);
  if (!account) return result;
  const Check check = section.checker();
  // Read once, at the first record of the scope's own note that has to be opened. Clearing
  // temporaries or other notes' files works without a key.
  std::optional<NoteImageStagingKey> key;
  for (const auto& workspaceName : account->names(check)) {
    const auto workspace = account->child(workspaceName, false, false);
    if (!workspace) failStagingDurability();
    for (const auto& noteName : workspace->names(check)) {
      const auto note = workspace->child(noteName, false, false);
      if (!note) failStagingDurability();
      const bool ownNote = workspaceName == scope.workspaceHash() && noteName == scope.noteHash();
      for (const auto& fileName : note->names(check)) {
        section.check();
        const ParsedName parsed = parseName(fileName);
        if (parsed.temp) {
          // A leftover of a save that never returned: nothing was sent on
          // its strength. Removed only while it is our own plain file, of
          // any length (an interrupted write may have left it empty).
          struct stat status {};
          if (::fstatat(note->fd(), fileName.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0)
            failStagingDurability();
          // The status describes a symbolic link itself, not its target, so a link fails the
          // regular-file test. The mode must be exactly 0600: 0640 stops the sweep as corrupt.
          if (!S_ISREG(status.st_mode) || status.st_uid != ::getuid() || status.st_nlink != 1 ||
              (status.st_mode & 07777) != 0600) {
            failStaging(Kind::corrupt);
          }
          if (::unlinkat(note->fd(), fileName.c_str(), 0) != 0) failStagingDurability();
          note->sync();
          ++result.temporaries;
          continue;
        }
        // Asked by intent alone, in whichever note the file lies, and only for final files;
        // temporaries are removed without asking. An empty kept spares nothing.
        if (kept && kept(parsed.intent)) continue;
        const auto identity = note->identity(fileName);
        if (!identity) failStagingDurability();
        bool retire = false;
        if (ownNote) {
          if (!key) key = section.key(scope, false, false);
          const auto record =
              NoteImageStagingCrypto::open(note->read(fileName, check), *key, scope, parsed.intent);
          // Expiry includes its own instant: a record with expiresAt 5000 goes at 5000 and stays
          // at 4999, unless it is finished.
          retire = nowMilliseconds >= record.expiresAt() || isFinished(record.state());
        } else {
          // Another note's record cannot be opened without its scope; its
          // last write is at or after its creation, so a file untouched for
          // a whole record lifetime holds an expired record.
          const std::int64_t writtenMilliseconds =
              identity->modifiedSeconds * 1000 + identity->modifiedNanoseconds / 1000000;
          // Here the limit itself still stays. Written at 5 s and 250000000 ns, a file counts as
          // 5250; with a lifetime of 1000 it is kept at 6250 and retired at 6251. A write time in
          // the future gives a negative age and keeps the file.
          retire =
              nowMilliseconds - writtenMilliseconds > NoteImageStagingLimits::lifetimeMilliseconds;
        }
        if (!retire) continue;
        // The identity taken before the decision guards the removal. published_ keeps its entry,
        // but a later replace looks for the file first and fails when it is gone.
        note->removeOwned(fileName, *identity, check);
        ++result.records;
      }
    }
  }
  return result;
}

}  // namespace norvale
