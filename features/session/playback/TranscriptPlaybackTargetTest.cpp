/*
 * Exercises the token check, the reply parse, the WAV header check, the range-response check and
 * the failure codes. One well-formed reply and its matching selection are the base for the parse
 * and header tests, and table rows depart from a good value to hit a particular rule. The parse
 * and range tests turn a thrown playback failure into a boolean to compare with the row, while an
 * exception of another type escapes and fails the test.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "features/session/playback/NativeBinaryResponse.h"
#include "features/session/playback/TranscriptPlaybackFailure.h"
#include "features/session/playback/TranscriptPlaybackTarget.h"

namespace norvale {
namespace {

// 32 bytes of 0x00 ... 0x1f, canonical unpadded base64url.
const std::string kProof = "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8";

// The longest token leaves 4096 - 43 - 1 = 4052 characters for the first segment, a multiple of
// four, so it decodes with no bits left over.
TEST(TranscriptPlaybackTarget, AcceptsCanonicalTokens) {
  const std::vector<std::string> accepted = {
      "AQ." + kProof,                         // the shortest: one byte, 46 bytes in all
      "eyJ0YXJnZXQiOjF9-_8." + kProof,        // "-" and "_" of base64url
      std::string(4052, 'A') + "." + kProof,  // exactly 4096 bytes
  };
  for (const auto& token : accepted)
    EXPECT_TRUE(TranscriptPlaybackTarget::canonicalToken(token)) << token;
}

// The long token has 4054 + 1 + 43 = 4098 bytes. One of 4097 would not isolate the length limit,
// since its first segment of 4053 characters is 4n + 1 and fails in decode as well. The lone "a"
// segment makes 45 bytes, so it passes the length limit and fails in decode. kProof ends in "8",
// value 60, whose two spare bits are zero; "9" is 61 and sets one of them.
TEST(TranscriptPlaybackTarget, RefusesEverythingElse) {
  const std::vector<std::string> refused = {
      "",
      kProof,                                 // one segment
      "AQ." + kProof + ".AQ",                 // three segments
      "." + kProof,                           // empty first segment
      "AQ=." + kProof,                        // padding
      "A+." + kProof,                         // "+" is not base64url
      "AR." + kProof,                         // stray trailing bits
      "a." + kProof,                          // a lone sextet is no whole byte
      "AQ." + kProof.substr(0, 42) + "9",     // second segment not canonical
      "AQ." + kProof + "A",                   // second segment 44 characters
      "AQ." + kProof.substr(0, 42),           // 42 characters
      std::string(4054, 'A') + "." + kProof,  // 4098 bytes
  };
  for (const auto& token : refused)
    EXPECT_FALSE(TranscriptPlaybackTarget::canonicalToken(token)) << token;
}

using nlohmann::json;

const char kTargetMeeting[] = "11111111-1111-4111-8111-111111111111";
const char kTargetUtterance[] = "22222222-2222-4222-8222-222222222222";
const char kTargetPart[] = "33333333-3333-4333-8333-333333333333";

// Part revision 2 and transcript revision 9 must agree with targetReply, or even the unchanged
// reply is refused. They differ, so a parse that swapped them would fail the first row.
TranscriptPlaybackSelection targetSelection() {
  return TranscriptPlaybackSelection(json{{"utteranceId", kTargetUtterance},
                                          {"partId", kTargetPart},
                                          {"partRevision", 2},
                                          {"revision", 9}});
}

// Builds the reply afresh on each call, so a row can change its copy without affecting the next.
// At 24000 samples a second the target lies one second into twenty seconds of audio.
json targetReply() {
  return json{
      {"schema_version", 1},
      {"meeting_id", kTargetMeeting},
      {"transcript_revision", 9},
      {"part_id", kTargetPart},
      {"part_revision", 2},
      {"part_generation", 1},
      {"utterance_id", kTargetUtterance},
      {"session_id", "44444444-4444-4444-8444-444444444444"},
      {"source", "MIC"},
      {"asset_id", "55555555-5555-4555-8555-555555555555"},
      {"asset_generation", 3},
      {"target_sample", "24000"},
      {"total_samples", "480000"},
      {"format",
       {{"encoding", "PCM_S16LE"}, {"sample_rate", 24000}, {"channels", 1}, {"sample_bytes", 2}}},
      {"retention_until", "2024-02-29T23:59:59.123456Z"},
      {"remaining_ms", 60000},
      {"target_token", "AQ." + kProof}};
}

// True when the constructor accepts the reply for the fixed meeting and selection. A refusal of a
// kind other than responseInvalid is recorded as a test failure even where the row expects a
// refusal.
bool targetParses(const json& reply, const std::string& source = "MIC") {
  try {
    TranscriptPlaybackTarget target(reply, kTargetMeeting, targetSelection(), source);
    return true;
  } catch (const TranscriptPlaybackFailure& failure) {
    EXPECT_EQ(failure.kind(), TranscriptPlaybackFailure::Kind::responseInvalid);
    return false;
  }
}

// The rows for another meeting and another utterance use well-formed UUIDs, so the comparison with
// the request refuses them and not the form check. The ten-digit total 2147483626 fails on its
// value, while the eleven-digit one already fails on its length. The retention row with a blank
// has 27 bytes with its dot and Z in place, so that refusal must come from the date parser.
TEST(TranscriptPlaybackTarget, ParseTable) {
  struct Case {
    const char* name;
    std::function<void(json&)> change;
    bool accepted;
  };
  // 2000 is a leap year and 1900 is not, because a century year must divide by 400, so their
  // February 29 rows differ.
  const std::vector<Case> cases = {
      {"as sent", [](json&) {}, true},
      {"an 18th key", [](json& r) { r["extra"] = 1; }, false},
      {"schema 2", [](json& r) { r["schema_version"] = 2; }, false},
      {"another meeting", [](json& r) { r["meeting_id"] = "66666666-6666-4666-8666-666666666666"; },
       false},
      {"upper-case asset", [](json& r) { r["asset_id"] = "55555555-5555-4555-8555-55555555555A"; },
       false},
      {"another utterance",
       [](json& r) { r["utterance_id"] = "66666666-6666-4666-8666-666666666666"; }, false},
      {"another transcript revision", [](json& r) { r["transcript_revision"] = 10; }, false},
      {"another part revision", [](json& r) { r["part_revision"] = 3; }, false},
      {"asset generation 0", [](json& r) { r["asset_generation"] = 0; }, false},
      {"source SYSTEM for MIC", [](json& r) { r["source"] = "SYSTEM"; }, false},
      {"format with an extra key", [](json& r) { r["format"]["bits"] = 16; }, false},
      {"encoding lower case", [](json& r) { r["format"]["encoding"] = "pcm_s16le"; }, false},
      {"sample rate 48000", [](json& r) { r["format"]["sample_rate"] = 48000; }, false},
      {"remaining 0", [](json& r) { r["remaining_ms"] = 0; }, false},
      {"token of three pieces", [](json& r) { r["target_token"] = "AQ." + kProof + ".AQ"; }, false},
      {"target sample 0", [](json& r) { r["target_sample"] = "0"; }, true},
      {"target sample 00", [](json& r) { r["target_sample"] = "00"; }, false},
      {"target sample 01", [](json& r) { r["target_sample"] = "01"; }, false},
      {"target sample as a number", [](json& r) { r["target_sample"] = 24000; }, false},
      {"target sample signed", [](json& r) { r["target_sample"] = "+1"; }, false},
      {"total samples 0", [](json& r) { r["total_samples"] = "0"; }, false},
      {"total samples at the maximum", [](json& r) { r["total_samples"] = "2147483625"; }, true},
      {"total samples one more", [](json& r) { r["total_samples"] = "2147483626"; }, false},
      {"eleven digits", [](json& r) { r["total_samples"] = "10000000000"; }, false},
      {"target equal to total", [](json& r) { r["target_sample"] = "480000"; }, false},
      {"retention long past", [](json& r) { r["retention_until"] = "1999-01-01T00:00:00.000000Z"; },
       true},
      {"retention 2023-02-29",
       [](json& r) { r["retention_until"] = "2023-02-29T00:00:00.000000Z"; }, false},
      {"retention second 60", [](json& r) { r["retention_until"] = "2024-01-01T00:00:60.000000Z"; },
       false},
      {"retention hour 24", [](json& r) { r["retention_until"] = "2024-01-01T24:00:00.000000Z"; },
       false},
      {"retention minute 60", [](json& r) { r["retention_until"] = "2024-01-01T00:60:00.000000Z"; },
       false},
      {"retention year 0", [](json& r) { r["retention_until"] = "0000-01-01T00:00:00.000000Z"; },
       false},
      {"retention 2000-02-29",
       [](json& r) { r["retention_until"] = "2000-02-29T00:00:00.000000Z"; }, true},
      {"retention 1900-02-29",
       [](json& r) { r["retention_until"] = "1900-02-29T00:00:00.000000Z"; }, false},
      {"retention April 31", [](json& r) { r["retention_until"] = "2024-04-31T00:00:00.000000Z"; },
       false},
      {"retention three fraction digits",
       [](json& r) { r["retention_until"] = "2024-01-01T00:00:00.000Z"; }, false},
      {"retention with an offset",
       [](json& r) { r["retention_until"] = "2024-01-01T00:00:00.000000+00:00"; }, false},
      {"retention with a blank digit",
       [](json& r) { r["retention_until"] = "2024-01-01T00:00:00.00000 Z"; }, false},
  };
  for (const Case& c : cases) {
    json reply = targetReply();
    c.change(reply);
    EXPECT_EQ(targetParses(reply), c.accepted) << c.name;
  }
  EXPECT_FALSE(targetParses(targetReply(), "IMPORTED"));
}

TEST(TranscriptPlaybackTarget, OffsetsAndTheCanonicalHeader) {
  TranscriptPlaybackTarget target(targetReply(), kTargetMeeting, targetSelection(), "MIC");
  // Twice the sample count plus the 44 header bytes: 960044 in all, with the target at 48044.
  EXPECT_EQ(target.totalBytes(), 44 + 2 * 480000);
  EXPECT_EQ(target.firstPCMByte(), 44 + 2 * 24000);
  EXPECT_EQ(target.assetID(), "55555555-5555-4555-8555-555555555555");
  EXPECT_EQ(target.selection(), targetSelection());

  // Writes the 44 header bytes low byte first by shifting, so the result does not depend on the
  // host's byte order.
  auto header = [](std::uint32_t dataBytes) {
    std::string h;
    auto u32 = [&](std::uint32_t v) {
      for (int i = 0; i < 4; ++i) h += static_cast<char>((v >> (8 * i)) & 0xFF);
    };
    auto u16 = [&](std::uint16_t v) {
      h += static_cast<char>(v & 0xFF);
      h += static_cast<char>(v >> 8);
    };
    h += "RIFF";
    u32(36 + dataBytes);
    h += "WAVEfmt ";
    u32(16);
    u16(1);
    u16(1);
    u32(24000);
    u32(48000);
    u16(2);
    u16(16);
    h += "data";
    u32(dataBytes);
    return h;
  };
  const std::string good = header(960000);
  EXPECT_NO_THROW(target.validateHeader(good));
  struct Case {
    const char* name;
    std::string data;
  };
  // In the row with two more data bytes the size fields agree with each other, 960038 and 960002,
  // so it takes the comparison with the target's own total to refuse it. In the 45-byte row the
  // first 44 bytes are right, which leaves the length test.
  std::vector<Case> refused = {
      {"45 bytes", good + "x"},
      {"data size plus 2", header(960002)},
      {"RIFF size one off",
       [&] {
         std::string h = good;
         // Byte 4 is the low byte of the RIFF size, 0x24 for 960036, so adding one gives 960037
         // without a carry.
         h[4] = static_cast<char>(h[4] + 1);
         return h;
       }()},
      {"WAVEfmt without its blank",
       [&] {
         std::string h = good;
         h[15] = '_';
         return h;
       }()},
      {"two channels",
       [&] {
         std::string h = good;
         h[22] = 2;
         return h;
       }()},
  };
  for (const Case& c : refused)
    EXPECT_THROW(target.validateHeader(c.data), TranscriptPlaybackFailure) << c.name;
}

TEST(NativeBinaryResponse, RangeCheckTable) {
  // Builds a response whose status, body length, Content-Range, Content-Length and type agree, so
  // a row's single change is what gets refused. Ranges count both ends: 0 to 43 is 44 bytes.
  auto reply = [](std::int64_t first, std::int64_t last, std::int64_t total) {
    NativeBinaryResponse r;
    r.status = 206;
    r.data = std::string(static_cast<std::size_t>(last - first + 1), 'x');
    r.contentRange =
        "bytes " + std::to_string(first) + "-" + std::to_string(last) + "/" + std::to_string(total);
    r.contentLength = std::to_string(last - first + 1);
    r.contentType = "audio/wav";
    return r;
  };
  struct Case {
    const char* name;
    std::function<void(NativeBinaryResponse&)> change;
    std::int64_t first, last, total;
    bool accepted;
  };
  // 44 to 240043 is 240000 bytes, the largest range accepted here, and one byte more is refused.
  // With a total of 43 the last valid position is 42, so 43 is out of range.
  const std::vector<Case> cases = {
      {"240000 bytes", [](NativeBinaryResponse&) {}, 44, 240043, 1000000, true},
      {"240001 bytes", [](NativeBinaryResponse&) {}, 44, 240044, 1000000, false},
      {"last equal to total", [](NativeBinaryResponse&) {}, 0, 43, 43, false},
      {"last before first", [](NativeBinaryResponse&) {}, 10, 9, 100, false},
      {"status 200", [](NativeBinaryResponse& r) { r.status = 200; }, 0, 43, 100, false},
      {"asterisk total", [](NativeBinaryResponse& r) { r.contentRange = "bytes 0-43/*"; }, 0, 43,
       100, false},
      {"no content range", [](NativeBinaryResponse& r) { r.contentRange.reset(); }, 0, 43, 100,
       false},
      {"length off", [](NativeBinaryResponse& r) { r.contentLength = "45"; }, 0, 43, 100, false},
      {"type with a parameter",
       [](NativeBinaryResponse& r) { r.contentType = "audio/wav; codecs=1"; }, 0, 43, 100, false},
      {"type audio/x-wav", [](NativeBinaryResponse& r) { r.contentType = "audio/x-wav"; }, 0, 43,
       100, false},
      {"body longer", [](NativeBinaryResponse& r) { r.data += "x"; }, 0, 43, 100, false},
      {"body shorter", [](NativeBinaryResponse& r) { r.data.pop_back(); }, 0, 43, 100, false},
  };
  for (const Case& c : cases) {
    // In the row with last before first, max builds a one-byte reply for 10 to 10, while the check
    // below is still asked for 10 to 9.
    NativeBinaryResponse r = reply(c.first, std::max(c.last, c.first), c.total);
    c.change(r);
    bool accepted = true;
    try {
      EXPECT_EQ(r.validateTranscriptRange(c.first, c.last, c.total), r.data) << c.name;
    } catch (const TranscriptPlaybackFailure&) {
      accepted = false;
    }
    EXPECT_EQ(accepted, c.accepted) << c.name;
  }
}

TEST(TranscriptPlaybackFailure, RawValuesRoundTripAndNothingElseParses) {
  int cases = 0;
  // The loop takes notFound as the last enumerator and the values as running from 0 without a gap.
  // A kind added before it is visited too and raises the count below; one added after it would be
  // passed over.
  for (int at = 0; at <= static_cast<int>(TranscriptPlaybackFailure::Kind::notFound); ++at) {
    TranscriptPlaybackFailure failure(static_cast<TranscriptPlaybackFailure::Kind>(at));
    EXPECT_EQ(TranscriptPlaybackFailure::fromRawValue(failure.code()), failure);
    EXPECT_FALSE(failure.message().empty());
    ++cases;
  }
  EXPECT_EQ(cases, 17);
  EXPECT_EQ(TranscriptPlaybackFailure::fromRawValue("playback_failed"), std::nullopt);
  EXPECT_EQ(TranscriptPlaybackFailure::fromRawValue(""), std::nullopt);
  // Pins the displayed sentence, so a change of wording must be made here too.
  EXPECT_EQ(
      TranscriptPlaybackFailure(TranscriptPlaybackFailure::Kind::outputUnavailable).message(),
      "音声出力先を確認できません。システム設定で出力機器を確認し、時刻を選び直してください。");
}

}  // namespace
}  // namespace norvale
