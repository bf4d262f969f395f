/*
 * Builds the account windows of the GTK front end: a login sheet of fixed size, an access sheet
 * sized by a layout function the caller passes in, and the pilot panel. Both sheets pass present,
 * dismiss and close on to a shared presence object that owns the GtkContentSheet, while the view
 * inside belongs to the sheet object itself. That split of ownership makes teardown order matter:
 * the view's widget has to leave the sheet's content before either side is destroyed. The factory
 * keeps references to the settings and images and hands each sheet its own copy of the adopt
 * callback.
 */
#include "platform/gtk/GtkAccountSheetFactory.h"

#include <gtk/gtk.h>

#include <cmath>
#include <utility>

#include "platform/gtk/GtkContentSheet.h"
#include "platform/gtk/GtkLoginWelcomeView.h"
#include "platform/gtk/GtkPilotManagementPanelView.h"
#include "platform/gtk/GtkViewHelpers.h"
#include "platform/ui/DesktopSettings.h"

namespace norvale {

namespace {

constexpr char kLoginTitle[] = "Zunkaにログイン";
constexpr UISize kLoginSize{480, 494};

using gtk_views::px;

// What both sheets share: the window, whether it is up, and that closing
// is for good.
class SheetPresence {
 public:
  SheetPresence(const std::string& title, UISize size, std::function<void(GtkWindow*)> adopt)
      : sheet_(title, size), adopt_(std::move(adopt)) {}

  void present(MainWindow& parent) {
    if (closed_) return;
    // The exchange empties adopt_ before the callback runs, so the window is handed over on the
    // first present and not again after a dismiss. A sheet closed before it was first presented
    // does not reach adopt at all.
    if (adopt_) std::exchange(adopt_, nullptr)(sheet_.window());
    sheet_.present(GtkContentSheet::windowOf(parent));
  }
  void dismiss() { sheet_.dismiss(); }
  bool attached() const { return sheet_.shown(); }
  void close() {
    // Set before the dismissal, so a present() reached from inside it is already refused.
    closed_ = true;
    sheet_.dismiss();
  }
  GtkContentSheet& sheet() { return sheet_; }

 private:
  GtkContentSheet sheet_;
  std::function<void(GtkWindow*)> adopt_;
  bool closed_ = false;
};

class GtkLoginSheet final : public LoginSheet {
 public:
  GtkLoginSheet(LoginWelcomeDescription description, DesktopSettings& settings,
                GtkBrandImages& images, std::function<void(GtkWindow*)> adopt)
      : welcome_(std::move(description), settings, images),
        presence_(kLoginTitle, kLoginSize, std::move(adopt)) {
    presence_.sheet().setContent(welcome_.widget());
  }
  // Empties the sheet while both members are still alive. Members are destroyed in reverse order,
  // so welcome_ then outlives presence_.
  ~GtkLoginSheet() override { presence_.sheet().setContent(nullptr); }

  void present(MainWindow& parent) override { presence_.present(parent); }
  void dismiss() override { presence_.dismiss(); }
  bool attached() const override { return presence_.attached(); }
  void close() override { presence_.close(); }
  UISize contentSize() const override { return kLoginSize; }
  LoginWelcomeView& view() override { return welcome_; }

 private:
  GtkLoginWelcomeView welcome_;
  SheetPresence presence_;
};

struct Backdrop {
  DesktopSettings* settings;
  UIColorPair fill;
};

gboolean onDrawBackdrop(GtkWidget* widget, cairo_t* cr, gpointer data) {
  auto* backdrop = static_cast<Backdrop*>(data);
  // Resolved on each draw, so a repaint is enough to follow an appearance change and no colour has
  // to be cached.
  auto color = UIColor::fromRGB(backdrop->fill.resolve(backdrop->settings->appearance()));
  cairo_set_source_rgba(cr, color.red, color.green, color.blue, color.alpha);
  cairo_rectangle(cr, 0, 0, gtk_widget_get_allocated_width(widget),
                  gtk_widget_get_allocated_height(widget));
  cairo_fill(cr);
  // FALSE lets GTK go on to its own draw handler, which paints the scroller and the view over the
  // fill.
  return FALSE;
}

// Lays the access view out once, as the caller's layout places it, and
// builds the sheet's content: the view in a scrolling area on a backdrop.
SheetContentLayout placeAccessView(GtkWidget* view, const SheetLayoutFunction& layout,
                                   GtkWidget** content, Backdrop* backdrop) {
  // The scroller overlays the content and takes no room beside it.
  SheetContentLayout placed = layout(0, [view](double width) {
    int minimum = 0;
    int natural = 0;
    // The layout gets the natural height, not the minimum. With the layout in the desktop test, a
    // natural height of 540 at width 432 gives a content size of 480 × 588.
    gtk_widget_get_preferred_height_for_width(view, px(width), &minimum, &natural);
    return static_cast<double>(natural);
  });
  gtk_widget_set_size_request(view, px(placed.columnWidth), -1);
  GtkWidget* scroll = gtk_scrolled_window_new(nullptr, nullptr);
  gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(scroll), GTK_POLICY_NEVER,
                                 GTK_POLICY_AUTOMATIC);
  gtk_scrolled_window_set_shadow_type(GTK_SCROLLED_WINDOW(scroll), GTK_SHADOW_NONE);
  gtk_container_add(GTK_CONTAINER(scroll), view);
  // GTK wraps a child that cannot scroll by itself in a viewport, which brings its own frame; the
  // type check covers a child that was added directly.
  if (GtkWidget* viewport = gtk_bin_get_child(GTK_BIN(scroll)); GTK_IS_VIEWPORT(viewport))
    gtk_viewport_set_shadow_type(GTK_VIEWPORT(viewport), GTK_SHADOW_NONE);
  gtk_widget_set_size_request(scroll, px(placed.scroll.width), px(placed.scroll.height));

  GtkWidget* surface = gtk_fixed_new();
  gtk_widget_set_app_paintable(surface, TRUE);
  g_signal_connect(surface, "draw", G_CALLBACK(onDrawBackdrop), backdrop);
  gtk_fixed_put(GTK_FIXED(surface), scroll, px(placed.scroll.x), px(placed.scroll.y));
  *content = surface;
  return placed;
}

class GtkAccessSheet final : public AccessSheet {
 public:
  GtkAccessSheet(const std::string& title, const SheetLayoutFunction& layout,
                 DesktopSettings& settings, GtkBrandImages& images,
                 GtkAccessRequestPanelView::Palette palette, std::function<void(GtkWindow*)> adopt)
      : view_(settings, images, palette), backdrop_{&settings, palette.page} {
    GtkWidget* content = nullptr;
    const SheetContentLayout placed = placeAccessView(view_.widget(), layout, &content, &backdrop_);
    size_ = {placed.contentWidth, placed.contentHeight};
    // Made here rather than in the initialiser list because the window's size is known once the
    // layout has measured the view.
    presence_ = std::make_unique<SheetPresence>(title, size_, std::move(adopt));
    presence_->sheet().setContent(content);
    // The callback captures the raw content pointer, so the subscription must end before the
    // content goes.
    appearance_ = settings.observe([content] { gtk_widget_queue_draw(content); });
  }
  ~GtkAccessSheet() override {
    appearance_.reset();
    // The view's widget is the view's own: take it out before the sheet's
    // content goes.
    if (GtkWidget* parent = gtk_widget_get_parent(view_.widget()))
      gtk_container_remove(GTK_CONTAINER(parent), view_.widget());
  }

  void present(MainWindow& parent) override { presence_->present(parent); }
  void dismiss() override { presence_->dismiss(); }
  bool attached() const override { return presence_->attached(); }
  void close() override { presence_->close(); }
  UISize contentSize() const override { return size_; }
  AccessRequestPanelView& view() override { return view_; }

 private:
  GtkAccessRequestPanelView view_;
  // The content's draw handler holds a pointer to this member, so it is declared before presence_
  // and destroyed after it.
  Backdrop backdrop_;
  UISize size_;
  std::unique_ptr<SheetPresence> presence_;
  UISubscription appearance_;
};

}  // namespace

GtkAccountSheetFactory::GtkAccountSheetFactory(DesktopSettings& settings, GtkBrandImages& images,
                                               GtkAccessRequestPanelView::Palette palette,
                                               std::function<void(GtkWindow*)> adopt)
    : settings_(settings), images_(images), palette_(palette), adopt_(std::move(adopt)) {}

GtkAccountSheetFactory::~GtkAccountSheetFactory() = default;

std::unique_ptr<LoginSheet> GtkAccountSheetFactory::makeLoginSheet(
    LoginWelcomeDescription description) {
  return std::make_unique<GtkLoginSheet>(std::move(description), settings_, images_, adopt_);
}

std::unique_ptr<AccessSheet> GtkAccountSheetFactory::makeAccessSheet(std::string title,
                                                                     SheetLayoutFunction layout) {
  return std::make_unique<GtkAccessSheet>(title, layout, settings_, images_, palette_, adopt_);
}

std::unique_ptr<PilotManagementPanelView> GtkAccountSheetFactory::makePilotManagementPanel() {
  auto panel = std::make_unique<GtkPilotManagementPanelView>();
  // The panel's window is handed over at creation, not at the first present as with the sheets.
  if (adopt_) adopt_(panel->window());
  return panel;
}

}  // namespace norvale
