#pragma once

#include <memory>
#include <string>
#include <vector>

namespace norvale::servicedouble {

class CaptureStore;
class ServiceDouble;
class SessionAccounts;

// The double's direct speech-to-text grants and the final transcript rows
// uploaded under them. Thread-safe: handlers use it on the serving thread,
// tests on their own.
class DirectSttStore {
 public:
  DirectSttStore();
  ~DirectSttStore();
  DirectSttStore(const DirectSttStore&) = delete;
  DirectSttStore& operator=(const DirectSttStore&) = delete;

  // The "expires_in" of the grants that follow (30 by default).
  void setExpiresIn(int seconds);
  // How many grants the session was given.
  int grantCount(const std::string& sessionID) const;
  // Whether `token` is the access token of a grant this double handed out.
  bool issuedToken(const std::string& token) const;
  // The utterance ids accepted for the session, each once, in arrival order.
  std::vector<std::string> acceptedUtterances(const std::string& sessionID) const;

 private:
  friend std::shared_ptr<DirectSttStore> installDirectSttRoutes(ServiceDouble&,
                                                                std::shared_ptr<SessionAccounts>,
                                                                std::shared_ptr<CaptureStore>);
  class Impl;
  std::unique_ptr<Impl> impl_;
};

// Installs, for the capture sessions of `captures`, each answering only a
// request that carries a live bearer of `accounts`:
//   POST /v1/capture-sessions/{sid}/direct-stt {"capture_generation",
//        optional "retained_audio": true, optional "language" with "request_id"}
//        -> {"session_id","capture_generation","grant_id","grant_proof",
//            "access_token","expires_in","language","terms"}
//        404 DIRECT_STT_DISABLED when the session record's
//        "direct_stt_available" (or, with "retained_audio",
//        "direct_stt_retained_available") is not true; 409
//        DIRECT_STT_GRANT_EXPIRED for another capture generation.
//   POST /v1/capture-sessions/{sid}/direct-transcript {"capture_generation",
//        "grant_id","grant_proof","results": 1 ... 16 rows} -> {"session_id",
//        "results": [{"utterance_id"}...]}; the grant must be one this session
//        was given, with its proof, in the session's generation.
// Malformed bodies get 400 INVALID_REQUEST, an unknown session 404 NOT_FOUND,
// an ended one 409 CAPTURE_ENDED. Repeats under one Idempotency-Key replay,
// and a key reused with other bytes is refused, as for every route of the
// double.
std::shared_ptr<DirectSttStore> installDirectSttRoutes(ServiceDouble& service,
                                                       std::shared_ptr<SessionAccounts> accounts,
                                                       std::shared_ptr<CaptureStore> captures);

}  // namespace norvale::servicedouble
