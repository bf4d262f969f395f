/*
 * Sends frames to EnvelopeValidator::admit() and compares a one-word result for each, covering
 * sequence order, envelope keys, payload shapes, byte limits, the token bucket and the ring of
 * remembered digests. The fixture builds frames from the same binding the validator holds and
 * gives it a clock that tests move by hand. Most frames start as a valid json value, get one
 * change and are dumped to text by outcome(), which turns a return or an exception into a word.
 * State carries over within a test: an accepted READY must come before a frame of another type can
 * pass, and an accepted frame uses up its number.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <concepts>
#include <functional>
#include <string>
#include <vector>

#include "base/async/ManualExecutor.h"
#include "base/json/BridgeFailure.h"
#include "features/notes/editor/rules/EnvelopeValidator.h"

namespace norvale {
namespace {

using nlohmann::json;
using std::chrono::milliseconds;
using std::chrono::seconds;

const std::string kU1 = "0b5c2f1e-9d3a-4c8b-a1e2-3f4d5c6b7a80";
const std::string kU2 = "1c6d3e2f-0a4b-4d9c-b2f3-4e5d6c7b8a91";
// The same UUID as kU1 with its letters in upper case, for the rows that ask whether a field
// accepts either case.
const std::string kU1Upper = "0B5C2F1E-9D3A-4C8B-A1E2-3F4D5C6B7A80";
// Parentheses matter here: braces would pick the initializer list and give a two-character string.
// The digit is a letter so that an upper-case variant differs from it; a hash of plain digits
// could not test case.
const std::string kHash(64, 'e');

json point() {
  return {{"block_id", kU1}, {"offset", 3}};
}
// Anchor and focus are separate copies of the same point, so a row can spoil one and leave the
// other valid.
json selection() {
  return {{"local_revision", 1}, {"anchor", point()}, {"focus", point()}};
}
json ready() {
  return {{"editor_build", "2025.1"}, {"supported_version", 1}};
}

std::string repeat(std::string_view piece, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += piece;
  return out;
}

// GoogleTest builds a new fixture for each test, so each one starts with a full bucket, no
// remembered frames and 1 as the next sequence number.
class EnvelopeValidatorTest : public ::testing::Test {
 protected:
  // Builds the nine envelope keys with values that pass. The sequence number is a parameter so
  // that tests can repeat, skip or reuse one; nextFrame() fills in the expected one.
  json envelope(std::int64_t seq, std::string type, json payload) const {
    return {{"protocol_version", 1},
            {"session_id", binding.sessionID()},
            {"document_handle", binding.handle()},
            {"nonce", binding.nonce()},
            {"seq", seq},
            {"message_id", kU2},
            {"direction", "EDITOR_TO_NATIVE"},
            {"type", std::move(type)},
            {"payload", std::move(payload)}};
  }
  json nextFrame(std::string type, json payload) const {
    // The number is read when the frame is built, not when it is sent. Two frames built in a row
    // without sending the first carry the same number, and only one of them can be accepted.
    return envelope(validator.next(), std::move(type), std::move(payload));
  }

  // "ACCEPTED", "DUPLICATE", the BridgeFailure code, or "READER_ERROR".
  std::string outcome(std::string_view text) {
    try {
      // Drops the parsed frame; a test that needs to look at it calls admit() directly.
      return validator.admit(text).duplicate ? "DUPLICATE" : "ACCEPTED";
    } catch (const BridgeFailure& failure) {
      return std::string(failure.code());
    } catch (const json::exception&) {
      // No expectation here uses this word, so a JSON library error that leaves admit() shows up
      // as a mismatch instead of passing for a BAD_FRAME refusal.
      return "READER_ERROR";
    }
  }
  // Takes part only when the argument is itself a json value. Strings convert implicitly to json,
  // so a plain json parameter would compete with the string_view overload for text arguments, and
  // text dumped as json would arrive wrapped in quotes.
  template <class Frame>
  requires std::same_as<std::remove_cvref_t<Frame>, json> std::string outcome(Frame&& frame) {
    // The dumped string is a temporary that lives until the inner call has returned, and the
    // result is a string of its own, so the view never outlives its text.
    return outcome(std::string_view(frame.dump()));
  }

  // Returns void because ASSERT_EQ compiles only in a void function. It spends one token and
  // leaves 2 as the next number, which the counts in the rate tests allow for.
  void admitReady() { ASSERT_EQ(outcome(envelope(1, "READY", ready())), "ACCEPTED"); }

  // Declared before the validator, which keeps a reference to this clock: members are built in
  // this order and destroyed in reverse, so the clock is there for the validator's whole life.
  ManualExecutor executor;
  Binding binding;
  // The constructor takes the binding by value, so the fixture's own copy stays usable for
  // building frames that match.
  EnvelopeValidator validator{binding, executor.clock()};
};

TEST_F(EnvelopeValidatorTest, FirstFrameMustBeReady) {
  // The payload and envelope are valid and the number is the expected one, so the refusal comes
  // from the type alone. It is reported as a sequence error, not a malformed frame.
  EXPECT_EQ(outcome(envelope(1, "SELECTION", selection())), "BAD_SEQUENCE");
  EXPECT_EQ(validator.next(), 1);
  const json frame = envelope(1, "READY", ready());
  EXPECT_EQ(outcome(frame), "ACCEPTED");
  EXPECT_EQ(validator.next(), 2);
  // Dumping the same json value again gives the same bytes, which makes this a true resend. The
  // duplicate still returns the whole parsed frame, so the caller has what it needs to acknowledge
  // it again.
  EnvelopeValidator::Admission admission = validator.admit(frame.dump());
  EXPECT_TRUE(admission.duplicate);
  EXPECT_EQ(admission.frame, frame);
}

TEST_F(EnvelopeValidatorTest, SequenceRules) {
  admitReady();
  const json second = envelope(2, "SELECTION", selection());
  // Same number as `second` but another payload value. It is held back until `second` has been
  // accepted, because before that it would simply be a valid frame 2.
  json changed = second;
  changed["payload"]["local_revision"] = 2;

  EXPECT_EQ(outcome(envelope(1, "READY", {{"editor_build", "other"}, {"supported_version", 1}})),
            "BAD_SEQUENCE")
      << "a different text under an accepted number";
  EXPECT_EQ(outcome(envelope(3, "SELECTION", selection())), "BAD_SEQUENCE") << "a skipped number";
  EXPECT_EQ(outcome(second), "ACCEPTED");
  EXPECT_EQ(outcome(second), "DUPLICATE");
  EXPECT_EQ(outcome(changed), "BAD_SEQUENCE") << "a changed replay";
  // The digest is over the exact bytes: the same value spelled differently
  // is not a repeat.
  EXPECT_EQ(outcome(second.dump(1)), "BAD_SEQUENCE");
  // Only the first sending of `second` moved the number, from 2 to 3; the duplicate and the
  // refusals left it there.
  EXPECT_EQ(validator.next(), 3);
}

// Covers one refusal for content and one for order, then shows that number 2 is still free for a
// good frame.
TEST_F(EnvelopeValidatorTest, RefusedFrameLeavesTheSequenceAlone) {
  admitReady();
  json bad = nextFrame("SELECTION", selection());
  bad["payload"]["local_revision"] = -1;
  EXPECT_EQ(outcome(bad), "BAD_FRAME");
  // Number 5 while 2 is expected: the payload is fine, so this reaches the sequence check and
  // fails there.
  EXPECT_EQ(outcome(envelope(5, "SELECTION", selection())), "BAD_SEQUENCE");
  EXPECT_EQ(validator.next(), 2);
  EXPECT_EQ(outcome(nextFrame("SELECTION", selection())), "ACCEPTED");
}

TEST_F(EnvelopeValidatorTest, EnvelopeTable) {
  admitReady();
  struct Case {
    const char* name;
    std::function<void(json&)> apply;
    const char* expected;
  };
  // Each row makes one change to a frame that would otherwise pass. The protocol version is
  // compared as a number, so 1.0 passes and true does not. The out-of-range numbers 0 and 2^53
  // give BAD_FRAME, not BAD_SEQUENCE, which shows that the range of seq is judged before its
  // order.
  const std::vector<Case> cases = {
      {"as built", [](json&) {}, "ACCEPTED"},
      {"protocol version written 1.0", [](json& f) { f["protocol_version"] = 1.0; }, "ACCEPTED"},
      {"upper-case message id", [](json& f) { f["message_id"] = kU1Upper; }, "ACCEPTED"},
      {"tenth key", [](json& f) { f["extra"] = 0; }, "BAD_FRAME"},
      {"no payload", [](json& f) { f.erase("payload"); }, "BAD_FRAME"},
      {"protocol version 2", [](json& f) { f["protocol_version"] = 2; }, "BAD_FRAME"},
      {"protocol version true", [](json& f) { f["protocol_version"] = true; }, "BAD_FRAME"},
      {"another session", [](json& f) { f["session_id"] = kU1; }, "BAD_FRAME"},
      {"another handle", [](json& f) { f["document_handle"] = kU1; }, "BAD_FRAME"},
      {"upper-case nonce",
       [](json& f) {
         // The nonce has to match the binding letter for letter, unlike the message id, which may
         // be upper case. The row relies on the nonce holding at least one lower-case letter;
         // otherwise the frame would be unchanged and accepted.
         std::string nonce = f["nonce"];
         for (char& c : nonce) c = static_cast<char>(std::toupper(c));
         f["nonce"] = nonce;
       },
       "BAD_FRAME"},
      {"session id as null", [](json& f) { f["session_id"] = nullptr; }, "BAD_FRAME"},
      {"wrong direction", [](json& f) { f["direction"] = "NATIVE_TO_EDITOR"; }, "BAD_FRAME"},
      {"message id not a UUID", [](json& f) { f["message_id"] = "m-1"; }, "BAD_FRAME"},
      {"seq 0", [](json& f) { f["seq"] = 0; }, "BAD_FRAME"},
      {"seq 2^53", [](json& f) { f["seq"] = 9007199254740992; }, "BAD_FRAME"},
      {"seq as text", [](json& f) { f["seq"] = "2"; }, "BAD_FRAME"},
      {"seq 2.5", [](json& f) { f["seq"] = 2.5; }, "BAD_FRAME"},
      {"type not a string", [](json& f) { f["type"] = 7; }, "BAD_FRAME"},
      {"unknown type", [](json& f) { f["type"] = "PING"; }, "BAD_FRAME"},
      {"payload an array", [](json& f) { f["payload"] = json::array(); }, "BAD_FRAME"},
  };
  for (const Case& c : cases) {
    // Built inside the loop so that it carries the current number. The first three rows are
    // accepted as 2, 3 and 4; the remaining rows are refused and all start from 5.
    json frame = nextFrame("SELECTION", selection());
    c.apply(frame);
    EXPECT_EQ(outcome(frame), c.expected) << c.name;
  }
}

TEST_F(EnvelopeValidatorTest, TextThatIsNotAnEnvelope) {
  // Raw text is needed here because a json value cannot hold a repeated key, a second root or a
  // broken literal. Where a row uses substr(1), it drops the opening brace so that an extra key
  // can be put in front of the valid ones.
  const std::string valid = envelope(1, "READY", ready()).dump();
  struct Case {
    const char* name;
    std::string text;
    const char* expected;
  };
  const std::vector<Case> cases = {
      {"empty", "", "BAD_FRAME"},
      {"a bare string", "\"READY\"", "BAD_FRAME"},
      {"an array", "[" + valid + "]", "BAD_FRAME"},
      {"two roots", valid + " {}", "BAD_FRAME"},
      {"duplicate key", "{\"seq\":1," + valid.substr(1), "BAD_FRAME"},
      {"reserved key", "{\"__proto__\":1," + valid.substr(1), "BAD_FRAME"},
      {"bad literal", "{\"seq\":tru}", "BAD_FRAME"},
  };
  for (const Case& c : cases) EXPECT_EQ(outcome(c.text), c.expected) << c.name;
  // The valid text is never sent on its own, so no row may have used up number 1, not even those
  // that contain a complete READY frame.
  EXPECT_EQ(validator.next(), 1);
}

TEST_F(EnvelopeValidatorTest, PayloadTable) {
  admitReady();
  struct Case {
    const char* name;
    const char* type;
    json payload;
    const char* expected;
  };
  const json begin = {{"transfer_id", kU1}, {"bytes", 10}, {"chunks", 1}, {"sha256", kHash}};
  // Takes the object by value, so the shared base payloads stay as they are. An existing key is
  // replaced and a new one is added, which is how the extra-key rows are made; calls nest to
  // change two keys.
  auto with = [](json object, const char* key, json value) {
    object[key] = std::move(value);
    return object;
  };
  auto without = [](json object, const char* key) {
    object.erase(key);
    return object;
  };
  const json chunk = {{"transfer_id", kU1}, {"index", 0}, {"base64", "AAAA"}};
  const json applied = {{"transfer_id", kU1}, {"revision", 4}, {"order_version", 2}};
  const json presented = with(applied, "disposition", "CONFLICT");
  // SNAPSHOT_REJECTED has two forms, told apart by both their keys and their code. This one has
  // six keys and takes a transfer id in either case.
  const json rejectedA = {{"transfer_id", kU1},
                          {"revision", 4},
                          {"order_version", 2},
                          {"edit_id", kU2},
                          {"submitted_local_revision", 7},
                          {"code", "NOTE_SAVE_RECONCILIATION_FAILED"}};
  // The second form has four keys: the three of `applied` and the code. It refuses an upper-case
  // transfer id that the first form accepts, and neither form accepts the other's code.
  const json rejectedB = with(applied, "code", "NOTE_REMOTE_RECONCILIATION_FAILED");
  const json draftClean = {{"local_revision", 3}, {"base_revision", 4}, {"base_order_version", 2}};
  const json composition = {{"state", "START"}, {"composition_id", kU1}};
  // A null request_id is allowed but the key must be present; the rows below try null, a UUID, a
  // non-UUID and no key at all.
  const json history = {
      {"local_revision", 3}, {"can_undo", true}, {"can_redo", false}, {"request_id", nullptr}};
  const json command = {
      {"name", "OPEN_EXTERNAL_LINK"}, {"selection_revision", 0}, {"href", nullptr}};
  const json image = {{"action", "PREVIEW"},
                      {"block_id", kU1},
                      {"note_revision", 1},
                      {"local_revision", 1},
                      {"expected_preview_token", nullptr}};
  const json rewriteHistory = {{"operation_id", kU1},
                               {"candidate_id", kU2},
                               {"candidate_version", 1},
                               {"history_version", 1},
                               {"direction", "REDO"},
                               {"local_revision", 0},
                               {"selection_revision", 0},
                               {"revision", 0},
                               {"order_version", 0},
                               {"prepared_token", kU1},
                               {"source_content_sha256", kHash},
                               {"target_content_sha256", kHash},
                               {"restored_block_ids", json::array()}};
  const json receipt = {
      {"disposition", "APPLIED"}, {"operation_id", kU1},    {"transfer_id", kU2},
      {"candidate_id", kU1},      {"candidate_version", 1}, {"prepared_token", kU2},
      {"local_revision", 1},      {"revision", 2},          {"order_version", 3}};
  // "é" written as e and a combining accent: two scalars, one character.
  const std::string decomposedE = "e\xCC\x81";
  // A thumbs-up with a skin tone: two scalars, eight bytes, one character.
  const std::string thumbsUp = "\xF0\x9F\x91\x8D\xF0\x9F\x8F\xBD";

  // Limits are tested on both sides where they matter. The size limits fit together: 65536 bytes
  // make 21846 base64 groups of four, or 87384 characters, and 512 chunks of 65536 bytes make
  // 33554432. Text limits count characters, not bytes: 100 decomposed letters take 300 bytes and
  // pass where 101 plain letters fail, and 2048 emoji take 16384 bytes and pass.
  const std::vector<Case> cases = {
      {"ready", "READY", ready(), "ACCEPTED"},
      {"ready, 100 decomposed characters", "READY",
       with(ready(), "editor_build", repeat(decomposedE, 100)), "ACCEPTED"},
      {"ready, 101 characters", "READY", with(ready(), "editor_build", std::string(101, 'b')),
       "BAD_FRAME"},
      {"ready, empty build", "READY", with(ready(), "editor_build", ""), "BAD_FRAME"},
      {"ready, version 2", "READY", with(ready(), "supported_version", 2), "BAD_FRAME"},
      {"ready, version true", "READY", with(ready(), "supported_version", true), "BAD_FRAME"},

      {"edit begin", "EDIT_BEGIN", begin, "ACCEPTED"},
      {"edit begin, upper-case transfer id", "EDIT_BEGIN", with(begin, "transfer_id", kU1Upper),
       "ACCEPTED"},
      {"edit begin, largest", "EDIT_BEGIN", with(with(begin, "bytes", 33554432), "chunks", 512),
       "ACCEPTED"},
      {"edit begin, 513 chunks", "EDIT_BEGIN", with(begin, "chunks", 513), "BAD_FRAME"},
      {"edit begin, 0 chunks", "EDIT_BEGIN", with(begin, "chunks", 0), "BAD_FRAME"},
      {"edit begin, 0 bytes", "EDIT_BEGIN", with(begin, "bytes", 0), "BAD_FRAME"},
      {"edit begin, 32 MiB + 1", "EDIT_BEGIN", with(begin, "bytes", 33554433), "BAD_FRAME"},
      {"edit begin, upper-case sha256", "EDIT_BEGIN", with(begin, "sha256", std::string(64, 'E')),
       "BAD_FRAME"},
      {"edit begin, short sha256", "EDIT_BEGIN", with(begin, "sha256", std::string(63, 'e')),
       "BAD_FRAME"},

      {"edit chunk", "EDIT_CHUNK", chunk, "ACCEPTED"},
      {"edit chunk, index 511", "EDIT_CHUNK", with(chunk, "index", 511), "ACCEPTED"},
      {"edit chunk, index 512", "EDIT_CHUNK", with(chunk, "index", 512), "BAD_FRAME"},
      {"edit chunk, empty base64", "EDIT_CHUNK", with(chunk, "base64", ""), "BAD_FRAME"},
      {"edit chunk, 87384 base64 bytes", "EDIT_CHUNK",
       with(chunk, "base64", std::string(87384, 'A')), "ACCEPTED"},
      {"edit chunk, 87385 base64 bytes", "EDIT_CHUNK",
       with(chunk, "base64", std::string(87385, 'A')), "BAD_FRAME"},
      {"edit end", "EDIT_END", {{"transfer_id", kU1}}, "ACCEPTED"},
      {"edit end, not a UUID", "EDIT_END", {{"transfer_id", "t"}}, "BAD_FRAME"},

      {"snapshot applied", "SNAPSHOT_APPLIED", applied, "ACCEPTED"},
      {"snapshot applied, float revision", "SNAPSHOT_APPLIED", with(applied, "revision", 4.5),
       "BAD_FRAME"},
      {"snapshot presented", "SNAPSHOT_PRESENTED", presented, "ACCEPTED"},
      {"snapshot presented, history unsupported", "SNAPSHOT_PRESENTED",
       with(presented, "disposition", "HISTORY_UNSUPPORTED"), "ACCEPTED"},
      {"snapshot presented, unknown disposition", "SNAPSHOT_PRESENTED",
       with(presented, "disposition", "MERGED"), "BAD_FRAME"},
      {"snapshot rejected, form A", "SNAPSHOT_REJECTED", rejectedA, "ACCEPTED"},
      {"snapshot rejected, form A, upper-case transfer id", "SNAPSHOT_REJECTED",
       with(rejectedA, "transfer_id", kU1Upper), "ACCEPTED"},
      {"snapshot rejected, form B", "SNAPSHOT_REJECTED", rejectedB, "ACCEPTED"},
      {"snapshot rejected, form B, upper-case transfer id", "SNAPSHOT_REJECTED",
       with(rejectedB, "transfer_id", kU1Upper), "BAD_FRAME"},
      {"snapshot rejected, form A keys with form B code", "SNAPSHOT_REJECTED",
       with(rejectedA, "code", "NOTE_REMOTE_RECONCILIATION_FAILED"), "BAD_FRAME"},
      {"snapshot rejected, form B keys with form A code", "SNAPSHOT_REJECTED",
       with(rejectedB, "code", "NOTE_SAVE_RECONCILIATION_FAILED"), "BAD_FRAME"},
      {"snapshot rejected, form A without edit id", "SNAPSHOT_REJECTED",
       without(rejectedA, "edit_id"), "BAD_FRAME"},

      {"draft clean", "DRAFT_CLEAN", draftClean, "ACCEPTED"},
      {"draft clean, negative base", "DRAFT_CLEAN", with(draftClean, "base_revision", -1),
       "BAD_FRAME"},
      {"composition", "COMPOSITION", composition, "ACCEPTED"},
      {"composition, cancel", "COMPOSITION", with(composition, "state", "CANCEL"), "ACCEPTED"},
      {"composition, lower-case state", "COMPOSITION", with(composition, "state", "start"),
       "BAD_FRAME"},
      {"history state", "HISTORY_STATE", history, "ACCEPTED"},
      {"history state with request id", "HISTORY_STATE", with(history, "request_id", kU2),
       "ACCEPTED"},
      {"history state, number for boolean", "HISTORY_STATE", with(history, "can_undo", 1),
       "BAD_FRAME"},
      {"history state, request id not a UUID", "HISTORY_STATE", with(history, "request_id", "r"),
       "BAD_FRAME"},
      {"history state, request id missing", "HISTORY_STATE", without(history, "request_id"),
       "BAD_FRAME"},
      {"selection", "SELECTION", selection(), "ACCEPTED"},
      {"selection, point with extra key", "SELECTION",
       with(selection(), "focus", with(point(), "x", 1)), "BAD_FRAME"},
      {"selection, negative offset", "SELECTION",
       with(selection(), "anchor", with(point(), "offset", -1)), "BAD_FRAME"},
      {"selection, point as null", "SELECTION", with(selection(), "anchor", nullptr), "BAD_FRAME"},

      {"command", "COMMAND", command, "ACCEPTED"},
      {"command, empty link", "COMMAND", with(command, "href", ""), "ACCEPTED"},
      {"command, 2048 characters of 8 bytes each", "COMMAND",
       with(command, "href", repeat(thumbsUp, 2048)), "ACCEPTED"},
      {"command, 2049 characters", "COMMAND", with(command, "href", std::string(2049, 'h')),
       "BAD_FRAME"},
      {"command, link a number", "COMMAND", with(command, "href", 1), "BAD_FRAME"},
      {"command, unknown name", "COMMAND", with(command, "name", "OPEN_SETTINGS"), "BAD_FRAME"},
      {"command, image paste", "COMMAND", with(command, "name", "REQUEST_IMAGE_PASTE"), "ACCEPTED"},

      {"note image request", "NOTE_IMAGE_REQUEST", image, "ACCEPTED"},
      {"note image request, token on preview", "NOTE_IMAGE_REQUEST",
       with(image, "expected_preview_token", kHash), "BAD_FRAME"},
      {"rewrite history request", "REWRITE_HISTORY_REQUEST", rewriteHistory, "ACCEPTED"},
      {"rewrite history request, lower-case direction", "REWRITE_HISTORY_REQUEST",
       with(rewriteHistory, "direction", "redo"), "BAD_FRAME"},
      {"rewrite receipt", "REWRITE_RECEIPT", receipt, "ACCEPTED"},
      {"rewrite receipt, unknown disposition", "REWRITE_RECEIPT",
       with(receipt, "disposition", "LOST"), "BAD_FRAME"},
      {"payload with an extra key", "DRAFT_CLEAN", with(draftClean, "extra", 1), "BAD_FRAME"},
  };
  // Each row spends a token and the clock stands still, so after READY the table has room for 239
  // rows before RATE_LIMIT would replace the expected results. EXPECT lets the loop go on, so one
  // run reports each wrong row by name.
  for (const Case& c : cases) {
    EXPECT_EQ(outcome(nextFrame(c.type, c.payload)), c.expected) << c.name;
  }
}

// Pads a frame with trailing white space, which the strict reader skips, to
// exactly `size` bytes.
std::string padded(const json& frame, std::size_t size) {
  std::string text = frame.dump();
  // `size` must be at least the length of the dump, because the difference below is unsigned and
  // would wrap to a huge count.
  EXPECT_LE(text.size(), size);
  text.append(size - text.size(), ' ');
  return text;
}

TEST_F(EnvelopeValidatorTest, FrameSizeLimits) {
  admitReady();
  // The padding leaves the value valid, so only the byte count separates this frame from the next
  // one. Both carry number 2, since the refusal does not use it up.
  EXPECT_EQ(outcome(padded(nextFrame("SELECTION", selection()), 262145)), "BAD_FRAME");
  EXPECT_EQ(outcome(padded(nextFrame("SELECTION", selection()), 262144)), "ACCEPTED");

  const json rewrite = {{"operation_id", kU1},
                        {"candidate_id", kU2},
                        {"candidate_version", 1},
                        {"history_version", 1},
                        {"direction", "UNDO"},
                        {"local_revision", 0},
                        {"selection_revision", 0},
                        {"revision", 0},
                        {"order_version", 0},
                        {"prepared_token", kU1},
                        {"source_content_sha256", kHash},
                        {"target_content_sha256", kHash},
                        {"restored_block_ids", json::array()}};
  // 131073 bytes is well under the general limit of 262144, so this refusal comes from the smaller
  // limit for rewrite history requests.
  EXPECT_EQ(outcome(padded(nextFrame("REWRITE_HISTORY_REQUEST", rewrite), 131073)), "BAD_FRAME");
  EXPECT_EQ(outcome(padded(nextFrame("REWRITE_HISTORY_REQUEST", rewrite), 131072)), "ACCEPTED");
}

TEST_F(EnvelopeValidatorTest, TokenBucketAllowsABurstThenTheSustainedRate) {
  admitReady();
  // Starts at 1 because READY has already taken a token: 1 + 239 empties the bucket of 240. ASSERT
  // stops at the first failure instead of repeating it for the rest of the loop.
  for (int i = 1; i < 240; ++i) ASSERT_EQ(outcome(nextFrame("SELECTION", selection())), "ACCEPTED");
  const json frame = nextFrame("SELECTION", selection());
  EXPECT_EQ(outcome(frame), "RATE_LIMIT");

  // Half a second at 120 per second gives back 60 tokens. The held frame takes the first and the
  // loop below takes the other 59, so the frame after that is refused.
  executor.advance(milliseconds(500));
  EXPECT_EQ(outcome(frame), "ACCEPTED") << "a refusal for rate leaves the sequence alone";
  for (int i = 1; i < 60; ++i) ASSERT_EQ(outcome(nextFrame("SELECTION", selection())), "ACCEPTED");
  EXPECT_EQ(outcome(nextFrame("SELECTION", selection())), "RATE_LIMIT");

  // The bucket refills to its capacity and no further.
  executor.advance(seconds(60));
  // A minute would bring 7200 tokens if nothing capped them; exactly 240 frames pass and the next
  // is refused.
  for (int i = 0; i < 240; ++i) ASSERT_EQ(outcome(nextFrame("SELECTION", selection())), "ACCEPTED");
  EXPECT_EQ(outcome(nextFrame("SELECTION", selection())), "RATE_LIMIT");
}

TEST_F(EnvelopeValidatorTest, MalformedFramesAlsoSpendTheBucket) {
  // The token is taken before the text is parsed, so a stream of broken text is limited like any
  // other. No READY is needed, because these frames fail before order matters.
  for (int i = 0; i < 240; ++i) ASSERT_EQ(outcome("{\"seq\":nul}"), "BAD_FRAME");
  EXPECT_EQ(outcome(envelope(1, "READY", ready())), "RATE_LIMIT");
  executor.advance(milliseconds(10));  // 1.2 tokens
  // The 1.2 tokens cover this one frame. It is still number 1, since none of the broken frames was
  // accepted.
  EXPECT_EQ(outcome(envelope(1, "READY", ready())), "ACCEPTED");
}

TEST_F(EnvelopeValidatorTest, RateRunsOnUptimeNotWallClock) {
  for (int i = 0; i < 240; ++i) ASSERT_EQ(outcome("[]"), "BAD_FRAME");
  // Moves the other two clocks an hour ahead and leaves uptime alone. If the bucket read either of
  // them it would be full again, and the last frame would be accepted.
  executor.jump(ClockKind::wall, seconds(3600));
  executor.jump(ClockKind::continuous, seconds(3600));
  EXPECT_EQ(outcome(envelope(1, "READY", ready())), "RATE_LIMIT");
}

// The record of accepted frames must not grow with the life of the
// document: a page sending at the highest sustained rate all day would
// otherwise leave ten million digests behind.
TEST_F(EnvelopeValidatorTest, RemembersABoundedWindowOfFrames) {
  constexpr std::size_t window = EnvelopeValidator::rememberedFrames;
  json frame = envelope(1, "READY", ready());
  // Keeps every accepted text in order, so the text of sequence number s sits at index s - 1 and
  // can be sent again byte for byte later.
  std::vector<std::string> texts{frame.dump()};
  ASSERT_EQ(outcome(texts.back()), "ACCEPTED");
  frame = envelope(2, "SELECTION", selection());
  auto send = [&](std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) {
      frame["seq"] = validator.next();
      texts.push_back(frame.dump());
      ASSERT_EQ(outcome(texts.back()), "ACCEPTED") << "seq " << validator.next();
      // Runs once per hundred accepted frames and refills up to 120 tokens, more than those frames
      // spent, so the bucket never runs dry in this long run.
      if (validator.next() % 100 == 0) executor.advance(seconds(1));
      ASSERT_LE(validator.rememberedFrameCountForTesting(), window);
    }
  };
  // Past the window by a little: every slot of the ring is reused once and
  // the oldest frames are forgotten.
  send(window + 64);
  EXPECT_EQ(validator.rememberedFrameCountForTesting(), window);

  // `next` is 4162, so the 4096 remembered frames are numbers 66 to 4161. Number 66 is next - 4096
  // and still counts as a duplicate; 65 is one too old. Resends and refusals do not move the
  // number, so this value holds for all the checks below.
  const std::int64_t next = validator.next();
  auto textOf = [&](std::int64_t seq) { return texts[static_cast<std::size_t>(seq - 1)]; };
  EXPECT_EQ(outcome(textOf(next - 1)), "DUPLICATE");
  EXPECT_EQ(outcome(textOf(next - static_cast<std::int64_t>(window))), "DUPLICATE")
      << "the oldest frame still remembered";
  EXPECT_EQ(outcome(textOf(next - static_cast<std::int64_t>(window) - 1)), "BAD_SEQUENCE")
      << "a resend older than the window is refused, never admitted unchecked";
  EXPECT_EQ(outcome(textOf(1)), "BAD_SEQUENCE");
  // A changed frame under a remembered number is still caught.
  json changed = json::parse(textOf(next - 2));
  changed["payload"]["local_revision"] = 99;
  EXPECT_EQ(outcome(changed), "BAD_SEQUENCE");

  // Sending goes on from 4162, which shows that the resends and refusals above left the validator
  // usable and the ring at its full size.
  send(64);
  EXPECT_EQ(validator.rememberedFrameCountForTesting(), window);
}

}  // namespace
}  // namespace norvale
