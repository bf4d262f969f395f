/*
 * Lists a meeting's audio assets and turns an utterance into a sample position in a generated
 * tone, together with a token for reading that audio. The target handler checks the request
 * against the transcript store, has the playback store make or find the tone, which is put in the
 * binary store, and issues the token last. The binary store later asks back through a callback
 * whether a token belongs to an asset. The playback store's methods that touch its changing state
 * take its mutex themselves, so handlers call them without holding a lock, and several calls in a
 * row are not one atomic step.
 */
#include "service-double/PlaybackRoutes.h"

#include <cmath>
#include <cstdio>
#include <nlohmann/json.hpp>

#include "service-double/BinaryRoutes.h"
#include "service-double/Reply.h"
#include "service-double/Request.h"
#include "service-double/ServiceDouble.h"
#include "service-double/SessionRoutes.h"
#include "service-double/TranscriptRoutes.h"

namespace norvale::servicedouble {

namespace playbackroutes {

using json = nlohmann::json;

// 24000 samples a second are 24 a millisecond. The target handler writes out both 24 and 24000, so
// a change here has to be made there too.
constexpr int kSampleRate = 24000;

// Base64 with the URL alphabet and no "=" padding. 16 bytes give 22 characters (five groups of 4,
// then 2 for the odd byte) and 32 bytes give 43 (ten groups, then 3 for the last two bytes).
std::string base64url(const std::string& bytes) {
  static constexpr char alphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  std::string out;
  std::size_t i = 0;
  // Written as i + 2 < size because size() - 2 would wrap round for inputs shorter than two bytes.
  for (; i + 2 < bytes.size(); i += 3) {
    // The casts to unsigned char stop bytes of 0x80 and above from being sign-extended over their
    // neighbours in n.
    const auto n = (static_cast<unsigned char>(bytes[i]) << 16) |
                   (static_cast<unsigned char>(bytes[i + 1]) << 8) |
                   static_cast<unsigned char>(bytes[i + 2]);
    out += alphabet[(n >> 18) & 63];
    out += alphabet[(n >> 12) & 63];
    out += alphabet[(n >> 6) & 63];
    out += alphabet[n & 63];
  }
  if (bytes.size() - i == 1) {
    const auto n = static_cast<unsigned char>(bytes[i]) << 16;
    out += alphabet[(n >> 18) & 63];
    out += alphabet[(n >> 12) & 63];
  } else if (bytes.size() - i == 2) {
    const auto n = (static_cast<unsigned char>(bytes[i]) << 16) |
                   (static_cast<unsigned char>(bytes[i + 1]) << 8);
    out += alphabet[(n >> 18) & 63];
    out += alphabet[(n >> 12) & 63];
    out += alphabet[(n >> 6) & 63];
  }
  return out;
}

// Returns null for an absent key, so callers can test presence and type without inserting
// anything. The pointer refers into the object and is valid as long as that object is.
const json* member(const json& object, const char* key) {
  const auto found = object.find(key);
  return found == object.end() ? nullptr : &*found;
}

// Changes ASCII letters alone, which is enough for hexadecimal ids; other bytes pass through as
// they are.
std::string lowered(std::string text) {
  for (char& c : text)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  return text;
}

// With an eight-digit prefix and a serial of at most 12 hex digits the result is 36 characters,
// which fits the buffer with its terminator. Prefix "7a0e0000" and serial 10 give
// "7a0e0000-0000-4000-8000-00000000000a".
std::string serialUUID(const char* prefix, std::uint64_t serial) {
  char id[40];
  std::snprintf(id, sizeof id, "%s-0000-4000-8000-%012llx", prefix,
                static_cast<unsigned long long>(serial));
  return id;
}

}  // namespace playbackroutes

using playbackroutes::json;

PlaybackStore::PlaybackStore(std::shared_ptr<BinaryStore> binaries,
                             std::shared_ptr<TranscriptStore> transcripts)
    : binaries_(std::move(binaries)), transcripts_(std::move(transcripts)) {}

void PlaybackStore::setAssets(const std::string& meetingID, std::vector<Asset> assets,
                              bool canPlay) {
  std::lock_guard lock(mutex_);
  lists_[meetingID] = {std::move(assets), canPlay};
}

std::string PlaybackStore::toneAsset(const std::string& meetingID) {
  std::int64_t samples = 0;
  std::string id;
  {
    // The id and the length are settled under the lock, so two callers for one meeting get the
    // same asset. The lock ends before the audio is generated and stored, which avoids calling the
    // binary store with mutex_ held; that store's token check takes mutex_ in grants.
    std::lock_guard lock(mutex_);
    const auto found = tones_.find(meetingID);
    if (found != tones_.end()) return found->second;
    // Tokens draw on the same counter, so asset ids do not repeat but may skip numbers.
    id = playbackroutes::serialUUID("7a0e0000", ++serial_);
    samples = nextToneSamples_;
    tones_[meetingID] = id;
    // The length is kept per asset, so a later setToneSamples leaves existing tones and their
    // targets as they were.
    toneLengths_[id] = samples;
  }
  binaries_->putAudio(id, toneWAV(samples));
  return id;
}

void PlaybackStore::setToneSamples(std::int64_t samples) {
  std::lock_guard lock(mutex_);
  nextToneSamples_ = samples;
}

void PlaybackStore::setRemainingMS(std::int64_t remainingMS) {
  std::lock_guard lock(mutex_);
  remainingMS_ = remainingMS;
}

void PlaybackStore::refuseTargets(int status, const std::string& code, int count) {
  // A new call replaces whatever was left of an earlier one; a count of zero or less turns
  // refusals off.
  std::lock_guard lock(mutex_);
  refusal_ = {status, code};
  refusalsLeft_ = count;
}

bool PlaybackStore::grants(const std::string& assetID, const std::string& token) const {
  std::lock_guard lock(mutex_);
  // The token is looked up and not used up, so one token serves repeated range reads of its asset.
  // An unknown token is refused just like one issued for another asset.
  const auto found = tokens_.find(token);
  return found != tokens_.end() && found->second == assetID;
}

std::optional<PlaybackStore::Refusal> PlaybackStore::takeTargetRefusal() {
  std::lock_guard lock(mutex_);
  // Each successful take uses up one refusal. The handler asks after the bearer check and before
  // looking at the utterance, so a request that would have failed anyway still counts.
  if (refusalsLeft_ <= 0) return std::nullopt;
  --refusalsLeft_;
  return refusal_;
}

std::optional<std::vector<PlaybackStore::Asset>> PlaybackStore::listedAssets(
    const std::string& meetingID, bool* canPlay) const {
  std::lock_guard lock(mutex_);
  const auto found = lists_.find(meetingID);
  // Nothing returned means that no list was ever set, which differs from a list set to be empty.
  // canPlay is not written in that case, so the caller's initial value stands.
  if (found == lists_.end()) return std::nullopt;
  *canPlay = found->second.second;
  return found->second.first;
}

std::int64_t PlaybackStore::remainingMS() const {
  std::lock_guard lock(mutex_);
  return remainingMS_;
}

std::int64_t PlaybackStore::toneSamples(const std::string& assetID) const {
  std::lock_guard lock(mutex_);
  const auto found = toneLengths_.find(assetID);
  return found == toneLengths_.end() ? 0 : found->second;
}

// Token bytes are computed from the serial, so the same sequence of calls gives the same tokens.
// The text is 22 + 1 + 43 = 66 characters long.
std::string PlaybackStore::issueToken(const std::string& assetID) {
  std::lock_guard lock(mutex_);
  const std::uint64_t serial = ++serial_;
  std::string head(16, '\0');
  std::string secret(32, '\0');
  // The shift walks the serial's eight bytes from the lowest up, twice over, and adds the index.
  // Serial 1 gives 1, 1, 2, 3 and so on, then 9 at index 8. As all the serial's bytes take part,
  // two serials never share a head.
  for (std::size_t i = 0; i < head.size(); ++i)
    head[i] = static_cast<char>((serial >> (8 * (i % 8))) + i);
  for (std::size_t i = 0; i < secret.size(); ++i)
    secret[i] = static_cast<char>(serial * 131 + i * 7);
  std::string token = playbackroutes::base64url(head) + "." + playbackroutes::base64url(secret);
  tokens_[token] = assetID;
  return token;
}

// Expects a non-negative count small enough for 36 + 2 * samples to fit in 32 bits, the width of
// the size fields.
std::string PlaybackStore::toneWAV(std::int64_t samples) {
  std::string wav;
  // Bytes are written lowest first by shifting, so the file is little-endian on any host.
  auto u32 = [&](std::uint32_t v) {
    for (int i = 0; i < 4; ++i) wav += static_cast<char>((v >> (8 * i)) & 0xFF);
  };
  auto u16 = [&](std::uint16_t v) {
    wav += static_cast<char>(v & 0xFF);
    wav += static_cast<char>(v >> 8);
  };
  // Two bytes a sample: 240000 samples make 480000 data bytes, a RIFF size of 480036 and a file of
  // 480044 bytes.
  const auto data = static_cast<std::uint32_t>(2 * samples);
  wav.reserve(44 + data);
  wav += "RIFF";
  // The RIFF size leaves out its own 8 bytes of tag and length, hence 36 and not 44.
  u32(36 + data);
  wav += "WAVEfmt ";
  // The format chunk: 16 bytes long, PCM, one channel, the sample rate, bytes per second (48000),
  // bytes per frame and bits per sample. The order is fixed by the WAV format.
  u32(16);
  u16(1);
  u16(1);
  u32(playbackroutes::kSampleRate);
  u32(2 * playbackroutes::kSampleRate);
  u16(2);
  u16(16);
  wav += "data";
  u32(data);
  for (std::int64_t n = 0; n < samples; ++n) {
    // 24 samples make one cycle at 1000 Hz. The peak at n = 6 is half of 32767, about 16384. The
    // cast through int16_t keeps the bit pattern of negative samples.
    const double value =
        0.5 * std::sin(2 * M_PI * 1000.0 * static_cast<double>(n) / playbackroutes::kSampleRate);
    u16(static_cast<std::uint16_t>(static_cast<std::int16_t>(std::lround(value * 32767))));
  }
  return wav;
}

std::shared_ptr<PlaybackStore> installPlaybackRoutes(ServiceDouble& service,
                                                     std::shared_ptr<SessionAccounts> accounts,
                                                     std::shared_ptr<BinaryStore> binaries,
                                                     std::shared_ptr<TranscriptStore> transcripts) {
  auto store = std::make_shared<PlaybackStore>(binaries, std::move(transcripts));
  // The store owns a share of the binary store, which keeps this callback. A shared pointer in it
  // would close a cycle and neither would be freed. Once the store is gone, the check answers
  // false.
  const std::weak_ptr<PlaybackStore> weak = store;
  binaries->setPlaybackTokenCheck([weak](const std::string& asset, const std::string& token) {
    const std::shared_ptr<PlaybackStore> playback = weak.lock();
    return playback && playback->grants(asset, token);
  });

  service.route(
      "GET", "/v1/meetings/{mid}/audio-assets", [store, accounts](const Request& request) {
        if (!accounts->userOf(request)) return Reply::error(401, "UNAUTHENTICATED");
        const std::string meeting = request.pathParams.at("mid");
        bool canPlay = true;
        std::optional<std::vector<PlaybackStore::Asset>> assets =
            store->listedAssets(meeting, &canPlay);
        // Listing a meeting without a set list creates its tone, and toneAsset remembers it, so a
        // repeated listing shows the same id.
        if (!assets) {
          PlaybackStore::Asset tone;
          tone.id = store->toneAsset(meeting);
          tone.sessionID = playbackroutes::serialUUID("5e550000", 1);
          assets = std::vector<PlaybackStore::Asset>{tone};
        }
        json rows = json::array();
        for (const PlaybackStore::Asset& asset : *assets) {
          rows.push_back({{"id", asset.id},
                          {"session_id", asset.sessionID},
                          {"source", asset.source},
                          {"retention_until", asset.retentionUntil},
                          {"status", asset.status}});
        }
        return Reply::json(200, {{"meeting_id", meeting}, {"can_play", canPlay}, {"assets", rows}});
      });

  service.route(
      "GET", "/v1/meetings/{mid}/transcript/{uid}/playback-target",
      [store, accounts](const Request& request) {
        using playbackroutes::member;
        if (!accounts->userOf(request)) return Reply::error(401, "UNAUTHENTICATED");
        if (const auto refusal = store->takeTargetRefusal())
          return Reply::error(refusal->status, refusal->code);
        const std::string meeting = playbackroutes::lowered(request.pathParams.at("mid"));
        const std::string utterance = request.pathParams.at("uid");
        const auto query = [&](const char* name) {
          const auto found = request.query.find(name);
          return found == request.query.end() ? std::string() : found->second;
        };
        // The loop runs to the end, so if several records carry the id, the last one is used. The
        // row is a copy and does not depend on the list being iterated.
        std::optional<json> row;
        for (const json& record : store->transcripts()->utteranceRecords(meeting)) {
          const json* id = member(record, "id");
          if (!id) id = member(record, "utterance_id");
          if (id && id->is_string() && *id == utterance) row = record;
        }
        if (!row) return Reply::error(404, "NOT_FOUND");
        const json* part = member(*row, "part_id");
        const json* partRevision = member(*row, "part_revision");
        // Read once and used for both the check and the reply, so the revision sent back is the
        // one that was compared.
        const std::int64_t revision = store->transcripts()->revision(meeting);
        // Numbers are compared as text: for revision 7 the query must say "7", and "07" is stale.
        // A missing revision parameter reads as an empty string, which no number matches.
        if (!part || !part->is_string() || *part != query("part_id") || !partRevision ||
            !partRevision->is_number_integer() ||
            std::to_string(partRevision->get<std::int64_t>()) != query("part_revision") ||
            std::to_string(revision) != query("transcript_revision"))
          return Reply::error(409, "TRANSCRIPT_PLAYBACK_STALE");
        const json* final = member(*row, "final");
        // Equal to JSON true alone; a number or a string in this member counts as not final.
        if (!final || *final != true) return Reply::error(409, "TRANSCRIPT_PLAYBACK_NOT_FINAL");
        const json* source = member(*row, "source");
        if (!source || (*source != "MIC" && *source != "SYSTEM"))
          return Reply::error(409, "TRANSCRIPT_PLAYBACK_SOURCE_UNSUPPORTED");
        const std::string asset = store->toneAsset(meeting);
        const std::int64_t total = store->toneSamples(asset);
        const json* startMS = member(*row, "start_ms");
        // An utterance at 1500 ms starts at sample 36000. A missing or non-integer start falls
        // back to the beginning of the tone.
        std::int64_t target =
            startMS && startMS->is_number_integer() ? startMS->get<std::int64_t>() * 24 : 0;
        // The tone's length has nothing to do with the transcript's, so late utterances can lie
        // beyond it. With 240000 samples, a start at 10000 ms or later becomes 239999.
        if (target >= total) target = total - 1;
        // The sample positions go out as decimal strings, the other numbers as JSON numbers. A
        // token is issued here, after the checks, so a refused request leaves none behind.
        return Reply::json(200, {{"schema_version", 1},
                                 {"meeting_id", meeting},
                                 {"transcript_revision", revision},
                                 {"part_id", *part},
                                 {"part_revision", *partRevision},
                                 {"part_generation", 1},
                                 {"utterance_id", utterance},
                                 {"session_id", playbackroutes::serialUUID("5e550000", 1)},
                                 {"source", *source},
                                 {"asset_id", asset},
                                 {"asset_generation", 1},
                                 {"target_sample", std::to_string(target)},
                                 {"total_samples", std::to_string(total)},
                                 {"format",
                                  {{"encoding", "PCM_S16LE"},
                                   {"sample_rate", 24000},
                                   {"channels", 1},
                                   {"sample_bytes", 2}}},
                                 {"retention_until", "2099-12-31T00:00:00.000000Z"},
                                 {"remaining_ms", store->remainingMS()},
                                 {"target_token", store->issueToken(asset)}});
      });
  return store;
}

}  // namespace norvale::servicedouble
