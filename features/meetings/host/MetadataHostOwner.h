#pragma once

namespace norvale {

struct MetadataCommand;

// What the metadata page's host tells the one who shows the page. Main
// thread only; each call may stop or drop the host from inside it.
class MetadataHostOwner {
 public:
  virtual ~MetadataHostOwner() = default;

  // A command the page sent, admitted by the host's validator.
  virtual void metadataCommand(const MetadataCommand& command) = 0;
  // The page failed; the host has stopped for good. Told once.
  virtual void metadataFailed() = 0;
  // Right after a state went to the page, in the same turn: a call asked now
  // runs on the page once that state is rendered.
  virtual void metadataPushed() = 0;
  // The page confirmed it rendered the latest state pushed.
  virtual void metadataRendered() = 0;
};

}  // namespace norvale
