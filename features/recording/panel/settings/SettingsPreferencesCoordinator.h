#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <initializer_list>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/async/Task.h"
#include "base/async/TaskScope.h"
#include "base/crypto/UUID.h"
#include "features/session/http/ServiceCall.h"

namespace norvale {

class Executor;

// The user's AI preferences for one workspace, shared by the settings screen
// and the recording panel's transcript-language control: the transcription
// and summary languages and the personal glossary (one version), and the
// workspace's glossary (its own version), which only some users may edit.
//
// One load or save runs at a time; further calls are ignored, never queued.
// Each carries a ticket, and a result whose ticket is no longer current, or
// that arrives after `close`, is dropped. `canAct` turning false closes the
// coordinator for good. A failure clears "loaded", which refuses every save
// until a load succeeds, and shows one Japanese sentence.
//
// Trust: replies are read only when their key set is exactly the expected
// one and every value passes its check; glossaries must come back already
// normalised. Page drafts (savePersonal, saveWorkspace) are checked before
// anything is sent.
//
// Owns its running task in its scope: destroying the coordinator cancels it.
// Main thread only; `onChange` may call back into the coordinator (closing
// it included) but must not destroy it: post the destruction instead.
class SettingsPreferencesCoordinator {
 public:
  using Query = ServiceQuery;
  // (path, method, body, idempotency key, query) -> the reply's JSON object.
  using Call = ServiceCall;

  // The reply was unusable, or the service stored other values than sent.
  class Invalid : public std::exception {
   public:
    enum class Kind { response, changed };
    explicit Invalid(Kind kind) : kind_(kind) {}
    Kind kind() const { return kind_; }
    const char* what() const noexcept override;

   private:
    Kind kind_;
  };

  static constexpr std::size_t maximumPersonalGlossary = 30;
  static constexpr std::size_t maximumWorkspaceGlossary = 50;
  static constexpr std::size_t maximumEntryScalars = 100;

  SettingsPreferencesCoordinator(Executor& executor, crypto::UUID workspace, Call call,
                                 std::function<bool()> canAct);
  ~SettingsPreferencesCoordinator();
  SettingsPreferencesCoordinator(const SettingsPreferencesCoordinator&) = delete;
  SettingsPreferencesCoordinator& operator=(const SettingsPreferencesCoordinator&) = delete;

  // The section before anything is loaded. A fresh object each time.
  static nlohmann::json empty();
  // The normalised glossary (each entry trimmed, then NFC), or nothing when
  // `value` is not a list of at most `maximum` acceptable, distinct entries.
  static std::optional<std::vector<std::string>> glossary(const nlohmann::json& value,
                                                          std::size_t maximum);

  void start() { load(false); }
  // `forTranscriptLanguage` marks a load for the recording panel, whose
  // failure has its own sentence.
  void load(bool forTranscriptLanguage);
  // From the page's draft: exactly "asrLanguage", "summaryLanguage" and
  // "personalGlossary".
  void savePersonal(const nlohmann::json& draft, bool savingLanguage);
  void saveWorkspace(const nlohmann::json& entries);
  // A new transcription language over the version the panel showed, keeping
  // the other personal preferences.
  void saveTranscriptLanguage(const std::string& language, std::int64_t version);
  // Ends the coordinator for good; `onChange` hears it once.
  void close();

  const nlohmann::json& snapshot() const { return *snapshot_; }
  bool savingTranscriptLanguage() const { return savingTranscriptLanguage_; }
  bool closed() const { return closed_; }
  // {"language", "version", "loading", "saving", "message"} for the panel.
  nlohmann::json transcriptLanguageProjection() const;

  std::function<void()> onChange;

 private:
  using Check = std::function<void(const nlohmann::json& parsed)>;

  std::optional<std::int64_t> begin(bool savingLanguage);
  nlohmann::json parse(const nlohmann::json& reply) const;
  void save(std::string path, nlohmann::json body, Query query, std::int64_t ticket,
            std::vector<std::string> targetKeys, Check check);
  Task<void> exchange(std::int64_t ticket, std::string method, std::string path,
                      std::optional<nlohmann::json> body, std::optional<std::string> key,
                      Query query, bool readingLanguage,
                      std::function<void(const nlohmann::json&)> accept);
  bool stale(std::int64_t ticket) const;
  void failed(std::exception_ptr error, std::int64_t ticket, bool readingLanguage);
  void finish(std::int64_t ticket);
  void notify();
  std::string workspaceText() const;

  crypto::UUID workspace_;
  Call call_;
  std::function<bool()> canAct_;
  std::unique_ptr<nlohmann::json> snapshot_;
  bool savingTranscriptLanguage_ = false;
  bool closed_ = false;
  bool busy_ = false;
  std::int64_t generation_ = 0;
  TaskHandle task_;
  // Last: destroying it cancels the running task before anything above goes.
  TaskScope scope_;
};

}  // namespace norvale
