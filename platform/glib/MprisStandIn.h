#pragma once

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

typedef struct _GDBusConnection GDBusConnection;
typedef struct _GDBusNodeInfo GDBusNodeInfo;
typedef struct _GMainContext GMainContext;
typedef struct _GMainLoop GMainLoop;

namespace norvale {

// Test-only: one music player on the test session's private bus. Its own
// connection owns `busName` and exports the player object with
// "PlaybackStatus" and Pause(). A worker thread answers; a silent player
// takes longer to answer the status than any client waits.
class MprisStandIn {
 public:
  MprisStandIn(std::string busName, std::string status, bool silent = false);
  ~MprisStandIn();
  MprisStandIn(const MprisStandIn&) = delete;
  MprisStandIn& operator=(const MprisStandIn&) = delete;

  int pauses() const { return pauses_; }
  std::string status() const;
  // Runs on the worker thread each time the status is asked, before it
  // answers.
  void onStatusAsked(std::function<void()> hook);

 private:
  std::string busName_;
  bool silent_;
  mutable std::mutex lock_;
  std::string status_;
  std::function<void()> hook_;
  std::atomic<int> pauses_{0};
  GDBusNodeInfo* nodeInfo_ = nullptr;
  GMainContext* context_ = nullptr;
  GMainLoop* loop_ = nullptr;
  GDBusConnection* connection_ = nullptr;
  unsigned registration_ = 0;
  std::thread worker_;
};

}  // namespace norvale
