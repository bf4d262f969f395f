// One 20 MiB image through the staging store, created and then replaced
// seven times on its way to READY_FOR_PLACEMENT (each a sealed envelope of
// about 37 MB: exclusive temporary, fsync, rename or exchange, directory
// fsync, read-back, removal of the old copy, directory fsync), beside as
// many writeFileAtomically calls of equal bytes in the same folder, and
// beside the floor of the store's write protocol: a bare run of the very
// same system calls on the same bytes (directories made and synced, writes,
// fsyncs, renames, the old copy read and the three read-backs compared, the
// removals) without sealing or checks. Rounds alternate the three orders.
// Target: the store at most 3 x the plain writes. Prints the file system and
// where a save's time goes; exits 1 when the target is missed. The folder is
// NORVALE_IMAGE_BENCH_DIR, else the working folder, else the user's cache
// folder: the staging store refuses a folder below one open to other users,
// as /tmp is.
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "base/crypto/SecureRandom.h"
#include "base/files/AtomicFile.h"
#include "bench/SmokeRun.h"
#include "features/notes/images/staging/KeychainNoteImageStagingKeys.h"
#include "features/notes/images/staging/NoteImageStagingCrypto.h"
#include "features/notes/images/staging/NoteImageStagingLocation.h"
#include "features/notes/images/staging/NoteImageStagingRecord.h"
#include "features/notes/images/staging/NoteImageStagingStore.h"
#include "features/notes/images/staging/NoteImageStagingTreeForTesting.h"
#include "platform/secrets/FakeGenericPasswordStore.h"

namespace {

using namespace norvale;
using Clock = std::chrono::steady_clock;
using json = nlohmann::json;
using Stage = NoteImageStagingStore::FaultStage;

// The median of the rounds is reported, so an odd count gives a true middle value. Three rounds
// also let each of the three runs take each place in the order once.
const int kRounds = bench::measuredOrLeast(3, 1);
// The largest single read or write in the floor run, 256 KiB.
constexpr std::size_t kPiece = 262144;

double since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// Takes a copy, so sorting leaves the caller's list in round order. Three values give index 1, the
// middle one; an even count gives the upper of the two middle values. The list must not be empty.
double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// The id is the same in each receipt and in the metadata accepted last; only state and version
// move as the record advances.
NoteImageAttachmentReceipt receipt(const char* state, int version) {
  return NoteImageAttachmentReceipt(
      json{{"id", "a8098c1a-f86e-41d4-b6c6-0e7bd9e2d5f6"}, {"state", state}, {"version", version}});
}

std::filesystem::path freshFolder(const std::string& parent) {
  // mkdtemp overwrites the six X characters in place, so the pattern has to be a writable string,
  // and afterwards it holds the real name of the new folder.
  std::string pattern = parent + "/staging-bench-XXXXXX";
  if (::mkdtemp(pattern.data()) == nullptr) std::exit(2);
  return pattern;
}

void removeFolder(const std::filesystem::path& folder) {
  // Deleting entries needs write and search permission on the folder that holds them, so the
  // owner's rights are restored first.
  std::filesystem::permissions(folder, std::filesystem::perms::owner_all);
  std::filesystem::remove_all(folder);
}

// perror adds the text for the current errno, so nothing that may change errno should come between
// the failed call and this one. Status 2 keeps a broken run apart from status 1, a missed target.
[[noreturn]] void failed(const char* what) {
  std::perror(what);
  std::exit(2);
}

void must(bool ok, const char* what) {
  if (!ok) failed(what);
}

// The phases of a save, from the store's own fault stages.
struct Phases {
  static constexpr std::array<const char*, 6> names = {
      "lock, inventory, old copy read and compared, sealing",
      "temporary written and synced",
      "old copy read back, exchange",
      "directory synced",
      "both names read back",
      "old copy removed, directory synced",
  };
  // Sums over all saves of all rounds; nothing resets them between runs.
  std::array<double, 6> seconds{};
  Clock::time_point mark;

  void start() { mark = Clock::now(); }
  // Charges the time since the last mark to one phase and opens the next interval at the same
  // instant, so successive calls leave no gap. With start() at 0.0 s, at(0) at 0.2 s and at(1) at
  // 0.5 s, phase 0 gains 0.2 s and phase 1 gains 0.3 s. A start() must come before the first call.
  void at(int phase) {
    const auto now = Clock::now();
    seconds[phase] += std::chrono::duration<double>(now - mark).count();
    mark = now;
  }
  // Stages that end a phase call at(). The two that call start() only move the mark, so time
  // between the previous stage and them is charged to no phase. Phase 5 has no stage here:
  // runStore closes it once replace() returns.
  void stage(Stage stage) {
    switch (stage) {
      case Stage::beforeTemp:
        return at(0);
      case Stage::afterTempSync:
        return at(1);
      case Stage::beforePublish:
        return start();
      case Stage::afterPublish:
        return at(2);
      case Stage::beforeParentSync:
        return start();
      case Stage::afterParentSync:
        return at(3);
      case Stage::beforeCleanup:
        return at(4);
    }
  }
};

double runStore(const std::filesystem::path& anchor,
                const std::vector<NoteImageStagingRecord>& records, Phases& phases,
                std::vector<std::uint8_t>& envelope) {
  const auto base = anchor / "NoteImages";
  auto location =
      std::shared_ptr<NoteImageStagingLocation>(NoteImageStagingLocation::enroll(base, anchor));
  auto keys =
      std::make_shared<KeychainNoteImageStagingKeys>(std::make_shared<FakeGenericPasswordStore>());
  // The hook runs inside the timed saves and holds phases by reference, so it should stay as cheap
  // as a clock reading.
  NoteImageStagingStore store(location, keys, &NoteImageStagingKey::systemRandom, nullptr,
                              [&](Stage stage) { phases.stage(stage); });
  const NoteImageStagingStore::Owner owner = [] {};
  const auto start = Clock::now();
  phases.start();
  store.createInitial(records[0], true, owner);
  // A creation has no old copy to remove, so what is left after the last reported stage counts as
  // read-back, phase 4. A replace ends with the removal and closes phase 5 instead.
  phases.at(4);
  for (std::size_t i = 1; i < records.size(); ++i) {
    phases.start();
    // The store is handed both the new record and the one it should find in place, so the records
    // must be passed in the order they were made.
    store.replace(records[i], records[i - 1], owner);
    phases.at(5);
  }
  // The clock stops before the envelope is read from disk, which serves only to give the other two
  // runs the same bytes.
  const double seconds = since(start);
  for (const auto& entry : std::filesystem::recursive_directory_iterator(location->root())) {
    if (!entry.is_regular_file()) continue;
    envelope.resize(entry.file_size());
    FILE* file = std::fopen(entry.path().c_str(), "rb");
    must(
        file != nullptr && std::fread(envelope.data(), 1, envelope.size(), file) == envelope.size(),
        "read the envelope");
    std::fclose(file);
  }
  return seconds;
}

// The first write creates the file and the later ones replace it, matching the store's one
// creation followed by replaces. The bytes come from an earlier runStore.
double runPlain(const std::filesystem::path& folder, const std::vector<std::uint8_t>& bytes,
                std::size_t count) {
  const auto start = Clock::now();
  for (std::size_t i = 0; i < count; ++i) files::writeFileAtomically(folder / "plain.bin", bytes);
  return since(start);
}

// Syncing a file does not by itself make its name durable; a creation, rename or removal is
// settled by syncing the directory that holds the entry.
void syncDirectory(int fd) {
  must(::fsync(fd) == 0, "fsync directory");
}

void writeExclusive(int directory, const char* name, const std::vector<std::uint8_t>& bytes) {
  // O_EXCL makes the call fail if the name already exists. The loop in runFloor therefore has to
  // remove the temporary name before the next save can begin.
  const int fd = ::openat(directory, name, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  must(fd >= 0, "create temporary");
  for (std::size_t done = 0; done < bytes.size();) {
    // A write may take fewer bytes than asked, so the loop advances by what was really written. A
    // result of zero counts as failure, which also keeps the loop from spinning.
    const ssize_t wrote = ::write(fd, bytes.data() + done, std::min(kPiece, bytes.size() - done));
    must(wrote > 0, "write");
    done += static_cast<std::size_t>(wrote);
  }
  // The contents must be on disk before the rename; otherwise a crash could leave the final name
  // pointing at incomplete data.
  must(::fsync(fd) == 0, "fsync file");
  ::close(fd);
}

// Reads `name` in pieces, comparing each with `expected` when given.
std::vector<std::uint8_t> readBack(int directory, const char* name,
                                   const std::vector<std::uint8_t>* expected) {
  const int fd = ::openat(directory, name, O_RDONLY | O_CLOEXEC);
  must(fd >= 0, "open for reading");
  struct stat status {};
  ::fstat(fd, &status);
  std::vector<std::uint8_t> whole;
  // Without an expected copy the whole file is collected and returned. With one, each piece lands
  // in the same small buffer and the returned vector stays empty.
  if (expected == nullptr) whole.resize(static_cast<std::size_t>(status.st_size));
  std::vector<std::uint8_t> piece(kPiece);
  // The file's size alone sets the end of the loop, so expected must hold at least as many bytes
  // as the file.
  for (std::size_t done = 0; done < static_cast<std::size_t>(status.st_size);) {
    std::uint8_t* into = expected == nullptr ? whole.data() + done : piece.data();
    const ssize_t got = ::read(fd, into, kPiece);
    must(got > 0, "read");
    if (expected != nullptr)
      must(std::memcmp(into, expected->data() + done, static_cast<std::size_t>(got)) == 0,
           "read-back differs");
    done += static_cast<std::size_t>(got);
  }
  ::close(fd);
  return whole;
}

// The store's write protocol by bare system calls: what no implementation
// of it can leave out.
double runFloor(const std::filesystem::path& folder, const std::vector<std::uint8_t>& bytes,
                std::size_t count) {
  const auto start = Clock::now();
  int directory = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  // Each level is made, its parent synced, and the descriptor moved down into it, so the loop ends
  // with the note directory open. mkdirat fails on an existing name, hence a fresh folder for each
  // run.
  for (const char* level : {"account", "workspace", "note"}) {
    must(::mkdirat(directory, level, 0700) == 0, "mkdir");
    syncDirectory(directory);
    const int child = ::openat(directory, level, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ::close(directory);
    directory = child;
  }
  const char* final = "record.json";
  const char* temporary = ".pending-record.json";
  std::vector<std::uint8_t> old;
  // With eight records this makes one creation and seven replaces: 8 file syncs and, counting the
  // three levels above, 3 + 8 + 7 = 18 directory syncs.
  for (std::size_t i = 0; i < count; ++i) {
    const bool create = i == 0;
    if (!create) old = readBack(directory, final, nullptr);
    writeExclusive(directory, temporary, bytes);
    // The old copy is read a second time just before the exchange, to confirm that it did not
    // change while the temporary was being written.
    if (!create) readBack(directory, final, &old);
    // RENAME_NOREPLACE fails if the final name exists, so a creation cannot overwrite anything.
    // RENAME_EXCHANGE needs both names and swaps them in one step, so the final name always has a
    // complete file.
    must(::renameat2(directory, temporary, directory, final,
                     create ? RENAME_NOREPLACE : RENAME_EXCHANGE) == 0,
         "rename");
    syncDirectory(directory);
    readBack(directory, final, &bytes);
    if (!create) {
      // After the exchange the temporary name holds the old copy, which is compared once more
      // before it is deleted.
      readBack(directory, temporary, &old);
      must(::unlinkat(directory, temporary, 0) == 0, "unlink");
      // A second sync, since the first one came before the removal and does not cover it.
      syncDirectory(directory);
    }
  }
  ::close(directory);
  return since(start);
}

}  // namespace

int main() {
  // Line buffering shows each result as it is printed, even when the output goes to a pipe or
  // file.
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  const char* dir = std::getenv("NORVALE_IMAGE_BENCH_DIR");
  const std::string parent = dir != nullptr ? dir : staging_testing::privateTestBase().string();
  {
    struct statfs fs {};
    ::statfs(parent.c_str(), &fs);
    std::printf("folder %s, file system magic 0x%lx\n", parent.c_str(),
                static_cast<unsigned long>(fs.f_type));
  }

  const NoteImageStagingScope scope(
      "https://notes.example.jp", "0f8fad5b-d9cb-469f-a165-70867728950e",
      "7c9e6679-7425-40de-944b-e07fc1f90ae7", "1b4e28ba-2fa1-41d2-883f-0016d3cca427",
      "6fa459ea-ee8a-4ca4-894e-db77e160355e", NoteImageDocumentKind::raw);
  // 20 MiB; 1 MiB in the smoke run.
  const std::size_t imageBytes = bench::measuredOrLeast<std::size_t>(20971520, 1048576);
  std::vector<std::uint8_t> image = crypto::secureRandomBytes(imageBytes);
  const std::uint8_t signature[] = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};
  // Only the first eight bytes are replaced, to go with the image/png type declared below; the
  // rest stays random.
  std::copy(std::begin(signature), std::end(signature), image.begin());

  // The records of the way, made first so that only the store is timed.
  const auto changesStart = Clock::now();
  std::vector<NoteImageStagingRecord> records;
  records.push_back(NoteImageStagingRecord::initial(
      scope, "886313e1-3b8a-4372-9b90-0c9aee199e5d", image, "image/png", 1700000000000,
      "begin-key-0001", "upload-key-0001", "complete-key-01"));
  const std::int64_t now = 1700000001000;
  auto next = [&](auto change) {
    // Works on a copy, so each earlier state stays in the list. runStore needs them all, as each
    // neighbouring pair becomes one replace.
    auto record = records.back();
    change(record);
    records.push_back(record);
  };
  // Three dispatches, each answered by an acknowledgement, and the final metadata make seven
  // changes, so the list ends with eight records.
  next([&](auto& r) { r.markDispatch(now); });
  next([&](auto& r) { r.acknowledgeBegin(receipt("UPLOADING", 1)); });
  next([&](auto& r) { r.markDispatch(now); });
  next([&](auto& r) { r.acknowledgeUpload(receipt("UPLOADING", 2)); });
  next([&](auto& r) { r.markDispatch(now); });
  next([&](auto& r) { r.acknowledgeComplete(receipt("AVAILABLE", 3)); });
  next([&](auto& r) {
    // The id, state and version repeat those of the last receipt, and the byte count is that of
    // the image made above.
    r.acceptVerifiedMetadata(json{{"id", "a8098c1a-f86e-41d4-b6c6-0e7bd9e2d5f6"},
                                  {"state", "AVAILABLE"},
                                  {"version", 3},
                                  {"generation", 1},
                                  {"media_type", "image/png"},
                                  {"bytes", imageBytes},
                                  {"sha256", std::string(64, 'a')},
                                  {"width", 4000},
                                  {"height", 3000}});
  });
  const double changes = since(changesStart);
  std::printf("%zu record changes (each revalidating the record): %.3f s\n", records.size() - 1,
              changes);

  {
    // One seal into a string (a save seals as it writes), and what a load
    // of the record adds.
    const auto key =
        NoteImageStagingKey(NoteImageStagingKey::fresh(&NoteImageStagingKey::systemRandom));
    auto t = Clock::now();
    const std::string sealed =
        NoteImageStagingCrypto::seal(records.back(), key, &NoteImageStagingKey::systemRandom);
    std::printf("  seal %.3f s\n", since(t));
    // A view of the sealed string without a copy, so the string must outlive it.
    const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(sealed.data()),
                                              sealed.size());
    t = Clock::now();
    NoteImageStagingCrypto::open(bytes, key, scope, records.back().intent());
    std::printf("  open (a load) %.3f s\n", since(t));
  }

  std::vector<double> store, plain, floor;
  Phases phases;
  // Filled by the store run and read by the other two, which is why a store run has to come first.
  std::vector<std::uint8_t> envelope;
  using Run = std::function<void()>;
  const Run runs[] = {
      [&] {
        const auto anchor = freshFolder(parent);
        store.push_back(runStore(anchor, records, phases, envelope));
        removeFolder(anchor);
      },
      [&] {
        const auto folder = freshFolder(parent);
        plain.push_back(runPlain(folder, envelope, records.size()));
        removeFolder(folder);
      },
      [&] {
        const auto folder = freshFolder(parent);
        floor.push_back(runFloor(folder, envelope, records.size()));
        removeFolder(folder);
      },
  };
  // The first round starts with the store, which also gives the bytes.
  for (int round = 0; round < kRounds; ++round) {
    // Rotates the order so that no run always gains or suffers from its place: round 0 runs 0, 1,
    // 2, round 1 runs 1, 2, 0 and round 2 runs 2, 0, 1. Each list grows by one per round, so
    // back() below is this round's figure.
    for (int i = 0; i < 3; ++i) runs[(round + i) % 3]();
    std::printf("round %d: store %.3f s, plain %.3f s, floor %.3f s: %.2f x plain, floor %.2f x\n",
                round + 1, store.back(), plain.back(), floor.back(), store.back() / plain.back(),
                floor.back() / plain.back());
  }
  std::printf("a save's time (all rounds, all saves):\n");
  // Dividing by the rounds gives what one round spends in a phase over all its saves together.
  for (std::size_t i = 0; i < phases.seconds.size(); ++i)
    std::printf("  %-55s %.3f s\n", Phases::names[i], phases.seconds[i] / kRounds);

  const double storeSeconds = median(store);
  const double plainSeconds = median(plain);
  const double floorSeconds = median(floor);
  std::printf("store: create + %zu replaces of a %zu-byte envelope: %.3f s (median of %d)\n",
              records.size() - 1, envelope.size(), storeSeconds, kRounds);
  std::printf("writeFileAtomically x %zu of %zu bytes: %.3f s\n", records.size(), envelope.size(),
              plainSeconds);
  std::printf("the write protocol's floor (bare calls, same bytes): %.3f s\n", floorSeconds);
  // A ratio of two medians, which need not equal the ratio printed for any single round.
  const double ratio = storeSeconds / plainSeconds;
  std::printf("store %.2f x plain atomic writes (target <= 3); floor %.2f x; store %.2f x floor\n",
              ratio, floorSeconds / plainSeconds, storeSeconds / floorSeconds);
  // Only the comparison with the plain writes decides the status; the floor is printed for
  // information.
  return bench::targetsExitStatus(ratio <= 3);
}
