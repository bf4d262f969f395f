#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace norvale::servicedouble {

class ServiceDouble;
class SessionAccounts;

// The double's record of each user's AI preferences per workspace: the
// transcription and summary languages, the personal glossary and the
// workspace glossary with their versions. A user's record starts at version
// 0, "ja" for both languages, empty glossaries and no right to edit the
// workspace glossary. Thread-safe: handlers use it on the serving thread,
// tests on their own.
class AIPreferenceStore {
 public:
  AIPreferenceStore();
  ~AIPreferenceStore();
  AIPreferenceStore(const AIPreferenceStore&) = delete;
  AIPreferenceStore& operator=(const AIPreferenceStore&) = delete;

  void setWorkspaceGlossary(const std::string& workspace, std::vector<std::string> entries,
                            bool editable);
  // A user's stored personal preferences, as a save before the test would
  // leave them (the version moves on by one).
  void setPersonal(const std::string& user, const std::string& workspace, std::string asrLanguage,
                   std::string summaryLanguage, std::vector<std::string> glossary);
  // What the store holds, for tests.
  std::string asrLanguageOf(const std::string& user, const std::string& workspace) const;
  std::string summaryLanguageOf(const std::string& user, const std::string& workspace) const;
  std::vector<std::string> personalGlossaryOf(const std::string& user,
                                              const std::string& workspace) const;
  std::int64_t versionOf(const std::string& user, const std::string& workspace) const;

 private:
  friend std::shared_ptr<AIPreferenceStore> installPreferenceRoutes(
      ServiceDouble&, std::shared_ptr<SessionAccounts>);
  class Impl;
  std::unique_ptr<Impl> impl_;
};

// Installs, for a live bearer of `accounts`:
//   GET   /v1/users/me/ai-preferences?workspace_id=WS   -> the 8-key preferences
//   PATCH /v1/users/me/ai-preferences?workspace_id=WS   {"expected_version","asr_language",
//         "summary_language","personal_glossary"}; key -> the 8 keys, version + 1
// A workspace id must be a canonical lower-case UUID. A PATCH whose expected
// version is not the stored one is 409 VERSION_CONFLICT; a malformed body
// 400 INVALID_REQUEST; a glossary over 30 entries, with a repeat, an empty,
// padded or longer-than-100 entry 422 INVALID_GLOSSARY. Repeated keys are
// the double's own replay.
//   PATCH /v1/workspaces/WS/ai-dictionary {"expected_version","entries"}; key -> the 8 keys,
//         workspace version + 1
// without the right to edit: 403 FORBIDDEN; over 50 entries, a repeat after
// canonical composition or an entry that is not normalised: 422
// INVALID_GLOSSARY; a stale workspace version: 409 VERSION_CONFLICT.
std::shared_ptr<AIPreferenceStore> installPreferenceRoutes(
    ServiceDouble& service, std::shared_ptr<SessionAccounts> accounts);

}  // namespace norvale::servicedouble
