#pragma once

#include <memory>

#include "features/home/glue/HomeOwnerEnvironment.h"
#include "features/home/glue/MeetingListEnvironment.h"
#include "features/home/glue/NoteFolderActionEnvironment.h"
#include "features/home/glue/NoteSelectionPanelOpeningEnvironment.h"
#include "features/home/glue/NoteTrashActionEnvironment.h"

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
