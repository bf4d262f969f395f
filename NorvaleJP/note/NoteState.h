#pragma once

#include <cstdint>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "platform/ui/UITextField.h"

namespace norvale {

// The open note and the note screen's native values, with the starting
// values of a fresh process. The two text fields are made once by the shell
// assembly and live for the run (the development panel shows them). Plain
// fields; main thread.
struct NoteState {
  std::optional<nlohmann::json> meeting;  // the loaded note record as the service sent it
  std::string loadedKind = "RAW";         // "RAW" or "ENHANCED"
  std::int64_t requestGeneration = 0;     // raising it abandons every note load in flight
  std::string status = "検証セッションを準備しています";
  std::string title = "ノート";
  std::unique_ptr<UITextField> meetingInput;       // the id of the note to open
  std::unique_ptr<UITextField> titleInput;         // the title of a note to create
  int kindSegment = 0;                             // 0 "自分のメモ", 1 "共有ノート"
  std::optional<std::string> metadataButtonTitle;  // "日時・参加者" once made
  bool noteTitleQuitPending = false;
  bool polling = false;
};

}  // namespace norvale
