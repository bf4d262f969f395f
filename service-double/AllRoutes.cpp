#include "service-double/AllRoutes.h"

#include "service-double/AccountRoutes.h"
#include "service-double/BinaryRoutes.h"
#include "service-double/CaptureRoutes.h"
#include "service-double/CaptureStreamRoutes.h"
#include "service-double/DefaultRoutes.h"
#include "service-double/DirectSttRoutes.h"
#include "service-double/LoginRoutes.h"
#include "service-double/MeetingRoutes.h"
#include "service-double/PaletteRoutes.h"
#include "service-double/PreferenceRoutes.h"
#include "service-double/RetainedChunkRoutes.h"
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
  // Replaces the binary routes' generic receipts of retained chunks.
  stores.retainedChunks = installRetainedChunkRoutes(service, stores.accounts, stores.captures);
  // An ended recording's summary is decided after two reads of the session.
  stores.captures->setSummaryDispatch(2,
                                      [summaries = stores.summaries](const std::string& meeting) {
                                        return summaries->createJob(meeting);
                                      });
  stores.palette = installPaletteRoutes(service, stores.accounts);
  return stores;
}

}  // namespace norvale::servicedouble
