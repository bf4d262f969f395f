#pragma once

// The editor host uses the one note rewrite interface of the application.
#include "features/notes/rewrite/NoteRewriteCoordinator.h"
