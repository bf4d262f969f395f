#pragma once

#include <map>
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

namespace norvale {

// Test-only: a stand-in for the systemd user manager on the test session's
// private bus. Owns "org.freedesktop.systemd1" and answers GetUnitFileState
// from its table of unit states (an unknown unit is NoSuchUnit),
// EnableUnitFiles (the units become "enabled", unless refused), Reload and
// StartUnit; it records the calls in order. A worker thread answers.
class Systemd1StandIn {
 public:
  Systemd1StandIn();
  ~Systemd1StandIn();
  Systemd1StandIn(const Systemd1StandIn&) = delete;
  Systemd1StandIn& operator=(const Systemd1StandIn&) = delete;

  bool owned() const { return owned_; }
  void setState(const std::string& unit, const std::string& state);
  void refuseEnable(bool refuse);
  std::vector<std::string> calls() const;

 private:
  static void onMethodCall(GDBusConnection*, const char*, const char*, const char*,
                           const char* method, GVariant* parameters,
                           GDBusMethodInvocation* invocation, void* data);
  void setUp();

  GDBusNodeInfo* nodeInfo_ = nullptr;
  GMainContext* context_ = nullptr;
  GMainLoop* loop_ = nullptr;
  std::thread worker_;
  GDBusConnection* connection_ = nullptr;
  unsigned registration_ = 0;
  bool owned_ = false;
  mutable std::mutex lock_;
  std::map<std::string, std::string> states_;
  bool refuseEnable_ = false;
  std::vector<std::string> calls_;
};

}  // namespace norvale
