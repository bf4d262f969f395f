#pragma once

#include <memory>

#include "app/owners/home/HomeOwnerEnvironment.h"
#include "app/owners/home/MeetingListEnvironment.h"
#include "app/owners/home/NoteFolderActionEnvironment.h"
#include "app/owners/home/NoteSelectionPanelOpeningEnvironment.h"
#include "app/owners/home/NoteTrashActionEnvironment.h"

namespace norvale {

// What the home owner and its parts need of the application, one
// environment each, all of them made by the composition.
struct HomeOwnerEnvironments {
  std::unique_ptr<HomeOwnerEnvironment> home;
  std::unique_ptr<MeetingListEnvironment> list;
  // Shared by the openings of the trash and the folder panels.
  std::unique_ptr<NoteSelectionPanelOpeningEnvironment> opening;
  std::unique_ptr<NoteTrashActionEnvironment> trash;
  std::unique_ptr<NoteFolderActionEnvironment> folder;
};

}  // namespace norvale
