#pragma once

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

typedef struct _GDBusConnection GDBusConnection;
typedef struct _GDBusNodeInfo GDBusNodeInfo;
typedef struct _GMainContext GMainContext;
typedef struct _GMainLoop GMainLoop;
typedef struct _GVariant GVariant;
typedef struct _GDBusMethodInvocation GDBusMethodInvocation;
typedef struct _GError GError;

namespace norvale {

// Test-only: a stand-in for systemd-logind on the test session's private bus.
// Its own connection owns "org.freedesktop.login1" and exports the manager
// (GetSession, GetSessionByPID, Inhibit, the PrepareForSleep signal) and one
// session object with "Id", "Active" and "LockedHint" and the Lock signal,
// also reachable as the "auto" session. A worker thread answers calls; the
// emit functions may be called from the test's thread.
class LogindStandIn {
 public:
  struct Options {
    std::string sessionID = "c7";
    bool answersByPID = true;
    bool hasAutoSession = true;
    bool refusesInhibit = false;
  };
  struct Inhibitor {
    std::string what, who, why, mode;
    int readEnd = -1;
  };

  explicit LogindStandIn(Options options);
  LogindStandIn();
  ~LogindStandIn();
  LogindStandIn(const LogindStandIn&) = delete;
  LogindStandIn& operator=(const LogindStandIn&) = delete;

  bool owned() const { return owned_; }
  std::string sessionPath() const;

  void emitPrepareForSleep(bool sleeping);
  void emitLock(const std::string& path);
  // PropertiesChanged on `path` for `interface` with one boolean property.
  void emitBooleanChange(const std::string& path, const std::string& interface,
                         const std::string& property, bool value);
  // The same signal from another connection that does not own logind's name.
  void emitPrepareForSleepAsImpostor(bool sleeping);

  std::vector<Inhibitor> inhibitors() const;
  // Whether the client still holds the descriptor of inhibitor `index`.
  bool inhibitorHeld(std::size_t index) const;
  // Waits up to `timeoutMs` for every copy of that descriptor to be closed
  // (GDBus may still hold one inside a message it is freeing); true once
  // released.
  bool waitForRelease(std::size_t index, int timeoutMs = 3000) const;
  int sessionLookupsByPID() const { return byPIDCalls_; }

  static std::string sessionBusAddress();

 private:
  static void onMethodCall(GDBusConnection*, const char*, const char*, const char*,
                           const char* method, GVariant* parameters,
                           GDBusMethodInvocation* invocation, void* data);
  static GVariant* onGetProperty(GDBusConnection*, const char*, const char* path, const char*,
                                 const char* property, GError**, void* data);
  void setUp();

  Options options_;
  GDBusNodeInfo* nodeInfo_ = nullptr;
  GMainContext* context_ = nullptr;
  GMainLoop* loop_ = nullptr;
  std::thread worker_;
  GDBusConnection* connection_ = nullptr;
  std::vector<unsigned> registrations_;
  bool owned_ = false;
  mutable std::mutex lock_;
  std::vector<Inhibitor> inhibitors_;
  std::atomic<int> byPIDCalls_{0};
};

}  // namespace norvale
