// One 20 MiB image through the staging store, created and then replaced
// seven times on its way to READY_FOR_PLACEMENT (each a sealed envelope of
// about 28 MB: exclusive temporary, fsync, rename or exchange, directory
// fsync, read-back), beside as many writeFileAtomically calls of equal bytes
// in the same folder. Target: at most 3 x. The record changes themselves
// (each revalidates the whole record) are timed apart. Prints the file
// system; exits 1 when the target is missed.
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/vfs.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "base/crypto/SecureRandom.h"
#include "base/files/AtomicFile.h"
#include "features/notes/images/staging/KeychainNoteImageStagingKeys.h"
#include "features/notes/images/staging/NoteImageStagingCrypto.h"
#include "features/notes/images/staging/NoteImageStagingJSON.h"
#include "features/notes/images/staging/NoteImageStagingLimits.h"
#include "features/notes/images/staging/NoteImageStagingLocation.h"
#include "features/notes/images/staging/NoteImageStagingRecord.h"
#include "features/notes/images/staging/NoteImageStagingStore.h"
#include "platform/secrets/FakeGenericPasswordStore.h"

namespace {

using namespace norvale;
using Clock = std::chrono::steady_clock;
using json = nlohmann::json;

double since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

NoteImageAttachmentReceipt receipt(const char* state, int version) {
  return NoteImageAttachmentReceipt(
      json{{"id", "a8098c1a-f86e-41d4-b6c6-0e7bd9e2d5f6"}, {"state", state}, {"version", version}});
}

}  // namespace

int main() {
  const char* dir = std::getenv("NORVALE_IMAGE_BENCH_DIR");
  std::string pattern = std::string(dir != nullptr ? dir : "/tmp") + "/staging-bench-XXXXXX";
  if (::mkdtemp(pattern.data()) == nullptr) return 2;
  const std::filesystem::path anchor = pattern;
  struct statfs fs {};
  ::statfs(anchor.c_str(), &fs);
  std::printf("folder %s, file system magic 0x%lx\n", anchor.c_str(),
              static_cast<unsigned long>(fs.f_type));

  const NoteImageStagingScope scope(
      "https://notes.example.jp", "0f8fad5b-d9cb-469f-a165-70867728950e",
      "7c9e6679-7425-40de-944b-e07fc1f90ae7", "1b4e28ba-2fa1-41d2-883f-0016d3cca427",
      "6fa459ea-ee8a-4ca4-894e-db77e160355e", NoteImageDocumentKind::raw);
  std::vector<std::uint8_t> image = crypto::secureRandomBytes(20971520);
  const std::uint8_t signature[] = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};
  std::copy(std::begin(signature), std::end(signature), image.begin());

  // The records of the way, made first so that only the store is timed.
  const auto changesStart = Clock::now();
  std::vector<NoteImageStagingRecord> records;
  records.push_back(NoteImageStagingRecord::initial(
      scope, "886313e1-3b8a-4372-9b90-0c9aee199e5d", image, "image/png", 1700000000000,
      "begin-key-0001", "upload-key-0001", "complete-key-01"));
  const std::int64_t now = 1700000001000;
  auto next = [&](auto change) {
    auto record = records.back();
    change(record);
    records.push_back(record);
  };
  next([&](auto& r) { r.markDispatch(now); });
  next([&](auto& r) { r.acknowledgeBegin(receipt("UPLOADING", 1)); });
  next([&](auto& r) { r.markDispatch(now); });
  next([&](auto& r) { r.acknowledgeUpload(receipt("UPLOADING", 2)); });
  next([&](auto& r) { r.markDispatch(now); });
  next([&](auto& r) { r.acknowledgeComplete(receipt("AVAILABLE", 3)); });
  next([&](auto& r) {
    r.acceptVerifiedMetadata(json{{"id", "a8098c1a-f86e-41d4-b6c6-0e7bd9e2d5f6"},
                                  {"state", "AVAILABLE"},
                                  {"version", 3},
                                  {"generation", 1},
                                  {"media_type", "image/png"},
                                  {"bytes", 20971520},
                                  {"sha256", std::string(64, 'a')},
                                  {"width", 4000},
                                  {"height", 3000}});
  });
  const double changes = since(changesStart);

  const auto base = anchor / "NoteImages";
  auto location =
      std::shared_ptr<NoteImageStagingLocation>(NoteImageStagingLocation::enroll(base, anchor));
  auto keys =
      std::make_shared<KeychainNoteImageStagingKeys>(std::make_shared<FakeGenericPasswordStore>());
  NoteImageStagingStore store(location, keys);
  const NoteImageStagingStore::Owner owner = [] {};
  std::size_t envelopeBytes = 0;
  const auto storeStart = Clock::now();
  store.createInitial(records[0], true, owner);
  for (std::size_t i = 1; i < records.size(); ++i) store.replace(records[i], records[i - 1], owner);
  const double stored = since(storeStart);
  for (const auto& entry : std::filesystem::recursive_directory_iterator(location->root())) {
    if (entry.is_regular_file()) envelopeBytes = entry.file_size();
  }

  {
    // Where a save's time goes: the sealing, the opening, the strict parse.
    const auto key =
        NoteImageStagingKey(NoteImageStagingKey::fresh(&NoteImageStagingKey::systemRandom));
    auto t = Clock::now();
    const std::string sealed =
        NoteImageStagingCrypto::seal(records.back(), key, &NoteImageStagingKey::systemRandom);
    std::printf("  seal %.3f s\n", since(t));
    const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(sealed.data()),
                                              sealed.size());
    t = Clock::now();
    NoteImageStagingJSON::parse(bytes, NoteImageStagingLimits::envelope);
    std::printf("  strict parse of the envelope %.3f s\n", since(t));
    t = Clock::now();
    NoteImageStagingCrypto::open(bytes, key, scope, records.back().intent());
    std::printf("  open %.3f s\n", since(t));
    const std::string text = records.back().data();
    t = Clock::now();
    NoteImageStagingRecord(
        std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()), scope,
        records.back().intent());
    std::printf("  record from its text %.3f s\n", since(t));
  }
  const std::vector<std::uint8_t> plain(envelopeBytes, 0x5A);
  const auto plainStart = Clock::now();
  for (std::size_t i = 0; i < records.size(); ++i)
    files::writeFileAtomically(anchor / "plain.bin", plain);
  const double written = since(plainStart);

  std::printf("%zu record changes (each revalidating the record): %.3f s\n", records.size() - 1,
              changes);
  std::printf("store: create + %zu replaces of a %zu-byte envelope: %.3f s\n", records.size() - 1,
              envelopeBytes, stored);
  std::printf("writeFileAtomically x %zu of %zu bytes: %.3f s\n", records.size(), envelopeBytes,
              written);
  const double ratio = stored / written;
  std::printf("store %.2f x plain atomic writes (target <= 3)\n", ratio);
  std::filesystem::permissions(anchor, std::filesystem::perms::owner_all);
  std::filesystem::remove_all(anchor);
  return ratio <= 3 ? 0 : 1;
}
