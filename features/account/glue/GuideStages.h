#pragma once

#include <filesystem>
#include <functional>
#include <memory>

#include "features/account/rules/AudioSetupStageHost.h"
#include "platform/ui/UIGeometry.h"

namespace norvale {

// One shown stage of the meeting guide (the audio setup or the practice
// guide) as the account flows drive it: its sheet, and retire() to stop
// everything it runs. Main thread only.
class GuideStage {
 public:
  virtual ~GuideStage() = default;
  virtual void present() = 0;
  virtual void dismiss() = 0;
  virtual void retire() = 0;
};

// Makes the two stages. An empty factory: that stage is never offered.
struct GuideStages {
  // The stage keeps `host` as long as it runs a call of it.
  std::function<std::unique_ptr<GuideStage>(std::filesystem::path resources, UISize size,
                                            std::shared_ptr<AudioSetupStageHost> host)>
      audioSetup;
  // `onExit(true)`: the tour was finished; false: closed from its error view.
  std::function<std::unique_ptr<GuideStage>(std::filesystem::path resources, UISize size,
                                            std::function<void(bool completed)> onExit)>
      practice;
  // Where the packaged guide files lie.
  std::filesystem::path resources;
};

}  // namespace norvale
