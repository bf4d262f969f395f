#include "service-double/AllRoutes.h"

#include <nlohmann/json.hpp>

#include "core/crypto/UUID.h"
#include "service-double/AccountRoutes.h"
#include "service-double/BinaryRoutes.h"
#include "service-double/CaptureRoutes.h"
#include "service-double/CaptureStreamRoutes.h"
#include "service-double/DefaultRoutes.h"
#include "service-double/DirectSttRoutes.h"
#include "service-double/LoginRoutes.h"
#include "service-double/MeetingRoutes.h"
#include "service-double/PlaybackRoutes.h"
#include "service-double/PreferenceRoutes.h"
#include "service-double/SessionRoutes.h"
#include "service-double/SummaryRoutes.h"
#include "service-double/TranscriptRoutes.h"

namespace norvale::servicedouble {

ServiceStores installAllRoutes(ServiceDouble& service) {
  installDefaultRoutes(service);
  ServiceStores stores;
  stores.accounts = installSessionRoutes(service);
  stores.logins = installLoginRoutes(service, stores.accounts);
  stores.access = installAccountRoutes(service, stores.accounts);
  stores.meetings = installMeetingRoutes(service, stores.accounts);
  stores.binaries = installBinaryRoutes(service);
  stores.captures = installCaptureRoutes(service, stores.accounts, stores.meetings);
  stores.captureStreams = installCaptureStreamRoutes(service, stores.accounts, stores.captures);
  stores.directStt = installDirectSttRoutes(service, stores.accounts, stores.captures);
  stores.preferences = installPreferenceRoutes(service, stores.accounts);
  stores.transcripts = installTranscriptRoutes(service, stores.accounts);
  stores.summaries = installSummaryRoutes(service, stores.accounts, stores.meetings);
  // An ended recording's summary is decided after two reads of the session.
  stores.captures->setSummaryDispatch(2,
                                      [summaries = stores.summaries](const std::string& meeting) {
                                        return summaries->createJob(meeting);
                                      });
  stores.playback =
      installPlaybackRoutes(service, stores.accounts, stores.binaries, stores.transcripts);
  // A recording's finals become its meeting's authoritative transcript,
  // each a part of its own, so they can be read back and played from.
  stores.captureStreams->setFinalSink(
      [captures = stores.captures, transcripts = stores.transcripts](const std::string& session,
                                                                     const nlohmann::json& final) {
        const std::optional<nlohmann::json> record = captures->session(session);
        if (!record || !record->contains("meeting_id") || !(*record)["meeting_id"].is_string())
          return;
        nlohmann::json row = final;
        row["part_id"] = crypto::UUID::random().lowercaseString();
        row["part_revision"] = 1;
        row["speaker_key"] = nullptr;
        row["speaker_label"] = nullptr;
        transcripts->appendUtterances((*record)["meeting_id"].get<std::string>(), {row});
      });
  return stores;
}

}  // namespace norvale::servicedouble
