#pragma once

#include <memory>
#include <string>

#include "platform/ui/UITextField.h"

typedef struct _GtkWidget GtkWidget;

namespace norvale {

// A one-line text field on GTK: a GtkEntry this object keeps a reference to,
// so that it survives being taken out of one sheet and put into the next.
// Needs GTK; main thread only.
class GtkTextField final : public UITextField {
 public:
  GtkTextField();
  ~GtkTextField() override;
  GtkTextField(const GtkTextField&) = delete;
  GtkTextField& operator=(const GtkTextField&) = delete;

  std::string text() const override;
  void setText(std::string text) override;
  std::string placeholder() const override;
  void setPlaceholder(std::string placeholder) override;

  GtkWidget* widget() const;
  // Takes the entry out of whatever holds it now.
  void detach();

 private:
  GtkWidget* entry_;
};

}  // namespace norvale
