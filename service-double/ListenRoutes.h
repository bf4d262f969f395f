#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

namespace norvale::servicedouble {

class DirectSttStore;
class ServiceDouble;

// What one connection of the speech-to-text listener does when it is asked
// to finish (the client's {"type":"CloseStream"}).
enum class ListenFault {
  none,                  // the last results, "Metadata", then a close with 1000
  errorMessage,          // {"type":"Error"}
  closeWithoutMetadata,  // a close with 1000 and no "Metadata"
  abnormalCloseCode,     // "Metadata", then a close with 1011
  noClose,               // "Metadata", and the connection stays open
  oversizeMessage,       // a text message of 262145 bytes
  droppedSocket,         // the connection ends without a close frame, nothing answered
};

// The speech-to-text listener's record of its connections and the faults
// tests script on them. Thread-safe: handlers use it on the serving thread,
// tests on their own.
class ListenStore {
 public:
  struct Connection {
    bool authorised = false;
    std::size_t pcmBytes = 0;
    int keepAlives = 0;
    bool closeStreamReceived = false;
  };

  ListenStore();
  ~ListenStore();
  ListenStore(const ListenStore&) = delete;
  ListenStore& operator=(const ListenStore&) = delete;

  // The next connections take these faults, one each, in order; the rest
  // finish normally.
  void scriptFaults(std::vector<ListenFault> faults);
  // Every connection so far, in the order they opened.
  std::vector<Connection> connections() const;

 private:
  friend std::shared_ptr<ListenStore> installListenRoutes(ServiceDouble&,
                                                          std::shared_ptr<DirectSttStore>);
  class Impl;
  std::shared_ptr<Impl> impl_;
};

// Installs on `listener` (a double of its own, on its own port) the
// provider's listen socket, WebSocket GET /v1/listen. A connection whose
// query does not start with the fixed pairs the client must send, or whose
// "Authorization" is not "Bearer " and a token `grants` handed out, is closed
// at once with 1008. Otherwise it takes binary PCM (24 kHz, 16-bit mono) and
// sends, for every whole second of audio, an interim and then a final
// "Results" message ("start" and "duration" in seconds, the transcript
// naming the second); "KeepAlive" is counted; "CloseStream" sends the
// results of the last partial second and then finishes as the connection's
// fault says. A listener that answers no ping is scripted on the double:
// ScriptedReply::stallUpgrade for GET /v1/listen.
std::shared_ptr<ListenStore> installListenRoutes(ServiceDouble& listener,
                                                 std::shared_ptr<DirectSttStore> grants);

}  // namespace norvale::servicedouble
