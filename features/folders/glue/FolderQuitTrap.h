#pragma once

#include <functional>
#include <optional>

#include "base/lifecycle/QuitTrap.h"

namespace norvale {

// The quit trap of the folders screen: a quit while the open folder or its
// documents hold unfinished work says what holds it and offers the way out
// there is. A change or a document write whose outcome stayed unknown
// through the user's reconcile may be given up (the issue of the change is
// then never known here); a dialog or a text editor may be closed, its
// unsaved typing with it; a documents read may be stopped. A change or a
// write still on its way, or not yet reconciled, only says so: its 再確認
// is on the folders screen.
//
// Main thread only. It reads the folders screen through its environment
// and changes nothing until a way out is taken.
class FolderQuitTrap final : public QuitTrap {
 public:
  // What holds a quit on the folders screen, in the order asked.
  enum class Hold {
    changeUnconfirmed,  // a folder change unknown through a reconcile
    changePending,      // a folder change on its way or not yet reconciled
    dialogOpen,         // a folder dialog with its draft
    writeUnconfirmed,   // a document write unknown through a reconcile
    writePending,       // a document write on its way or not yet reconciled
    unsavedText,        // the text editor holds typing not saved
    documentsDialog,    // a documents dialog without unsaved typing
    documentsLoading,   // the documents are being read
  };
  struct Environment {
    // What holds the quit now; none when nothing does.
    std::function<std::optional<Hold>()> hold;
    // Takes the way out of `hold`: true when it no longer holds the quit.
    std::function<bool(Hold)> release;
  };

  explicit FolderQuitTrap(Environment environment);

  std::optional<QuitQuestion> quitQuestion() override;

 private:
  Environment environment_;
};

}  // namespace norvale
