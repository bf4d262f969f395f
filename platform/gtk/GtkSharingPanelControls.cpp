/*
 * Builds the sharing panel's GTK widgets and carries values and events between them and a
 * listener. Widgets are kept in a map by control; the setters and getters look them up there and
 * act according to the widget's type. Signals come back through small C handlers, which turn them
 * into calls on the listener. The people list is stricter: a new selection counts only once the
 * listener has allowed it, and a flag silences the signals raised while a refused selection is put
 * back or old rows are taken out.
 */
#include "platform/gtk/GtkSharingPanelControls.h"

#include <gtk/gtk.h>

#include <algorithm>
#include <utility>

#include "platform/glib/GObjectPtr.h"

namespace norvale {

namespace {

using C = SharingControl;

// Each section's width, and the room between the two.
constexpr int kSharingSectionWidth = 430;
// Side by side the sections need at least 430 + 24 + 430 = 884 px; with less, the flow box puts
// the second below the first.
constexpr int kSharingSectionGap = 24;

// The detail of a selected row is drawn in the selection's own text colour
// at full strength: dimmed, it was grey on the selection's blue.
GtkCssProvider* selectedDetailStyle() {
  // Made on first use and kept for the life of the process, since the detail labels of all rows
  // share it.
  static GtkCssProvider* const style = [] {
    GtkCssProvider* css = gtk_css_provider_new();
    gtk_css_provider_load_from_data(css, "row:selected label.sharing-detail { opacity: 1; }", -1,
                                    nullptr);
    return css;
  }();
  return style;
}

// The user data of one signal connection. It tells the common handler which control spoke; `owner`
// is only borrowed.
struct SharingBinding {
  GtkSharingPanelControls* owner;
  C control;
};

// GLib calls this when the connection goes away, so a binding lives exactly as long as its
// handler.
void freeSharingBinding(gpointer data, GClosure*) {
  delete static_cast<SharingBinding*>(data);
}

// Fits "clicked", "toggled" and "changed" alike, because these signals pass nothing but the widget
// and the user data.
void onSharingControlChanged(GtkWidget*, gpointer data) {
  auto* binding = static_cast<SharingBinding*>(data);
  binding->owner->changed(binding->control);
}

void onSharingPreedit(GtkEntry*, gchar* preedit, gpointer data) {
  static_cast<GtkSharingPanelControls*>(data)->preeditChanged(preedit);
}

// GTK passes a null row when the selection becomes empty, and that is handed on as null.
void onSharingRowSelected(GtkListBox*, GtkListBoxRow* row, gpointer data) {
  static_cast<GtkSharingPanelControls*>(data)->rowSelected(row ? GTK_WIDGET(row) : nullptr);
}

void connectSharing(GtkWidget* widget, const char* signal, GtkSharingPanelControls* owner,
                    C control) {
  g_signal_connect_data(widget, signal, G_CALLBACK(onSharingControlChanged),
                        new SharingBinding{owner, control}, freeSharingBinding,
                        static_cast<GConnectFlags>(0));
}

void addStyleClass(GtkWidget* widget, const char* name) {
  gtk_style_context_add_class(gtk_widget_get_style_context(widget), name);
}

// A link is wrapped by character, but never inside its last part (the
// token after the last "/", "#", "?", "&" or "="), which a reader compares
// or types whole, and no hyphen is drawn where a line breaks. The text
// itself stays as it is, so a selection copies the link exactly.
void keepLinkTokenWhole(GtkWidget* label, const std::string& link) {
  // Finds the last occurrence of any one of these characters. In "a/b?k=xyz" that is "=" at 5, so
  // the unbroken part runs from 6 to 9, the text's size. Without a separator the whole link is
  // kept together; with one at the very end the range is empty and the link may break anywhere.
  // Pango counts these positions in bytes, as std::string does.
  const std::size_t cut = link.find_last_of("/#?&=");
  const guint tokenStart = cut == std::string::npos ? 0 : static_cast<guint>(cut + 1);
  PangoAttrList* attributes = pango_attr_list_new();
  PangoAttribute* noHyphens = pango_attr_insert_hyphens_new(FALSE);
  // The list takes ownership of the attribute. With its range left alone it covers the whole text.
  pango_attr_list_insert(attributes, noHyphens);
  PangoAttribute* whole = pango_attr_allow_breaks_new(FALSE);
  whole->start_index = tokenStart;
  whole->end_index = static_cast<guint>(link.size());
  pango_attr_list_insert(attributes, whole);
  gtk_label_set_attributes(GTK_LABEL(label), attributes);
  // The label keeps its own reference to the list, so ours is dropped.
  pango_attr_list_unref(attributes);
}

// `lines` picks the behaviour: above one the text wraps and starts at the top, otherwise it stays
// on one line and ends in an ellipsis. `secondary` dims it.
GtkWidget* sharingLabel(const char* text, bool secondary, int lines = 1) {
  GtkWidget* widget = gtk_label_new(text);
  gtk_label_set_xalign(GTK_LABEL(widget), 0);
  if (lines > 1) {
    gtk_label_set_line_wrap(GTK_LABEL(widget), TRUE);
    gtk_label_set_line_wrap_mode(GTK_LABEL(widget), PANGO_WRAP_WORD_CHAR);
    gtk_label_set_lines(GTK_LABEL(widget), lines);
    gtk_label_set_max_width_chars(GTK_LABEL(widget), 1);  // wrap at the column's width
    gtk_label_set_yalign(GTK_LABEL(widget), 0);
  } else {
    gtk_label_set_ellipsize(GTK_LABEL(widget), PANGO_ELLIPSIZE_END);
    // A long text (a link, a name) asks for no more than this, so that the
    // two sections still fit side by side; it is cut short instead.
    gtk_label_set_max_width_chars(GTK_LABEL(widget), 40);
  }
  if (secondary) addStyleClass(widget, "dim-label");
  return widget;
}

GtkWidget* sharingHeading(const char* text) {
  GtkWidget* widget = sharingLabel(text, false);
  PangoAttrList* attributes = pango_attr_list_new();
  pango_attr_list_insert(attributes, pango_attr_weight_new(PANGO_WEIGHT_SEMIBOLD));
  gtk_label_set_attributes(GTK_LABEL(widget), attributes);
  pango_attr_list_unref(attributes);
  return widget;
}

GtkWidget* sharingRow(int spacing) {
  return gtk_box_new(GTK_ORIENTATION_HORIZONTAL, spacing);
}

// A size request is a minimum: the width stays natural, and content that needs more height still
// gets it.
void fixSharingHeight(GtkWidget* widget, int height) {
  gtk_widget_set_size_request(widget, -1, height);
}

}  // namespace

GtkSharingPanelControls::GtkSharingPanelControls() {
  // Two sections side by side where the sheet is wide enough (the window's
  // usual size), one above the other where it is not: in one column the
  // panel is taller than the window, and 保存 lay below the fold.
  root_ = gtk_flow_box_new();
  // A new widget's reference is floating. Sinking it makes it this object's own, so the panel
  // survives being without a parent, before it is placed and after it is taken out.
  g_object_ref_sink(root_);
  gtk_flow_box_set_selection_mode(GTK_FLOW_BOX(root_), GTK_SELECTION_NONE);
  gtk_flow_box_set_activate_on_single_click(GTK_FLOW_BOX(root_), FALSE);
  gtk_flow_box_set_homogeneous(GTK_FLOW_BOX(root_), FALSE);
  // One to two children per line is what lets the sections stack or stand side by side as the
  // width allows.
  gtk_flow_box_set_min_children_per_line(GTK_FLOW_BOX(root_), 1);
  gtk_flow_box_set_max_children_per_line(GTK_FLOW_BOX(root_), 2);
  gtk_flow_box_set_column_spacing(GTK_FLOW_BOX(root_), kSharingSectionGap);
  gtk_flow_box_set_row_spacing(GTK_FLOW_BOX(root_), kSharingSectionGap);
  gtk_widget_set_valign(root_, GTK_ALIGN_START);

  // The public link section.
  GtkWidget* section = gtk_box_new(GTK_ORIENTATION_VERTICAL, 6);
  // The order of the titles is the index that setSelectedIndex and selectedIndex use: 0 invited
  // people, 1 the workspace, 2 anyone with the link. Reordering them changes what the listener
  // reads.
  GtkWidget* audience = gtk_combo_box_text_new();
  for (const char* title : {"招待した相手のみ", "ワークスペース内", "リンクを知っている全員"})
    gtk_combo_box_text_append_text(GTK_COMBO_BOX_TEXT(audience), title);
  atk_object_set_name(gtk_widget_get_accessible(audience), "リンクの共有範囲");
  controls_[C::publicAudience] = audience;
  controls_[C::publicCurrent] = sharingLabel("共有範囲を確認中", false);
  // The link as it is, whole, to read or select: a long one wraps, but
  // only before its token (setText), which stays on one line.
  GtkWidget* link = sharingLabel("", false, 2);
  // Replaces the word wrapping sharingLabel chose, as a link has few places where a word ends.
  gtk_label_set_line_wrap_mode(GTK_LABEL(link), PANGO_WRAP_CHAR);
  gtk_label_set_selectable(GTK_LABEL(link), TRUE);
  // Making a label selectable also makes it focusable, so this has to come after it.
  gtk_widget_set_can_focus(link, FALSE);
  atk_object_set_name(gtk_widget_get_accessible(link), "共有リンク");
  controls_[C::publicLink] = link;
  controls_[C::publicNotice] = sharingLabel("", true, 3);
  controls_[C::publicStatus] = sharingLabel("", true, 3);
  // Room is kept for the messages even while they are empty, so that a short text appearing does
  // not push the buttons below it down.
  fixSharingHeight(controls_[C::publicNotice], 48);
  fixSharingHeight(controls_[C::publicStatus], 44);
  controls_[C::publicApply] = gtk_button_new_with_label("共有範囲を変更");
  controls_[C::publicCopy] = gtk_button_new_with_label("リンクをコピー");
  controls_[C::publicRemove] = gtk_button_new_with_label("リンク共有を解除");
  controls_[C::publicReload] = gtk_button_new_with_label("設定を読み直す");
  controls_[C::publicRetry] = gtk_button_new_with_label("結果を再確認");
  GtkWidget* firstRow = sharingRow(6);
  GtkWidget* secondRow = sharingRow(6);
  for (C c : {C::publicApply, C::publicCopy, C::publicRemove})
    gtk_box_pack_start(GTK_BOX(firstRow), controls_[c], FALSE, FALSE, 0);
  for (C c : {C::publicReload, C::publicRetry})
    gtk_box_pack_start(GTK_BOX(secondRow), controls_[c], FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(section), sharingHeading("リンクによる共有"), FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(section), controls_[C::publicCurrent], FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(section), audience, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(section), link, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(section), controls_[C::publicNotice], FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(section), firstRow, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(section), secondRow, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(section), controls_[C::publicStatus], FALSE, FALSE, 0);

  // The people section.
  GtkWidget* people = gtk_box_new(GTK_ORIENTATION_VERTICAL, 6);
  GtkWidget* search = gtk_search_entry_new();
  gtk_entry_set_placeholder_text(GTK_ENTRY(search), "名前で検索（2文字以上）");
  atk_object_set_name(gtk_widget_get_accessible(search), "共有する相手の名前を検索");
  controls_[C::search] = search;
  controls_[C::heading] = sharingHeading("共有中の相手");
  list_ = gtk_list_box_new();
  gtk_list_box_set_selection_mode(GTK_LIST_BOX(list_), GTK_SELECTION_SINGLE);
  atk_object_set_name(gtk_widget_get_accessible(list_), "共有する相手");
  GtkWidget* scroller = gtk_scrolled_window_new(nullptr, nullptr);
  // Rows never scroll sideways and have to fit the width; a list longer than its room scrolls
  // vertically.
  gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(scroller), GTK_POLICY_NEVER,
                                 GTK_POLICY_AUTOMATIC);
  gtk_scrolled_window_set_shadow_type(GTK_SCROLLED_WINDOW(scroller), GTK_SHADOW_IN);
  gtk_container_add(GTK_CONTAINER(scroller), list_);
  controls_[C::more] = gtk_button_new_with_label("さらに表示");
  GtkWidget* moreRow = sharingRow(8);
  gtk_box_pack_end(GTK_BOX(moreRow), controls_[C::more], FALSE, FALSE, 0);
  controls_[C::selectedName] = sharingLabel("共有する相手を選んでください", false);
  // Index 0 is view only, 1 is editing together; these numbers pass through selectedIndex as well.
  GtkWidget* role = gtk_combo_box_text_new();
  gtk_combo_box_text_append_text(GTK_COMBO_BOX_TEXT(role), "閲覧のみ");
  gtk_combo_box_text_append_text(GTK_COMBO_BOX_TEXT(role), "共同編集");
  atk_object_set_name(gtk_widget_get_accessible(role), "ノートの共有権限");
  gtk_widget_set_size_request(role, 160, -1);
  controls_[C::role] = role;
  GtkWidget* roleRow = sharingRow(8);
  gtk_box_pack_start(GTK_BOX(roleRow), sharingLabel("ノート", false), FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(roleRow), role, FALSE, FALSE, 0);
  controls_[C::transcriptRead] = gtk_check_button_new_with_label("文字起こしを閲覧");
  controls_[C::transcriptEdit] = gtk_check_button_new_with_label("文字起こしを編集");
  controls_[C::audioPlay] = gtk_check_button_new_with_label("音声を再生");
  controls_[C::audioExport] = gtk_check_button_new_with_label("音声をダウンロード");
  GtkWidget* grid = gtk_grid_new();
  gtk_grid_set_column_spacing(GTK_GRID(grid), 12);
  gtk_grid_set_row_spacing(GTK_GRID(grid), 2);
  gtk_grid_set_column_homogeneous(GTK_GRID(grid), TRUE);
  gtk_grid_attach(GTK_GRID(grid), controls_[C::transcriptRead], 0, 0, 1, 1);
  gtk_grid_attach(GTK_GRID(grid), controls_[C::transcriptEdit], 1, 0, 1, 1);
  gtk_grid_attach(GTK_GRID(grid), controls_[C::audioPlay], 0, 1, 1, 1);
  gtk_grid_attach(GTK_GRID(grid), controls_[C::audioExport], 1, 1, 1, 1);
  controls_[C::revoke] = gtk_button_new_with_label("共有を解除");
  controls_[C::save] = gtk_button_new_with_label("保存");
  gtk_widget_set_size_request(controls_[C::save], 96, -1);
  addStyleClass(controls_[C::save], "suggested-action");
  GtkWidget* actionRow = sharingRow(8);
  gtk_box_pack_start(GTK_BOX(actionRow), controls_[C::revoke], FALSE, FALSE, 0);
  gtk_box_pack_end(GTK_BOX(actionRow), controls_[C::save], FALSE, FALSE, 0);
  controls_[C::status] = sharingLabel("", true, 2);
  // Its text never changes, so it has no entry in the map.
  GtkWidget* hint = sharingLabel(
      "ワークスペースのメンバーや共有済みの相手を名前で探せます。\n自分のメモは共有されません。",
      true, 3);

  // The people section from top to bottom with each part's least height. They add up to 364 px,
  // and the nine gaps of 6 px bring the section to at least 418.
  const std::pair<GtkWidget*, int> stack[] = {{search, 28},
                                              {controls_[C::heading], 18},
                                              {scroller, 104},
                                              {moreRow, 20},
                                              {controls_[C::selectedName], 20},
                                              {roleRow, 26},
                                              {grid, 44},
                                              {actionRow, 30},
                                              {controls_[C::status], 32},
                                              {hint, 42}};
  for (const auto& [view, height] : stack) {
    fixSharingHeight(view, height);
    gtk_box_pack_start(GTK_BOX(people), view, FALSE, FALSE, 0);
  }
  fixSharingHeight(section, 288);
  for (GtkWidget* part : {section, people}) {
    gtk_widget_set_size_request(part, kSharingSectionWidth, -1);
    gtk_widget_set_valign(part, GTK_ALIGN_START);
    gtk_container_add(GTK_CONTAINER(root_), part);
    // The flow box's own child: neither focused nor selected.
    gtk_widget_set_can_focus(gtk_widget_get_parent(part), FALSE);
  }
  // A button that cannot take the focus leaves it where it was when clicked, for instance in the
  // search field.
  for (C c : {C::more, C::save, C::revoke, C::transcriptRead, C::transcriptEdit, C::audioPlay,
              C::audioExport, C::role})
    gtk_widget_set_can_focus(controls_[c], FALSE);
  // Has to run before the flags below are set: with them, it would pass over those three widgets.
  // They therefore start out shown, until setVisible says otherwise.
  gtk_widget_show_all(root_);
  // Their visibility is the view's: a sheet showing all it holds leaves
  // them as they are.
  for (C c : {C::publicRetry, C::more, C::publicLink})
    gtk_widget_set_no_show_all(controls_[c], TRUE);

  for (C c : {C::publicApply, C::publicCopy, C::publicRemove, C::publicReload, C::publicRetry,
              C::more, C::save, C::revoke})
    connectSharing(controls_[c], "clicked", this, c);
  for (C c : {C::transcriptRead, C::transcriptEdit, C::audioPlay, C::audioExport})
    connectSharing(controls_[c], "toggled", this, c);
  for (C c : {C::publicAudience, C::role}) connectSharing(controls_[c], "changed", this, c);
  // Every edit, not the delayed "search-changed".
  connectSharing(search, "changed", this, C::search);
  // These two connections carry `this` itself as their data, which is how the destructor finds
  // them; the others carry a binding.
  g_signal_connect(search, "preedit-changed", G_CALLBACK(onSharingPreedit), this);
  g_signal_connect(list_, "row-selected", G_CALLBACK(onSharingRowSelected), this);
}

GtkSharingPanelControls::~GtkSharingPanelControls() {
  // Handlers connected through a binding stay in place while the widgets are destroyed. Without a
  // listener, `changed` ignores whatever they still report.
  listener_ = nullptr;
  g_signal_handlers_disconnect_by_data(controls_[C::search], this);
  g_signal_handlers_disconnect_by_data(list_, this);
  // A container would otherwise keep its reference to a destroyed child. Our own reference keeps
  // root_ alive past the removal.
  if (GtkWidget* parent = gtk_widget_get_parent(root_))
    gtk_container_remove(GTK_CONTAINER(parent), root_);
  // The controls hold the reference they sank at construction.
  auto reference = GObjectPtr<GtkWidget>::adopt(root_);
  // Destroys the whole tree while `reference` still holds the root; that last reference goes at
  // the end of the scope.
  gtk_widget_destroy(root_);
}

void GtkSharingPanelControls::changed(C control) {
  if (listener_) listener_->controlChanged(control);
}

// Text still being composed in an input method is kept apart, because text() answers only what has
// been committed to the entry. Null becomes empty.
void GtkSharingPanelControls::preeditChanged(const char* preedit) {
  preedit_ = preedit ? preedit : "";
}

// Handles changes made by the user and by selectRow alike. Say row 0 is selected and row 2 is
// clicked: if the listener refuses, row 0 is selected again and row_ never changes; if it agrees,
// row_ becomes 2 and the listener is told.
void GtkSharingPanelControls::rowSelected(GtkWidget* selected) {
  if (puttingBack_) return;
  std::optional<std::size_t> index;
  // A null `selected` matches no row and leaves `index` empty, meaning no selection.
  for (std::size_t i = 0; i < rows_.size(); ++i)
    if (rows_[i] == selected) index = i;
  // Nothing moved, so the listener is neither asked nor told.
  if (index == row_) return;
  if (listener_ && !listener_->rowSelectionMayChange()) {
    // Put the earlier selection back: the list may not move now.
    puttingBack_ = true;
    // Selecting here raises "row-selected" again, from inside this call; puttingBack_ makes that
    // nested call return at once instead of asking the listener a second time.
    if (row_ && *row_ < rows_.size())
      gtk_list_box_select_row(GTK_LIST_BOX(list_), GTK_LIST_BOX_ROW(rows_[*row_]));
    else
      gtk_list_box_unselect_all(GTK_LIST_BOX(list_));
    puttingBack_ = false;
    return;
  }
  // Stored before the listener is told, so that it already sees the new selection when it reads
  // it.
  row_ = index;
  if (listener_) listener_->rowSelectionChanged();
}

// Needs a control that is in the map, as do the other setters and getters: `at` throws for a
// missing one. Widgets without a text of their own, such as the combo boxes, are left alone.
void GtkSharingPanelControls::setText(C control, const std::string& text) {
  GtkWidget* widget = controls_.at(control);
  if (GTK_IS_ENTRY(widget)) {
    // Writing an entry raises "changed", which reaches the listener like an edit by the user.
    // Equal text is skipped, so rendering the current value does not interrupt typing.
    if (this->text(control) != text) gtk_entry_set_text(GTK_ENTRY(widget), text.c_str());
  } else if (GTK_IS_BUTTON(widget)) {
    gtk_button_set_label(GTK_BUTTON(widget), text.c_str());
  } else if (GTK_IS_LABEL(widget)) {
    gtk_label_set_text(GTK_LABEL(widget), text.c_str());
    // The attributes are byte ranges of one particular text, so each new link needs its own.
    if (control == C::publicLink) keepLinkTokenWhole(widget, text);
  }
}

// Check buttons count as buttons here and answer their label. A combo box answers "", since its
// choice is read through selectedIndex.
std::string GtkSharingPanelControls::text(C control) const {
  GtkWidget* widget = controls_.at(control);
  const char* value = nullptr;
  if (GTK_IS_ENTRY(widget))
    value = gtk_entry_get_text(GTK_ENTRY(widget));
  else if (GTK_IS_BUTTON(widget))
    value = gtk_button_get_label(GTK_BUTTON(widget));
  else if (GTK_IS_LABEL(widget))
    value = gtk_label_get_text(GTK_LABEL(widget));
  return value ? value : "";
}

void GtkSharingPanelControls::setEnabled(C control, bool enabled) {
  GtkWidget* widget = controls_.at(control);
  if (control == C::search) {
    // An insensitive entry loses the keyboard focus, and a listing starts
    // 300 ms after each pause in typing: the field stays usable and only
    // looks busy (what is typed meanwhile is searched once the list is
    // idle again).
    GtkStyleContext* style = gtk_widget_get_style_context(widget);
    // For the search field only the look changes. It still accepts edits and reports them, so the
    // listener must expect them while the field is disabled.
    if (enabled)
      gtk_style_context_remove_class(style, "dim-label");
    else
      gtk_style_context_add_class(style, "dim-label");
    return;
  }
  gtk_widget_set_sensitive(widget, enabled);
}

void GtkSharingPanelControls::setVisible(C control, bool visible) {
  gtk_widget_set_visible(controls_.at(control), visible);
}

// A value that differs from the present one raises "toggled", so the listener hears of it as it
// would of a click. Controls that cannot be checked ignore the call.
void GtkSharingPanelControls::setChecked(C control, bool on) {
  GtkWidget* widget = controls_.at(control);
  if (GTK_IS_TOGGLE_BUTTON(widget)) gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(widget), on);
}

bool GtkSharingPanelControls::checked(C control) const {
  GtkWidget* widget = controls_.at(control);
  return GTK_IS_TOGGLE_BUTTON(widget) && gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(widget));
}

// Changing the active entry raises "changed" and so reaches the listener; -1 leaves nothing
// chosen.
void GtkSharingPanelControls::setSelectedIndex(C control, int index) {
  GtkWidget* widget = controls_.at(control);
  if (GTK_IS_COMBO_BOX(widget)) gtk_combo_box_set_active(GTK_COMBO_BOX(widget), index);
}

// -1 means either that nothing is chosen or that the control is no combo box.
int GtkSharingPanelControls::selectedIndex(C control) const {
  GtkWidget* widget = controls_.at(control);
  return GTK_IS_COMBO_BOX(widget) ? gtk_combo_box_get_active(GTK_COMBO_BOX(widget)) : -1;
}

void GtkSharingPanelControls::setRows(std::vector<SharingPanelRow> rows) {
  // The same rows keep their widgets: a render that follows a click on a
  // row runs inside the list's own selection signal, and the clicked row
  // must outlive it.
  const auto same = [](const SharingPanelRow& a, const SharingPanelRow& b) {
    return a.name == b.name && a.detail == b.detail;
  };
  // The sizes are compared first because std::equal reads as many elements from rowData_ as `rows`
  // has. On a match the selection stays too, and nothing is reported.
  if (rows.size() == rowData_.size() &&
      std::equal(rows.begin(), rows.end(), rowData_.begin(), same))
    return;
  // Stored before the listener can be called, so that a nested setRows with the same rows returns
  // at once.
  rowData_ = rows;
  // Taking the rows out drops the selection: reported once, below.
  std::vector<GtkWidget*> old = std::move(rows_);
  // A moved-from vector has no promised content. Empty, it holds no pointer to a destroyed row
  // while the old ones go.
  rows_.clear();
  // Destroying the selected row raises "row-selected" with null. The flag keeps that from asking
  // the listener for leave, which it could refuse although the row is going away.
  puttingBack_ = true;
  for (GtkWidget* each : old) gtk_widget_destroy(each);
  puttingBack_ = false;
  // The listener hears of the lost selection while the list is still empty, so a selectRow call
  // made from there selects nothing. A selection has to be restored after setRows returns.
  if (row_) {
    row_.reset();
    if (listener_) listener_->rowSelectionChanged();
  }
  for (const SharingPanelRow& item : rows) {
    GtkWidget* line = sharingRow(12);
    gtk_widget_set_margin_start(line, 10);
    gtk_widget_set_margin_end(line, 10);
    fixSharingHeight(line, 38);
    GtkWidget* name = sharingLabel(item.name.c_str(), false);
    GtkWidget* detail = sharingLabel(item.detail.c_str(), true);
    addStyleClass(detail, "sharing-detail");
    // A provider added to a style context serves that one widget and not its children, so each
    // detail label is given it.
    gtk_style_context_add_provider(gtk_widget_get_style_context(detail),
                                   GTK_STYLE_PROVIDER(selectedDetailStyle()),
                                   GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    // The name takes the spare width and is the part that grows, while the detail stays at the
    // right edge at its own width.
    gtk_box_pack_start(GTK_BOX(line), name, TRUE, TRUE, 0);
    gtk_box_pack_end(GTK_BOX(line), detail, FALSE, FALSE, 0);
    GtkWidget* listRow = gtk_list_box_row_new();
    gtk_container_add(GTK_CONTAINER(listRow), line);
    // -1 appends, which keeps the list in the same order as rows_; rowSelected and selectRow
    // depend on the two sharing their indexes.
    gtk_list_box_insert(GTK_LIST_BOX(list_), listRow, -1);
    gtk_widget_show_all(listRow);
    rows_.push_back(listRow);
  }
}

// An index past the end clears the selection: with three rows, 3 does the same as no index. row_
// is not set here but in rowSelected, through the list's signal, so the listener can refuse this
// change as well.
void GtkSharingPanelControls::selectRow(std::optional<std::size_t> index) {
  if (index && *index >= rows_.size()) index.reset();
  if (index)
    gtk_list_box_select_row(GTK_LIST_BOX(list_), GTK_LIST_BOX_ROW(rows_[*index]));
  else
    gtk_list_box_unselect_all(GTK_LIST_BOX(list_));
}

// Answers null for a control without a widget, where the setters would throw.
GtkWidget* GtkSharingPanelControls::controlWidget(C control) const {
  auto found = controls_.find(control);
  return found == controls_.end() ? nullptr : found->second;
}

// The widget is borrowed, and stays valid only until setRows brings different rows or the panel is
// destroyed.
GtkWidget* GtkSharingPanelControls::rowWidget(std::size_t index) const {
  return index < rows_.size() ? rows_[index] : nullptr;
}

}  // namespace norvale
