#pragma once

#include <string>

#include "features/sharing/rules/PublicLinkAudience.h"
#include "features/sharing/rules/SharedGrant.h"

namespace norvale {

// What the person asks of the note sharing panel, as its view reports it:
// look people up, choose one, page on, save or revoke the chosen person's
// grant, and change, read again, retry or copy the public link. Main thread
// only; called synchronously from the view, and may re-enter its render().
class SharedPeopleActions {
 public:
  virtual ~SharedPeopleActions() = default;

  // False when the text was not taken (the view offers it again at the next
  // render that finds the list idle).
  virtual bool search(const std::string& text) = 0;
  virtual void select(const std::string& id) = 0;
  virtual void more() = 0;
  virtual void save(bool collaborator, const SharingCapabilities& capabilities) = 0;
  virtual void revoke() = 0;

  virtual void changePublicLink(PublicLinkAudience audience) = 0;
  virtual void reloadPublicLink() = 0;
  virtual void retryPublicLink() = 0;
  virtual void copyPublicLink() = 0;
};

}  // namespace norvale
