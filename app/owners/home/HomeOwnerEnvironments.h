#pragma once

#include <memory>

#include "app/owners/home/NoteFolderActionEnvironment.h"
#include "app/owners/home/NoteTrashActionEnvironment.h"

namespace norvale {

// What the home owner's parts need of the application, one environment
// each, all of them made by the composition.
struct HomeOwnerEnvironments {
  std::unique_ptr<NoteTrashActionEnvironment> trash;
  std::unique_ptr<NoteFolderActionEnvironment> folder;
};

}  // namespace norvale
