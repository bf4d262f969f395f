/*
 * Keeps a session's PCM chunks sealed on disk, one folder per session with a manifest beside them
 * and the key in a separate store. The constructor opens or creates the folder and holds its lock;
 * authorize() then sets key, authorization and deadline together, and the chunk operations work
 * only while those three stand. Slow steps are followed by another look at the clock, and a failed
 * look drops the key for good in this object. A chunk is sealed by store(), proved by read() and
 * deleted by acknowledge(), while destroy() removes everything, key first.
 */
#include "features/recording/spool/RetainedAudioSpool.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <optional>
#include <string_view>

#include "base/crypto/AESGCM.h"
#include "base/crypto/Base64.h"
#include "base/crypto/CryptoError.h"
#include "base/crypto/Sha256.h"
#include "base/crypto/SymmetricKey.h"
#include "base/json/StrictJSON.h"
#include "features/recording/spool/AudioSpoolKeyStore.h"
#include "features/recording/spool/SpoolDirectoryCursor.h"
#include "features/recording/spool/SpoolFailures.h"
#include "features/recording/spool/SpoolFileRules.h"
#include "features/recording/spool/TrustedSpoolClock.h"

namespace norvale {
namespace {

using Kind = AudioCaptureFailure::Kind;

constexpr const char* manifestName = "manifest.json";
constexpr std::string_view chunkSuffix = ".sealed";
using spool::keySize;

using spool::fail;

// A view, not a copy: the string has to live as long as the span is used.
std::span<const std::uint8_t> bytesOf(const std::string& text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// Overwrites the contents but leaves the length as it was.
void wipe(std::vector<std::uint8_t>& bytes) {
  // Through a volatile pointer, so the stores are not dropped as dead.
  volatile std::uint8_t* p = bytes.data();
  for (std::size_t i = 0; i < bytes.size(); ++i) p[i] = 0;
}

// The two parts of an envelope in the form the store writes,
// {"ciphertext":"<base64>","metadata":<value>}, found without a JSON parser
// going over the ciphertext byte by byte (it is most of the file, read at
// the upload and again at its receipt); nothing for any other text, which
// the strict parser then reads. Base64 needs no escapes, so the text
// between the quotes is the string's value.
struct EnvelopeParts {
  // Both parts point into the text that was searched, so that buffer must outlive them.
  std::string_view ciphertext;
  std::string_view metadata;
};

// For {"ciphertext":"QUJD","metadata":{"a":1}} the head is 15 characters, the closing quote is at
// 19 and the metadata starts at 32. The text has 40 characters, so 40 - 1 - 32 = 7 of them,
// {"a":1}, are the metadata. That part is not checked here; the caller parses it strictly.
std::optional<EnvelopeParts> writtenEnvelope(std::string_view text) {
  constexpr std::string_view head = "{\"ciphertext\":\"";
  constexpr std::string_view middle = "\",\"metadata\":";
  if (!text.starts_with(head) || !text.ends_with('}')) return std::nullopt;
  const std::size_t quote = text.find('"', head.size());
  if (quote == std::string_view::npos || text.substr(quote, middle.size()) != middle)
    return std::nullopt;
  const std::string_view ciphertext = text.substr(head.size(), quote - head.size());
  // Checks the alphabet only, which also rules out backslashes and so any escape. Length and
  // padding are left to the strict decoder.
  const bool base64 = std::all_of(ciphertext.begin(), ciphertext.end(), [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' ||
           c == '/' || c == '=';
  });
  if (!base64) return std::nullopt;
  const std::size_t from = quote + middle.size();
  if (from >= text.size()) return std::nullopt;
  return EnvelopeParts{ciphertext, text.substr(from, text.size() - 1 - from)};
}

// The sequence of a chunk file name, or nothing when the name is not a
// chunk's; throws spoolFailure for a ".sealed" name with anything but a plain
// decimal number below 2^53 before the suffix (signs and leading zeros too:
// the store never writes them).
std::optional<std::uint64_t> chunkSequence(std::string_view name) {
  // "7.sealed" gives 7. "manifest.json" and "7.sealed.damaged" give nothing, which keeps
  // quarantined chunks out of the pending list. "07.sealed" and ".sealed" throw, and one such name
  // fails the whole listing.
  if (!name.ends_with(chunkSuffix)) return std::nullopt;
  const std::string_view digits = name.substr(0, name.size() - chunkSuffix.size());
  if (digits.empty() || (digits.size() > 1 && digits.front() == '0')) fail(Kind::spoolFailure);
  std::uint64_t value = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') fail(Kind::spoolFailure);
  }
  // More digits than 64 bits can hold come back as an error here, before the limit is compared.
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (error != std::errc() || end != digits.data() + digits.size() ||
      value >= RetainedChunkMetadata::sequenceLimit) {
    fail(Kind::spoolFailure);
  }
  return value;
}

}  // namespace

RetainedAudioSpool::RetainedAudioSpool(Options options)
    : sessionID_(options.sessionID),
      scope_(std::move(options.scope)),
      allowLegacyBinding_(options.allowLegacyBinding),
      keyStore_(std::move(options.keyStore)),
      monotonicNow_(options.monotonicNow ? std::move(options.monotonicNow)
                                         : MonotonicNow(&TrustedSpoolClock::now)) {
  const auto& authorization = options.authorization;
  // An existing spool may be opened without an authorization. It then has no key, so chunk
  // operations are refused until authorize() succeeds, but destroy() works.
  if (options.policy == AudioRetentionPolicy::discard || !keyStore_ ||
      (!options.existingOnly && !authorization)) {
    fail(Kind::invalidState);
  }
  const std::filesystem::path root = SpoolFileRules::admitRoot(options.root);

  struct stat status {};
  // In this mode nothing may be created, so the root, and below it the session folder, must be
  // found before the calls that prepare them.
  if (options.existingOnly && ::lstat(root.c_str(), &status) != 0) fail(Kind::spoolFailure);
  SpoolFileRules::privateDirectory(root);
  directory_ = root / sessionID_.lowercaseString();
  if (options.existingOnly && ::lstat(directory_.c_str(), &status) != 0) {
    fail(Kind::spoolFailure);
  }
  SpoolFileRules::privateDirectory(directory_);
  // From here on the manifest and the chunks are reached relative to this descriptor, so a change
  // of the path does not lead the spool to another folder.
  directoryFD_ = SpoolFileRules::openPrivateDirectory(directory_);
  // Taken before the manifest is looked for, so two spools cannot both find none and both create
  // one.
  sessionLock_ = SpoolSessionLock::acquire(directoryFD_.get());
  if (!sessionLock_) spool::fail(spool::FailureCause::heldElsewhere);

  // A symbolic link under this name counts as found and goes to the checks on opening; it is not
  // mistaken for a new session.
  if (::fstatat(directoryFD_.get(), manifestName, &status, AT_SYMLINK_NOFOLLOW) == 0) {
    files::FileDescriptor file = SpoolFileRules::openChild(directoryFD_.get(), manifestName);
    const auto bytes = SpoolFileRules::readRegularFD(file.get(), Manifest::maximumBytes);
    file.close();
    Manifest found = Manifest::decode(bytes);
    // A manifest without a scope hash passes here. authorize() decides whether such a spool may be
    // bound.
    if (!(found.sessionID == sessionID_) || !std::isfinite(found.expiresAt) ||
        (found.scopeHash && *found.scopeHash != scope_.hash())) {
      fail(Kind::spoolFailure);
    }
    // Has to be set before authorize(), which dereferences it.
    manifest_ = std::move(found);
    if (authorization) authorize(*authorization);
    return;
  }
  // errno still belongs to the fstatat call above. Only "no such entry" means a new session; any
  // other error must not lead to a second manifest.
  if (errno != ENOENT) fail(Kind::spoolFailure);

  // The order matters: an authorization is certain to exist only when existingOnly is false, so
  // the dereference comes second.
  if (options.existingOnly || !(authorization->sessionID() == sessionID_)) {
    fail(Kind::invalidState);
  }
  // The window is half open. With a request sent at 7 and a deadline of 67, a clock of 7 passes,
  // 67 is expired and 6 is an invalid state.
  const auto checkNow = [&] {
    const double now = monotonicNow_();
    if (!std::isfinite(now) || now < authorization->requestSent()) fail(Kind::invalidState);
    if (now >= authorization->deadline()) fail(Kind::expired);
  };
  checkNow();
  Manifest created{sessionID_, authorization->expiresAt(), authorization->finalized(),
                   scope_.hash()};

  std::unique_ptr<crypto::SymmetricKey> key;
  try {
    key = std::make_unique<crypto::SymmetricKey>(crypto::SymmetricKey::generate());
  } catch (const crypto::CryptoError&) {
    fail(Kind::spoolFailure);
  }
  if (auto existing = keyStore_->read(sessionID_)) {
    // Someone else's key for this session: left exactly as it is.
    wipe(*existing);
    fail(Kind::spoolFailure);
  }
  // The key goes in before the manifest, so a manifest on disk means its key had been stored. If a
  // later step fails the key is taken out again; it is certain to be this one, as the read above
  // found none.
  keyStore_->write(key->bytes(), sessionID_);
  try {
    // Asked again because the key store may have taken time.
    checkNow();
    SpoolFileRules::writeExclusive(directoryFD_.get(), manifestName, bytesOf(created.encode()));
  } catch (...) {
    try {
      keyStore_->remove(sessionID_);
    } catch (...) {
      // The first failure is the one that counts.
    }
    throw;
  }
  // The members are filled only once key and manifest are both written.
  manifest_ = std::move(created);
  key_ = std::move(key);
  authorization_ = *authorization;
  deadline_ = authorization->deadline();
}

RetainedAudioSpool::~RetainedAudioSpool() = default;

// Ends the use of this object: with the flag set authorize() refuses whatever comes next, so the
// chunks can be reached again only through a new spool.
void RetainedAudioSpool::lock() noexcept {
  key_.reset();
  authorization_.reset();
  deadline_ = 0;
  authorizationRejected_ = true;
}

void RetainedAudioSpool::lockAndThrow(Kind kind) {
  lock();
  fail(kind);
}

// Without a key or an authorization it only throws. A clock that has left the window also locks
// the spool; a reading that is not finite or lies before the request was sent counts as an invalid
// state, not as expiry.
void RetainedAudioSpool::valid() {
  if (!authorization_ || !key_) fail(Kind::invalidState);
  const double now = monotonicNow_();
  if (std::isfinite(now) && now >= authorization_->requestSent() && now < deadline_) return;
  const bool expired = std::isfinite(now) && now >= authorization_->requestSent();
  lockAndThrow(expired ? Kind::expired : Kind::invalidState);
}

void RetainedAudioSpool::checkAuthorization() {
  valid();
}

// Unlike valid(), this tests an authorization that has not been adopted yet, against the deadline
// it would get.
void RetainedAudioSpool::timeCheck(const SpoolRetentionAuthorization& authorization,
                                   double deadline) {
  const double now = monotonicNow_();
  if (!std::isfinite(now) || now < authorization.requestSent()) lockAndThrow(Kind::invalidState);
  if (now >= deadline) lockAndThrow(Kind::expired);
}

void RetainedAudioSpool::authorize(const SpoolRetentionAuthorization& next) {
  if (authorizationRejected_) fail(Kind::invalidState);
  if (!(next.sessionID() == sessionID_)) lockAndThrow(Kind::invalidState);
  const Manifest& current = *manifest_;
  // A bound spool needs the same scope; an unbound one is accepted only when the options allowed
  // it.
  if (current.scopeHash ? *current.scopeHash != scope_.hash() : !allowLegacyBinding_) {
    lockAndThrow(Kind::invalidState);
  }
  // Once finalized, the expiry is fixed: a later authorization must be final too and name the same
  // instant.
  if (current.finalized && (!next.finalized() || next.expiresAt() != current.expiresAt)) {
    lockAndThrow(Kind::invalidState);
  }
  if (authorization_) {
    const SpoolRetentionAuthorization& old = *authorization_;
    // Neither counter may go back. Under one lease version the expiry may change only together
    // with the finalized flag: after version 3 with expiry 100, version 3 with 160 is refused and
    // version 4 with 160 is accepted.
    if (next.captureGeneration() < old.captureGeneration() ||
        next.leaseVersion() < old.leaseVersion() ||
        (next.leaseVersion() == old.leaseVersion() && next.finalized() == old.finalized() &&
         next.expiresAt() != old.expiresAt())) {
      lockAndThrow(Kind::invalidState);
    }
  }
  // A renewal for the same expiry never moves the deadline later.
  const double deadline = authorization_ && next.expiresAt() == current.expiresAt
                              ? std::min(next.deadline(), deadline_)
                              : next.deadline();
  // The clock is checked here, after the key is read and after the manifest is written, since each
  // of these steps can outlast the deadline.
  timeCheck(next, deadline);

  // The key stays in a local until every step has passed, so a failure on the way never leaves a
  // new key beside an old authorization.
  std::unique_ptr<crypto::SymmetricKey> key;
  if (key_) {
    key = std::make_unique<crypto::SymmetricKey>(*key_);
  } else {
    std::optional<std::vector<std::uint8_t>> stored;
    try {
      stored = keyStore_->read(sessionID_);
    } catch (...) {
      lock();
      throw;
    }
    // A stored key of the wrong length is treated like an absent one, but its bytes are wiped
    // first.
    if (!stored || stored->size() != keySize) {
      if (stored) wipe(*stored);
      lockAndThrow(Kind::spoolFailure);
    }
    key = std::make_unique<crypto::SymmetricKey>(crypto::SymmetricKey::fromBytes(*stored));
    wipe(*stored);
  }
  timeCheck(next, deadline);

  // The file is rewritten only when its contents would change. An unbound spool gets its scope
  // hash here, which ties it to this scope from then on.
  if (next.expiresAt() != current.expiresAt || next.finalized() != current.finalized ||
      !current.scopeHash) {
    replaceManifest(Manifest{sessionID_, next.expiresAt(), next.finalized(), scope_.hash()}, next,
                    deadline);
  }
  timeCheck(next, deadline);
  key_ = std::move(key);
  authorization_ = next;
  deadline_ = deadline;
}

// The new manifest is written under a random name and then moved over the old one, so the
// manifest's own name never shows a half-written file. Each failure locks the spool.
void RetainedAudioSpool::replaceManifest(const Manifest& next,
                                         const SpoolRetentionAuthorization& authorization,
                                         double deadline) {
  std::string encoded;
  try {
    encoded = next.encode();
  } catch (...) {
    lockAndThrow(Kind::spoolFailure);
  }
  std::string temporary;
  try {
    // The name does not end in ".sealed", so a leftover of this kind is ignored when chunks are
    // listed.
    temporary = crypto::UUID::random().uppercaseString() + ".manifest-new";
    SpoolFileRules::writeExclusive(directoryFD_.get(), temporary, bytesOf(encoded));
  } catch (...) {
    lock();
    throw;
  }
  // The window may have closed while the file was written.
  try {
    timeCheck(authorization, deadline);
  } catch (...) {
    ::unlinkat(directoryFD_.get(), temporary.c_str(), 0);
    throw;
  }
  try {
    SpoolFileRules::replaceInDirectory(directoryFD_.get(), temporary, manifestName);
  } catch (...) {
    ::unlinkat(directoryFD_.get(), temporary.c_str(), 0);
    lockAndThrow(Kind::spoolFailure);
  }
  // Changed only after the disk holds the same contents.
  manifest_ = next;
}

std::string RetainedAudioSpool::chunkName(std::uint64_t sequence) {
  return std::to_string(sequence) + std::string(chunkSuffix);
}

void RetainedAudioSpool::store(std::span<const std::uint8_t> pcm,
                               const RetainedChunkMetadata& metadata,
                               std::optional<std::int64_t> maximumPendingBytes) {
  valid();
  // The sample count is tested before it is cast and doubled, so a negative one never reaches the
  // multiplication. 240 samples need exactly 480 bytes.
  if (!(metadata.sessionID == sessionID_) || metadata.sampleCount < 1 ||
      metadata.sampleCount > RetainedChunkMetadata::maximumSampleCount ||
      pcm.size() != static_cast<std::size_t>(metadata.sampleCount) * 2 ||
      metadata.captureGeneration < 1) {
    fail(Kind::invalidPCM);
  }
  // The digest check is the store's largest piece of CPU work; it runs while
  // the sealed bytes are on their way to the disk. Every failure before it
  // answers for a PCM that does not match first, as if it had run at once,
  // and a mismatch undoes the write.
  bool digestChecked = false;
  // The flag is set before the hash is compared, so a mismatch thrown during the write is not
  // computed again by the outer handler. After an earlier failure the handler runs the check for
  // the first time, and a mismatch then replaces that failure.
  const auto checkDigest = [&] {
    if (digestChecked) return;
    digestChecked = true;
    if (crypto::sha256Hex(pcm) != metadata.sha256) fail(Kind::invalidPCM);
  };
  try {
    // The buffers belong to the object and are reused by the next chunk, so two calls of store()
    // on one spool must not overlap.
    std::string& envelope = envelope_;
    try {
      sealEnvelope(*key_, pcm, metadata, sealed_, envelope);
    } catch (const AudioCaptureFailure&) {
      throw;
    } catch (...) {
      fail(Kind::spoolFailure);
    }
    valid();
    const auto envelopeSize = static_cast<std::int64_t>(envelope.size());
    // The limit counts sealed file sizes, not PCM bytes. The sum over the folder is made once and
    // then kept up to date.
    if (maximumPendingBytes) {
      if (!pendingFileBytes_) {
        std::int64_t total = 0;
        for (const std::uint64_t sequence : pendingSequences()) total += sealedSize(sequence);
        pendingFileBytes_ = total;
      }
      // Subtracting avoids an overflow that adding could cause. With a limit of 1000 and 700
      // pending, an envelope of 300 fits and one of 301 is refused.
      if (*maximumPendingBytes < *pendingFileBytes_ ||
          *maximumPendingBytes - *pendingFileBytes_ < envelopeSize) {
        fail(Kind::spoolCapacity);
      }
    }
    if (metadata.sequence >= RetainedChunkMetadata::sequenceLimit) fail(Kind::spoolFailure);
    const std::string name = chunkName(metadata.sequence);
    SpoolFileRules::writeExclusive(directoryFD_.get(), name, bytesOf(envelope), checkDigest);
    try {
      // If the window closed during the write the file is removed again, so a failed store leaves
      // no chunk that was never reported.
      valid();
    } catch (...) {
      ::unlinkat(directoryFD_.get(), name.c_str(), 0);
      throw;
    }
    // When no sum exists yet, the next store with a limit counts this chunk from the folder.
    if (pendingFileBytes_) *pendingFileBytes_ += envelopeSize;
  } catch (...) {
    checkDigest();
    throw;
  }
}

void RetainedAudioSpool::sealEnvelope(const crypto::SymmetricKey& key,
                                      std::span<const std::uint8_t> pcm,
                                      const RetainedChunkMetadata& metadata,
                                      std::vector<std::uint8_t>& scratch, std::string& envelope) {
  const std::string associated = metadata.associatedData();
  // The metadata is authenticated along with the PCM, so a chunk whose metadata was altered no
  // longer opens.
  crypto::aesGcmSealInto(key, pcm, bytesOf(associated), scratch);
  // The object {"ciphertext": ..., "metadata": ...} with its keys in order and
  // no white space, written by hand: a JSON library's writer escapes a long
  // string byte by byte, and base64 and the canonical metadata need no
  // escaping. The metadata is the associated data itself. Written in place
  // into a buffer of the exact size: chunks of one size follow each other,
  // so the buffer is neither grown nor cleared from one to the next.
  constexpr std::string_view head = "{\"ciphertext\":\"";
  constexpr std::string_view middle = "\",\"metadata\":";
  // The writes below have no bounds check, so this must be the exact length. The last 1 is the
  // closing brace.
  const std::size_t size =
      head.size() + crypto::base64Length(scratch.size()) + middle.size() + associated.size() + 1;
  envelope.resize(size);
  char* to = envelope.data();
  to = std::copy(head.begin(), head.end(), to);
  to = crypto::encodeBase64To(
      std::string_view(reinterpret_cast<const char*>(scratch.data()), scratch.size()), to);
  to = std::copy(middle.begin(), middle.end(), to);
  to = std::copy(associated.begin(), associated.end(), to);
  *to = '}';
}

std::vector<std::uint64_t> RetainedAudioSpool::pendingSequences() {
  valid();
  std::vector<std::uint64_t> sequences;
  SpoolDirectoryCursor stream(directoryFD_.get(), directory_);
  while (const auto name = stream.next()) {
    if (const auto sequence = chunkSequence(*name)) sequences.push_back(*sequence);
  }
  // The folder gives names in no useful order; sorting the numbers puts 9 before 10, which sorting
  // the names would not.
  std::sort(sequences.begin(), sequences.end());
  valid();
  return sequences;
}

// Needs neither key nor authorization. Links, files with a second hard link and files above the
// envelope limit are refused, which keeps the pending sum to files read() could accept.
std::int64_t RetainedAudioSpool::sealedSize(std::uint64_t sequence) {
  if (sequence >= RetainedChunkMetadata::sequenceLimit) fail(Kind::spoolFailure);
  struct stat status {};
  if (::fstatat(directoryFD_.get(), chunkName(sequence).c_str(), &status, AT_SYMLINK_NOFOLLOW) !=
          0 ||
      !S_ISREG(status.st_mode) || status.st_nlink != 1 || status.st_size < 0 ||
      status.st_size > static_cast<off_t>(maximumEnvelopeBytes)) {
    fail(Kind::spoolFailure);
  }
  return status.st_size;
}

std::pair<RetainedChunkMetadata, std::vector<std::uint8_t>> RetainedAudioSpool::read(
    std::uint64_t sequence) {
  valid();
  if (sequence >= RetainedChunkMetadata::sequenceLimit) fail(Kind::spoolFailure);
  files::FileDescriptor file = SpoolFileRules::openChild(directoryFD_.get(), chunkName(sequence));
  const auto bytes = SpoolFileRules::readRegularFD(file.get(), maximumEnvelopeBytes);
  file.close();

  const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  nlohmann::json metadataJSON;
  std::string_view ciphertext;
  std::optional<EnvelopeParts> written = writtenEnvelope(text);
  // If the metadata found by the short way does not parse, the result is dropped and the whole
  // text goes through the strict parser, which then decides.
  if (written) {
    try {
      metadataJSON = StrictJSON::parse(written->metadata, maximumEnvelopeBytes);
      ciphertext = written->ciphertext;
    } catch (...) {
      written.reset();
    }
  }
  // Declared outside the block because the ciphertext may be a view into a string it owns, which
  // is decoded further down.
  nlohmann::json envelope;
  if (!written) {
    try {
      envelope = StrictJSON::parse(bytes, maximumEnvelopeBytes);
    } catch (...) {
      // Any parse failure is the one "unreadable chunk" refusal.
      spool::unreadable();
    }
    if (!envelope.is_object()) spool::unreadable();
    const auto metadataFound = envelope.find("metadata");
    const auto ciphertextFound = envelope.find("ciphertext");
    if (metadataFound == envelope.end() || ciphertextFound == envelope.end() ||
        !ciphertextFound->is_string()) {
      spool::unreadable();
    }
    metadataJSON = std::move(*metadataFound);
    ciphertext = ciphertextFound->get_ref<const std::string&>();
  }
  const RetainedChunkMetadata metadata = RetainedChunkMetadata::fromJSON(metadataJSON);
  // Ties the contents to this session and to the file's name: a chunk 3 renamed to "4.sealed" is
  // refused.
  if (!(metadata.sessionID == sessionID_) || metadata.sequence != sequence ||
      metadata.sampleCount < 1 ||
      metadata.sampleCount > RetainedChunkMetadata::maximumSampleCount) {
    spool::unreadable();
  }
  if (!key_) fail(Kind::invalidState);
  const auto combined = crypto::base64DecodeStrict(ciphertext);
  if (!combined || combined->size() < crypto::aesGcmNonceSize + crypto::aesGcmTagSize) {
    spool::unreadable();
  }
  std::vector<std::uint8_t> pcm;
  try {
    // The associated data is rebuilt from the parsed values, so each value must be what it was at
    // sealing.
    pcm = crypto::aesGcmOpen(*key_, *combined, bytesOf(metadata.associatedData()));
  } catch (...) {
    // A chunk that does not open is the one "unreadable chunk" refusal.
    spool::unreadable();
  }
  if (pcm.size() != static_cast<std::size_t>(metadata.sampleCount) * 2 ||
      crypto::sha256Hex(pcm) != metadata.sha256) {
    wipe(pcm);
    spool::unreadable();
  }
  try {
    // The window may have closed while the chunk was opened; the plain audio is wiped before the
    // failure goes on.
    valid();
  } catch (...) {
    wipe(pcm);
    throw;
  }
  return {metadata, std::move(pcm)};
}

// Opens the whole chunk again before deleting it, so a damaged one cannot be acknowledged away.
// The receipt must say the audio is durable and carry the digest of exactly this chunk.
void RetainedAudioSpool::acknowledge(std::uint64_t sequence, const std::string& sha256,
                                     bool durable) {
  auto [metadata, pcm] = read(sequence);
  wipe(pcm);
  if (!durable || sha256 != metadata.sha256) fail(Kind::invalidReceipt);
  valid();
  std::optional<std::int64_t> size;
  // Taken before the unlink, as there is no file to measure afterwards.
  if (pendingFileBytes_) size = sealedSize(sequence);
  if (::unlinkat(directoryFD_.get(), chunkName(sequence).c_str(), 0) != 0) {
    fail(Kind::spoolFailure);
  }
  if (pendingFileBytes_) *pendingFileBytes_ = std::max<std::int64_t>(0, *pendingFileBytes_ - *size);
}

std::string RetainedAudioSpool::quarantineName(std::uint64_t sequence) {
  return chunkName(sequence) + ".damaged";
}

// Moves the chunk out of the pending list without deleting it; the file stays in the folder until
// destroy().
void RetainedAudioSpool::quarantine(std::uint64_t sequence) {
  valid();
  if (sequence >= RetainedChunkMetadata::sequenceLimit) fail(Kind::spoolFailure);
  const std::string from = chunkName(sequence);
  const std::string to = quarantineName(sequence);
  // With the flag an existing file of that name makes the call fail instead of being replaced.
  // EINVAL and ENOSYS mean the file system or the kernel does not offer it.
  int placed = ::renameat2(directoryFD_.get(), from.c_str(), directoryFD_.get(), to.c_str(),
                           RENAME_NOREPLACE);
  if (placed != 0 && (errno == EINVAL || errno == ENOSYS)) {
    // Without the flag: the quarantine name is never made any other way.
    placed = ::renameat(directoryFD_.get(), from.c_str(), directoryFD_.get(), to.c_str());
  }
  if (placed != 0) fail(Kind::spoolFailure);
  // Its size no longer counts as pending; the next capacity check sums again.
  pendingFileBytes_.reset();
}

void RetainedAudioSpool::checkDirectoryIdentity() {
  SpoolFileRules::checkIdentity(directoryFD_.get(), directory_);
}

// Asks for no authorization, so an expired or never authorized spool can be removed. The key goes
// first: if a later step fails, the chunks left behind can no longer be opened with a stored key.
void RetainedAudioSpool::destroy() {
  keyStore_->remove(sessionID_);
  key_.reset();
  authorization_.reset();
  deadline_ = 0;
  SpoolFileRules::privateDirectory(directory_);
  // Files are removed through the descriptor but the folder by its path, so both must mean the
  // same directory, before the loop and again before rmdir.
  checkDirectoryIdentity();
  {
    SpoolDirectoryCursor stream(directoryFD_.get(), directory_);
    // Takes every entry, the manifest, damaged chunks and leftover temporaries included, since
    // rmdir needs an empty folder. A subfolder makes the unlink fail and ends the removal there.
    while (const auto name = stream.next()) {
      if (::unlinkat(directoryFD_.get(), name->c_str(), 0) != 0) fail(Kind::spoolFailure);
    }
  }
  checkDirectoryIdentity();
  if (::rmdir(directory_.c_str()) != 0) fail(Kind::spoolFailure);
}

}  // namespace norvale
