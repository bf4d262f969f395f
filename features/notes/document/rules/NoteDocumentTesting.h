/*
 * Builds JSON in the shape of service replies, so a test can hand a note or a meeting straight to
 * the code that checks it. The caller supplies the identity and the version numbers, which are
 * what such checks compare; the remaining fields are fixed, and a test changes one by assigning to
 * the returned object. Each call builds a new object and no state is shared.
 */
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "base/crypto/UUID.h"

namespace norvale {

// Service records for tests of the note document: a canonical note with one
// paragraph block per text (none: an empty note), and a meeting record with
// every key the note screen reads, all rights granted unless overridden.
inline nlohmann::json noteForTesting(const std::string& meetingID, const std::string& kind,
                                     std::int64_t revision, std::int64_t orderVersion,
                                     const std::vector<std::string>& paragraphs = {}) {
  // Made as an explicit array so that a note without paragraphs carries [] here; a default json
  // value would be null.
  nlohmann::json blocks = nlohmann::json::array();
  for (const std::string& text : paragraphs) {
    nlohmann::json inline_ = {
        {"text", text}, {"marks", nlohmann::json::array()}, {"href", nullptr}};
    // The id is random, so two notes built from equal arguments still differ in their blocks. The
    // explicit array() keeps the single inline inside a list, where bare braces around one json
    // value could be taken as a copy of it.
    nlohmann::json block = {{"id", crypto::UUID::random().lowercaseString()},
                            {"parent_id", nullptr},
                            {"kind", "PARAGRAPH"},
                            {"level", nullptr},
                            {"checked", nullptr},
                            {"inlines", nlohmann::json::array({inline_})},
                            {"image_attachment_id", nullptr}};
    blocks.push_back({{"block", block}, {"version", 1}});
  }
  return {{"meeting_id", meetingID},
          {"kind", kind},
          {"revision", revision},
          {"order_version", orderVersion},
          {"blocks", blocks},
          {"origin_annotations", nlohmann::json::object()},
          {"evidence_links", nlohmann::json::array()}};
}

inline nlohmann::json meetingForTesting(const std::string& id, const std::string& workspace,
                                        std::int64_t version = 1) {
  return {{"id", id},
          {"workspace_id", workspace},
          {"version", version},
          {"title", "定例ミーティング"},
          {"lifecycle", "ACTIVE"},
          {"can_manage", true},
          {"self_attended", false},
          {"participant_labels", nlohmann::json::array()},
          {"author", {{"user_id", "00000000-0000-4000-8000-00000000a001"}}},
          {"effective_access",
           {{"edit_note", true},
            {"summary_read", true},
            {"raw_read", true},
            {"transcript_read", true},
            {"audio_play", true},
            {"edit_transcript", true}}}};
}

}  // namespace norvale
