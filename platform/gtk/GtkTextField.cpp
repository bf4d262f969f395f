/*
 * Wraps a GtkEntry behind the UITextField interface; the text and placeholder live in the entry
 * alone, so each read asks GTK.
 */
#include "platform/gtk/GtkTextField.h"

#include <gtk/gtk.h>

#include "platform/glib/GObjectPtr.h"

namespace norvale {

GtkTextField::GtkTextField() : entry_(gtk_entry_new()) {
  // Turns the new widget's floating reference into one of its own, so a container letting go of
  // the entry does not free it.
  g_object_ref_sink(entry_);
  gtk_entry_set_activates_default(GTK_ENTRY(entry_), FALSE);
}

GtkTextField::~GtkTextField() {
  // Taken out of its parent first, then destroyed while the adopted reference still keeps it
  // alive.
  detach();
  // The field holds the reference it sank at construction; the owner drops it.
  auto reference = GObjectPtr<GtkWidget>::adopt(entry_);
  gtk_widget_destroy(entry_);
}

std::string GtkTextField::text() const {
  const char* text = gtk_entry_get_text(GTK_ENTRY(entry_));
  return text ? text : "";
}

void GtkTextField::setText(std::string text) {
  gtk_entry_set_text(GTK_ENTRY(entry_), text.c_str());
}

std::string GtkTextField::placeholder() const {
  const char* text = gtk_entry_get_placeholder_text(GTK_ENTRY(entry_));
  return text ? text : "";
}

void GtkTextField::setPlaceholder(std::string placeholder) {
  gtk_entry_set_placeholder_text(GTK_ENTRY(entry_), placeholder.c_str());
}

GtkWidget* GtkTextField::widget() const {
  return entry_;
}

void GtkTextField::detach() {
  if (GtkWidget* parent = gtk_widget_get_parent(entry_))
    gtk_container_remove(GTK_CONTAINER(parent), entry_);
}

}  // namespace norvale
