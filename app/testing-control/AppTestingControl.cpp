#include "app/testing-control/AppTestingControl.h"

#include <gio/gio.h>
#include <gtk/gtk.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "app/AppDelegate.h"
#include "app/composition/AudioRuntime.h"
#include "app/composition/GtkMainWindowKit.h"
#include "app/composition/LinuxAppServices.h"
#include "base/async/Completion.h"
#include "base/async/Sleep.h"
#include "base/async/TaskScope.h"
#include "base/check/WeakPtr.h"
#include "base/json/BridgeValues.h"
#include "base/log/Log.h"
#include "features/account/flows/AccountState.h"
#include "features/calendar/glue/CalendarOwner.h"
#include "features/calendar/rules/CalendarObservationClock.h"
#include "features/chat/glue/ChatOwner.h"
#include "features/chat/host/ChatPaneHost.h"
#include "features/folders/glue/FolderOwner.h"
#include "features/meetings/activity/MeetingActivityInvitationObserver.h"
#include "features/meetings/glue/MeetingActivityOwner.h"
#include "features/meetings/host/MetadataHost.h"
#include "features/meetings/host/MetadataSheet.h"
#include "features/notes/editor/host/EditorHost.h"
#include "features/notes/editor/host/NoteEditorHost.h"
#include "features/recipes/glue/RecipeEditingGlue.h"
#include "features/recipes/glue/RecipeOwner.h"
#include "features/recipes/host/RecipeEditorHost.h"
#include "features/recording/glue/RecordingOwner.h"
#include "features/recording/panel/host/AudioPanelHost.h"
#include "features/shell/host/ShellHost.h"
#include "features/shell/host/ShellOverlayWebView.h"
#include "features/shell/popup/FolderNavigationPopupHost.h"
#include "features/shell/window/SummaryMenuHost.h"
#include "features/summaries/glue/SummaryVariantsOwner.h"
#include "platform/glib/GLibExecutor.h"
#include "platform/glib/GLibPtr.h"
#include "platform/glib/GObjectPtr.h"
#include "platform/gtk/GtkAlertPresenter.h"
#include "platform/gtk/GtkApplicationHost.h"
#include "platform/gtk/GtkTestInput.h"
#include "platform/ui/MainWindow.h"
#include "platform/web/PageFunctionCall.h"
#include "platform/web/WebView.h"
#include "platform/webkit/TestInputMethodForTesting.h"
#include "platform/webkit/WebKitGtkWebView.h"

namespace norvale {

using namespace std::chrono_literals;

namespace {

constexpr char kObjectPath[] = "/jp/quorel/foundation/Testing";
constexpr char kInterface[] = "jp.quorel.foundation.Testing";
constexpr char kIntrospection[] =
    "<node><interface name='jp.quorel.foundation.Testing'>"
    "<method name='Report'><arg type='s' direction='out'/></method>"
    "<method name='Click'><arg type='s' name='selector' direction='in'/>"
    "<arg type='b' direction='out'/></method>"
    "<method name='ClickButton'><arg type='s' name='label' direction='in'/>"
    "<arg type='b' direction='out'/></method>"
    "<method name='ChooseFile'><arg type='s' name='name' direction='in'/>"
    "<arg type='b' direction='out'/></method>"
    "<method name='ClickWidget'><arg type='s' name='text' direction='in'/>"
    "<arg type='b' direction='out'/></method>"
    "<method name='ShowsText'><arg type='s' name='text' direction='in'/>"
    "<arg type='b' direction='out'/></method>"
    "<method name='PressKeys'><arg type='s' name='accelerator' direction='in'/>"
    "<arg type='b' direction='out'/></method>"
    "<method name='EditorBox'><arg type='s' name='selector' direction='in'/>"
    "<arg type='s' direction='out'/></method>"
    "<method name='WriteSnapshot'><arg type='s' name='path' direction='in'/>"
    "<arg type='b' direction='out'/></method>"
    "<method name='WriteDrawnSnapshot'><arg type='s' name='path' direction='in'/>"
    "<arg type='b' direction='out'/></method>"
    "<method name='WriteRepaintedSnapshot'><arg type='s' name='path' direction='in'/>"
    "<arg type='b' direction='out'/></method>"
    "<method name='PageBoxes'><arg type='s' name='request' direction='in'/>"
    "<arg type='s' direction='out'/></method>"
    "<method name='SheetClick'><arg type='s' name='selector' direction='in'/>"
    "<arg type='b' direction='out'/></method>"
    "<method name='SheetReady'><arg type='b' direction='out'/></method>"
    "<method name='TypeInto'><arg type='s' name='identifier' direction='in'/>"
    "<arg type='s' name='text' direction='in'/><arg type='b' direction='out'/></method>"
    "<method name='OpenNote'><arg type='s' name='id' direction='in'/>"
    "<arg type='b' direction='out'/></method>"
    "<method name='EditorType'><arg type='s' name='text' direction='in'/>"
    "<arg type='b' direction='out'/></method>"
    "<method name='EditorCompose'><arg type='s' name='preedit' direction='in'/>"
    "<arg type='s' name='commit' direction='in'/><arg type='b' direction='out'/></method>"
    "<method name='ShellCompose'><arg type='s' name='preedit' direction='in'/>"
    "<arg type='s' name='commit' direction='in'/><arg type='b' direction='out'/></method>"
    "<method name='EditorText'><arg type='s' direction='out'/></method>"
    "<method name='EditorSummaryWriting'><arg type='s' direction='out'/></method>"
    "<method name='PanelClick'><arg type='s' name='selector' direction='in'/>"
    "<arg type='b' direction='out'/></method>"
    "<method name='PageInert'><arg type='s' name='page' direction='in'/>"
    "<arg type='s' direction='out'/></method>"
    "<method name='PanelText'><arg type='s' name='selector' direction='in'/>"
    "<arg type='s' direction='out'/></method>"
    "<method name='MenuClick'><arg type='s' name='selector' direction='in'/>"
    "<arg type='b' direction='out'/></method>"
    "<method name='MenuText'><arg type='s' name='selector' direction='in'/>"
    "<arg type='s' direction='out'/></method>"
    "<method name='ShellWaitFor'><arg type='s' name='selector' direction='in'/>"
    "<arg type='s' direction='out'/></method>"
    "<method name='ShellFocus'><arg type='s' direction='out'/></method>"
    "<method name='PressKeysNow'><arg type='s' name='accelerator' direction='in'/>"
    "<arg type='b' direction='out'/></method>"
    "<method name='ChatClick'><arg type='s' name='selector' direction='in'/>"
    "<arg type='b' direction='out'/></method>"
    "<method name='ChatBox'><arg type='s' name='selector' direction='in'/>"
    "<arg type='s' direction='out'/></method>"
    "<method name='ClickWindowButton'><arg type='s' name='kind' direction='in'/>"
    "<arg type='b' direction='out'/></method>"
    "<method name='PanelHit'><arg type='s' name='selector' direction='in'/>"
    "<arg type='s' direction='out'/></method>"
    "<method name='SetDecorationLayout'><arg type='s' name='layout' direction='in'/>"
    "<arg type='b' direction='out'/></method>"
    "<method name='ShellTexts'><arg type='s' name='selector' direction='in'/>"
    "<arg type='s' direction='out'/></method>"
    "<method name='WholeInView'><arg type='s' name='text' direction='in'/>"
    "<arg type='b' direction='out'/></method>"
    "<method name='WidgetBox'><arg type='s' name='text' direction='in'/>"
    "<arg type='s' direction='out'/></method>"
    "<method name='PageControls'><arg type='s' name='page' direction='in'/>"
    "<arg type='s' direction='out'/></method>"
    "<method name='ShellBox'><arg type='s' name='selector' direction='in'/>"
    "<arg type='s' direction='out'/></method>"
    "<method name='EditorClick'><arg type='s' name='selector' direction='in'/>"
    "<arg type='b' direction='out'/></method>"
    "<method name='EditorElementText'><arg type='s' name='selector' direction='in'/>"
    "<arg type='s' direction='out'/></method>"
    "<method name='ShellText'><arg type='s' name='selector' direction='in'/>"
    "<arg type='s' direction='out'/></method>"
    "<method name='ChatText'><arg type='s' name='selector' direction='in'/>"
    "<arg type='s' direction='out'/></method>"
    "<method name='ChatConversation'><arg type='s' name='unused' direction='in'/>"
    "<arg type='s' direction='out'/></method>"
    "<method name='ChatWheel'><arg type='s' name='direction' direction='in'/>"
    "<arg type='b' direction='out'/></method>"
    "<method name='ChatTerminate'><arg type='s' name='unused' direction='in'/>"
    "<arg type='b' direction='out'/></method>"
    "<method name='ChatCompose'><arg type='s' name='preedit' direction='in'/>"
    "<arg type='s' name='commit' direction='in'/><arg type='b' direction='out'/></method>"
    "<method name='PanelCompose'><arg type='s' name='preedit' direction='in'/>"
    "<arg type='s' name='commit' direction='in'/><arg type='b' direction='out'/></method>"
    "<method name='RecipeEditorClick'><arg type='s' name='selector' direction='in'/>"
    "<arg type='b' direction='out'/></method>"
    "<method name='RecipeEditorText'><arg type='s' name='selector' direction='in'/>"
    "<arg type='s' direction='out'/></method>"
    "<method name='MetadataClick'><arg type='s' name='selector' direction='in'/>"
    "<arg type='b' direction='out'/></method>"
    "<method name='MetadataLayout'><arg type='s' direction='out'/></method>"
    "<method name='MetadataText'><arg type='s' name='selector' direction='in'/>"
    "<arg type='s' direction='out'/></method>"
    "<method name='RecipeEditorCompose'><arg type='s' name='preedit' direction='in'/>"
    "<arg type='s' name='commit' direction='in'/><arg type='b' direction='out'/></method>"
    "<method name='SkipSummaryNotificationTime'><arg type='u' name='seconds' direction='in'/>"
    "<arg type='b' direction='out'/></method>"
    "</interface></node>";
constexpr char kTrustedAuthoritiesVariable[] = "NORVALE_TESTING_TLS_CA_FILE";
// The middle of an element of the document, in the web view's coordinates;
// null when there is none, or when it is disabled or inert: it would take no
// click, so none is sent, and a caller waiting for the control asks again.
// The centre of the page's first element matching `selector`, scrolled
// into view; null when there is none or it cannot take a click. For the
// pages reached through a plain script evaluation, which cannot wait.
constexpr char kElementCentreNow[] =
    "const n=document.querySelector(selector);if(!n||n.disabled||n.closest('[inert]'))return "
    "null;"
    "n.scrollIntoView({block:'nearest'});"
    "const r=n.getBoundingClientRect();"
    "return {x:r.x+r.width/2,y:r.y+r.height/2};";
// The same for a page function, which may wait: a point read while the page
// still lays itself out (a section that finished loading, a toolbar that
// slides in) may be another control's by the time the click arrives, so it
// is given once it held still for 50 ms (within two seconds; null if not).
constexpr char kElementCentre[] =
    "const usable=(n)=>n&&n.isConnected&&!n.disabled&&!n.closest('[inert]');"
    "const n=document.querySelector(selector);if(!usable(n))return null;"
    "n.scrollIntoView({block:'nearest'});"
    "const centre=()=>{const r=n.getBoundingClientRect();"
    "return {x:r.x+r.width/2,y:r.y+r.height/2};};"
    "let last=centre();"
    "for(let i=0;i<40;++i){await new Promise(r=>setTimeout(r,50));"
    "if(!usable(n))return null;"
    "const now=centre();if(now.x===last.x&&now.y===last.y)return now;last=now;}"
    "return null;";
// The shell's or the recording panel's page as a person meets it: every
// shown control (what takes a click or the keyboard, a label only when it
// wraps no field of its own), each with a selector that finds it again, its
// command, its label, whether it is disabled and how it is drawn then, its
// box in the page's view and whether it lies in a repeated row; and what a
// watcher installed on the first call saw since: the trusted presses (the
// selector of the last one's target, taken when it was pressed: the press
// may take the page elsewhere), the changes to the document, and the
// focused element.
constexpr char kPageControls[] =
    "const SEL='a[href],button,input,select,textarea,label,summary,[contenteditable],"
    "[data-action],[tabindex]:not([tabindex=\"-1\"]),[role=button],[role=link],[role=checkbox],"
    "[role=radio],[role=switch],[role=tab],[role=menuitem],[role=option],[role=combobox]';"
    "const path=(n)=>{if(!(n instanceof Element))return null;const parts=[];"
    "for(let e=n;e&&e!==document.documentElement;e=e.parentElement){"
    "if(e.id){parts.unshift('#'+CSS.escape(e.id));break;}"
    "let i=1;for(let s=e.previousElementSibling;s;s=s.previousElementSibling)"
    "if(s.tagName===e.tagName)++i;"
    "parts.unshift(e.tagName.toLowerCase()+':nth-of-type('+i+')');}"
    "return parts.join('>');};"
    "if(!window.__norvaleProbe){const p={presses:0,last:null,mutations:0};window.__norvaleProbe=p;"
    "document.addEventListener('pointerdown',(e)=>{if(!e.isTrusted)return;p.presses++;"
    "p.last=path(e.target);},true);"
    "new MutationObserver((l)=>{p.mutations+=l.length;}).observe(document.documentElement,"
    "{subtree:true,childList:true,attributes:true,characterData:true});}"
    "const controls=[];"
    "for(const n of document.querySelectorAll(SEL)){"
    "if(n.getClientRects().length===0||n.closest('[inert]'))continue;"
    "if(typeof n.checkVisibility==='function'&&!n.checkVisibility({visibilityProperty:true}))"
    "continue;"
    "if(n.tagName==='LABEL'&&n.querySelector('input,select,textarea'))continue;"
    "const r=n.getBoundingClientRect();const st=getComputedStyle(n);"
    "const label=(n.getAttribute('aria-label')||n.textContent||n.getAttribute('placeholder')||"
    "n.getAttribute('title')||n.getAttribute('name')||'').replace(/\\s+/g,' ').trim().slice(0,40);"
    "controls.push({path:path(n),tag:n.tagName.toLowerCase(),type:n.type||'',"
    "action:n.dataset?n.dataset.action||'':'',label,"
    "disabled:n.disabled===true||n.getAttribute('aria-disabled')==='true',"
    "opacity:st.opacity,color:st.color,cursor:st.cursor,"
    "box:[r.x,r.y,r.width,r.height],"
    "row:!!n.parentElement.closest('li,tr,[role=row],.note-row,.hit-row,.row')});}"
    "const p=window.__norvaleProbe;"
    "return {controls,presses:p.presses,last:p.last,mutations:p.mutations,"
    "focused:document.activeElement&&document.activeElement!==document.body?"
    "path(document.activeElement):null,width:document.documentElement.clientWidth};";
// The first element matching `selector`: its box in the page's view.
constexpr char kElementBox[] =
    "const n=document.querySelector(selector);if(!n)return null;"
    "const r=n.getBoundingClientRect();return {x:r.x,y:r.y,width:r.width,height:r.height};";
// Waits (at most 20 s) until an element of the shell page matches
// `selector`, then for the next frame, so that what matched was drawn;
// whether it matched, and how many list rows the document holds.
// Resolves after two of the page's animation frames once its finite
// animations (a transition under way) ended: the frame that drew every
// change made before the call has then been handed to the view. A view
// that is not shown draws no frame; it answers after three seconds.
constexpr char kTwoFrames[] =
    "return new Promise(r=>{const t=setTimeout(()=>r(false),3000);"
    "const running=document.getAnimations().filter(a=>a.playState==='running'&&"
    "a.effect&&isFinite(a.effect.getComputedTiming().endTime));"
    "Promise.all(running.map(a=>a.finished.catch(()=>null))).then(()=>"
    "requestAnimationFrame(()=>requestAnimationFrame(()=>{clearTimeout(t);r(true);})));});";
// The boxes of the page's shown elements matching `selector`; "::caret":
// the text caret's, where the page has the keyboard focus (a focused
// field's whole box, else the selection's collapsed end, a few pixels
// wide); "::scrollbar": the strip the page's overlay scroll bar shows in.
constexpr char kPageBoxes[] =
    "const box=r=>({x:r.left,y:r.top,width:r.width,height:r.height});"
    "if(selector==='::caret'){if(!document.hasFocus())return [];"
    "const a=document.activeElement;"
    "if(a&&(a.tagName==='INPUT'||a.tagName==='TEXTAREA'))return [box(a.getBoundingClientRect())];"
    "const s=getSelection();if(!s||!s.rangeCount||!s.isCollapsed)return [];"
    "const r=s.getRangeAt(0);let c=r.getClientRects()[0]||r.getBoundingClientRect();"
    "if(!c.height&&r.startContainer.nodeType===1)c=r.startContainer.getBoundingClientRect();"
    "return [{x:c.left-3,y:c.top-2,width:7,height:c.height+4}];}"
    "if(selector==='::scrollbar')return [{x:innerWidth-16,y:0,width:16,height:innerHeight}];"
    "return Array.from(document.querySelectorAll(selector)).filter(n=>n.getClientRects().length)"
    ".map(n=>box(n.getBoundingClientRect()));";
constexpr char kShellWaitFor[] =
    "const frame=()=>new Promise(r=>requestAnimationFrame(()=>r()));"
    "const end=performance.now()+20000;"
    "while(!document.querySelector(selector)&&performance.now()<end)await frame();"
    "const found=document.querySelector(selector)!==null;await frame();"
    "return {found,rows:document.querySelectorAll('.note-row').length};";
// The shell page's focused control (its action) and whether the page has
// the keyboard focus.
constexpr char kShellFocus[] =
    "const a=document.activeElement;"
    "return {action:a&&a.dataset?(a.dataset.action||null):null,"
    "field:a&&a.dataset?(a.dataset.field||null):null,"
    "value:a&&a.value!==undefined?a.value:null,hasFocus:document.hasFocus()};";
// Where a click puts the caret at the end of the editor's last text block,
// in the web view's coordinates: just after its text (a click at the end of
// the block's box could land on an image beside it); null before the editor
// shows.
constexpr char kEditorEnd[] =
    "const e=document.querySelector('[contenteditable=true]');if(!e)return null;"
    "const b=[...e.querySelectorAll(':scope > .block')].filter(n=>!n.classList.contains("
    "'block-image'));const n=b.length?b[b.length-1]:e;"
    "n.scrollIntoView({block:'nearest'});const r=n.getBoundingClientRect();"
    "const t=document.createRange();t.selectNodeContents(n.querySelector('.check-text')||n);"
    "const l=[...t.getClientRects()].pop();"
    "return l?{x:Math.min(l.right+4,r.right-2),y:l.y+l.height/2}:{x:r.right-2,y:r.y+r.height/2};";
// Records kept for the report; a test needs the recent ones only.
constexpr std::size_t kRecordLimit = 4096;

const char* outcomeName(DispatchOutcome outcome) {
  switch (outcome) {
    case DispatchOutcome::dropped:
      return "dropped";
    case DispatchOutcome::republishedStale:
      return "republishedStale";
    case DispatchOutcome::panelRouted:
      return "panelRouted";
    case DispatchOutcome::departureBlocked:
      return "departureBlocked";
    case DispatchOutcome::recipeEditorRouted:
      return "recipeEditorRouted";
    case DispatchOutcome::deferred:
      return "deferred";
    case DispatchOutcome::published:
      return "published";
  }
  return "unknown";
}

void answerBoolean(GDBusMethodInvocation* invocation, bool value) {
  g_dbus_method_invocation_return_value(invocation, g_variant_new("(b)", value));
}

// The shown button with that label inside `root`, depth first.
// The shell window's own button of `kind` (its style class) inside `root`.
GtkWidget* findWindowButton(GtkWidget* root, const std::string& kind) {
  if (GTK_IS_BUTTON(root) && gtk_widget_is_drawable(root)) {
    GtkStyleContext* style = gtk_widget_get_style_context(root);
    if (gtk_style_context_has_class(style, "shell-window-button") &&
        gtk_style_context_has_class(style, kind.c_str()))
      return root;
  }
  if (!GTK_IS_CONTAINER(root)) return nullptr;
  GtkWidget* found = nullptr;
  GList* children = gtk_container_get_children(GTK_CONTAINER(root));
  for (GList* item = children; item && !found; item = item->next)
    found = findWindowButton(GTK_WIDGET(item->data), kind);
  g_list_free(children);
  return found;
}

GtkWidget* findButton(GtkWidget* root, const std::string& label) {
  if (GTK_IS_BUTTON(root) && gtk_widget_is_drawable(root)) {
    const char* text = gtk_button_get_label(GTK_BUTTON(root));
    if (text && label == text) return root;
  }
  if (!GTK_IS_CONTAINER(root)) return nullptr;
  GtkWidget* found = nullptr;
  GList* children = gtk_container_get_children(GTK_CONTAINER(root));
  for (GList* item = children; item && !found; item = item->next)
    found = findButton(GTK_WIDGET(item->data), label);
  g_list_free(children);
  return found;
}

// Whether a combo box's menu item shows `text`: its cell view's row holds
// it in the first column, as a GtkComboBoxText keeps its items.
bool menuItemShows(GtkWidget* item, const std::string& text) {
  GtkWidget* child = gtk_bin_get_child(GTK_BIN(item));
  if (!child || !GTK_IS_CELL_VIEW(child)) return false;
  GtkTreeModel* model = gtk_cell_view_get_model(GTK_CELL_VIEW(child));
  GtkTreePath* path = gtk_cell_view_get_displayed_row(GTK_CELL_VIEW(child));
  GtkTreeIter iter;
  bool shows = false;
  if (model && path && gtk_tree_model_get_iter(model, &iter, path) &&
      gtk_tree_model_get_column_type(model, 0) == G_TYPE_STRING) {
    gchar* value = nullptr;
    gtk_tree_model_get(model, &iter, 0, &value, -1);
    const GCharPtr owned = GCharPtr::adopt(value);
    shows = owned && text == owned.get();
  }
  if (path) gtk_tree_path_free(path);
  return shows;
}

// The first drawn widget of `root` that shows `text`: a button or menu
// item with that label, or a label with that text; with `byName`, a widget
// whose accessible name it is instead.
GtkWidget* findShowing(GtkWidget* root, const std::string& text, bool byName) {
  if (gtk_widget_is_drawable(root)) {
    if (byName) {
      AtkObject* accessible = gtk_widget_get_accessible(root);
      const char* name = accessible ? atk_object_get_name(accessible) : nullptr;
      if (name && text == name && !GTK_IS_LABEL(root)) return root;
    } else {
      const char* shown = nullptr;
      if (GTK_IS_BUTTON(root))
        shown = gtk_button_get_label(GTK_BUTTON(root));
      else if (GTK_IS_MENU_ITEM(root))
        shown = gtk_menu_item_get_label(GTK_MENU_ITEM(root));
      else if (GTK_IS_LABEL(root))
        shown = gtk_label_get_text(GTK_LABEL(root));
      if (shown && text == shown) return root;
      if (GTK_IS_MENU_ITEM(root) && menuItemShows(root, text)) return root;
    }
  }
  if (!GTK_IS_CONTAINER(root)) return nullptr;
  GtkWidget* found = nullptr;
  GList* children = gtk_container_get_children(GTK_CONTAINER(root));
  for (GList* item = children; item && !found; item = item->next)
    found = findShowing(GTK_WIDGET(item->data), text, byName);
  g_list_free(children);
  return found;
}

// Scrolls every scrolled window around `widget` so that it is in view, as
// a person would before clicking it; false when something had to move (the
// click then waits for the next turn, once it was drawn there).
bool scrolledIntoView(GtkWidget* widget) {
  bool inView = true;
  for (GtkWidget* parent = gtk_widget_get_parent(widget); parent;
       parent = gtk_widget_get_parent(parent)) {
    if (!GTK_IS_SCROLLED_WINDOW(parent)) continue;
    GtkWidget* content = gtk_bin_get_child(GTK_BIN(parent));
    if (content && GTK_IS_VIEWPORT(content)) content = gtk_bin_get_child(GTK_BIN(content));
    int x = 0;
    int y = 0;
    if (!content || !gtk_widget_translate_coordinates(widget, content, 0, 0, &x, &y)) continue;
    GtkAdjustment* adjustment = gtk_scrolled_window_get_vadjustment(GTK_SCROLLED_WINDOW(parent));
    const double top = gtk_adjustment_get_value(adjustment);
    const double page = gtk_adjustment_get_page_size(adjustment);
    const int height = gtk_widget_get_allocated_height(widget);
    if (y >= top && y + height <= top + page) continue;
    gtk_adjustment_set_value(adjustment, y + height / 2.0 - page / 2.0);
    inView = false;
  }
  return inView;
}

// Whether all of `widget` is on screen as its window stands: inside the
// visible page of every scrolled window around it (nothing scrolled) and
// inside its top-level window.
bool wholeInView(GtkWidget* widget) {
  if (!gtk_widget_is_drawable(widget)) return false;
  const int width = gtk_widget_get_allocated_width(widget);
  const int height = gtk_widget_get_allocated_height(widget);
  for (GtkWidget* parent = gtk_widget_get_parent(widget); parent;
       parent = gtk_widget_get_parent(parent)) {
    if (!GTK_IS_SCROLLED_WINDOW(parent)) continue;
    int x = 0;
    int y = 0;
    if (!gtk_widget_translate_coordinates(widget, parent, 0, 0, &x, &y)) return false;
    if (x < 0 || y < 0 || x + width > gtk_widget_get_allocated_width(parent) ||
        y + height > gtk_widget_get_allocated_height(parent))
      return false;
  }
  GtkWidget* toplevel = gtk_widget_get_toplevel(widget);
  int x = 0;
  int y = 0;
  if (!gtk_widget_translate_coordinates(widget, toplevel, 0, 0, &x, &y)) return false;
  return x >= 0 && y >= 0 && x + width <= gtk_widget_get_allocated_width(toplevel) &&
         y + height <= gtk_widget_get_allocated_height(toplevel);
}

// A pointer click through the X server at (x, y) of `web`; false when
// the point cannot be put on the screen.
// A coordinate a page reported: a finite number, else -1, which no click
// accepts. Page replies are outside data and are not trusted to be numbers.
double coordinate(const nlohmann::json& point, std::string_view key) {
  const nlohmann::json* value = member(point, key);
  if (value == nullptr || !value->is_number()) return -1.0;
  const double number = value->get<double>();
  return std::isfinite(number) ? number : -1.0;
}

bool clickInWidget(GtkWidget* web, double x, double y) {
  if (!web || x < 0 || y < 0) return false;
  GtkWidget* toplevel = gtk_widget_get_toplevel(web);
  int tx = 0;
  int ty = 0;
  int ox = 0;
  int oy = 0;
  if (!gtk_widget_get_window(toplevel) ||
      !gtk_widget_translate_coordinates(web, toplevel, static_cast<int>(x), static_cast<int>(y),
                                        &tx, &ty)) {
    return false;
  }
  gdk_window_get_origin(gtk_widget_get_window(toplevel), &ox, &oy);
  clickScreenForTesting(ox + tx, oy + ty);
  return true;
}

// The shown ordinary windows of the application other than `main`: its
// sheets, panels and dialogs, never its pop-ups.
std::vector<GtkWindow*> otherWindows(GtkWindow* main) {
  std::vector<GtkWindow*> windows;
  GList* toplevels = gtk_window_list_toplevels();
  for (GList* item = toplevels; item; item = item->next) {
    GtkWindow* window = GTK_WINDOW(item->data);
    if (window != main && gtk_widget_get_mapped(GTK_WIDGET(window)) &&
        gtk_window_get_window_type(window) == GTK_WINDOW_TOPLEVEL)
      windows.push_back(window);
  }
  g_list_free(toplevels);
  return windows;
}

// The first shown widget inside `root` that `accept` takes, depth first.
template <typename Accept>
GtkWidget* findWidget(GtkWidget* root, const Accept& accept) {
  if (gtk_widget_is_drawable(root) && accept(root)) return root;
  if (!GTK_IS_CONTAINER(root)) return nullptr;
  GtkWidget* found = nullptr;
  GList* children = gtk_container_get_children(GTK_CONTAINER(root));
  for (GList* item = children; item && !found; item = item->next)
    found = findWidget(GTK_WIDGET(item->data), accept);
  g_list_free(children);
  return found;
}

bool namedAs(GtkWidget* widget, const std::string& identifier) {
  if (identifier == gtk_widget_get_name(widget)) return true;
  if (GTK_IS_ENTRY(widget)) {
    const char* placeholder = gtk_entry_get_placeholder_text(GTK_ENTRY(widget));
    if (placeholder && identifier == placeholder) return true;
  }
  AtkObject* accessible = gtk_widget_get_accessible(widget);
  const char* name = accessible ? atk_object_get_name(accessible) : nullptr;
  return name && identifier == name;
}

// The keys that type `text` in GTK's accelerator notation, one per
// character; none when a character has no key of the keyboard map's
// first two levels.
std::optional<std::vector<std::string>> keysFor(const std::string& text) {
  if (!g_utf8_validate(text.c_str(), static_cast<gssize>(text.size()), nullptr)) return {};
  // The characters a US keyboard types with Shift.
  static const std::string shifted = "~!@#$%^&*()_+{}|:\"<>?";
  std::vector<std::string> keys;
  for (const char* at = text.c_str(); *at; at = g_utf8_next_char(at)) {
    const gunichar character = g_utf8_get_char(at);
    if (character >= 0x80) return std::nullopt;
    const char c = static_cast<char>(character);
    const bool upper = c >= 'A' && c <= 'Z';
    const char* name = gdk_keyval_name(gdk_unicode_to_keyval(upper ? c - 'A' + 'a' : c));
    if (!name) return std::nullopt;
    const bool shift = upper || shifted.find(c) != std::string::npos;
    keys.push_back(std::string(shift ? "<Shift>" : "") + name);
  }
  return keys;
}

}  // namespace

struct AppTestingControl::State {
  explicit State(LinuxAppServices& s) : services(s), tasks(s.executor()) {}

  LinuxAppServices& services;
  AppDelegate* delegate = nullptr;
  GDBusConnection* connection = nullptr;
  guint registration = 0;
  std::optional<Nanoseconds> revealedAt;
  // The shell's revision and state when it was first revealed: what the
  // window showed then, for a baseline to draw the same.
  std::int64_t revealedRevision = 0;
  nlohmann::json revealedState;
  nlohmann::json dispatches = nlohmann::json::array();
  nlohmann::json notBuilt = nlohmann::json::array();
  // The delayed input and checks; an answer still waiting when the control
  // goes is never sent (the process is ending).
  TaskScope tasks;
  // How far the summary notifications' clock runs ahead of the continuous
  // clock; it only grows, so their clock never goes back.
  std::shared_ptr<std::uint64_t> summaryClockAhead = std::make_shared<std::uint64_t>(0);
  WeakPtrFactory<State> weak{this};

  std::string report() const {
    nlohmann::json report = nlohmann::json::object();
    report["pid"] = static_cast<std::int64_t>(getpid());
    report["revealedAtUptimeNs"] = revealedAt ? nlohmann::json(revealedAt->count()) : nullptr;
    report["revealedShellRevision"] = revealedRevision;
    report["revealedShellState"] = revealedState;
    report["dispatches"] = dispatches;
    report["notBuilt"] = notBuilt;
    report["audioStarted"] = services.audio().started();
    report["alertsUp"] = services.alerts().presentingDepth();
    if (delegate) {
      // The shell's state is copied as it is: the probe's text of it would
      // be written and read again at every poll of a test.
      const WindowState& windows = delegate->windows();
      // A termination signal was taken: its grace runs.
      report["quitEnding"] = delegate->termination().ending();
      report["revealed"] = windows.revealed;
      report["shellRevision"] = windows.shell ? windows.shell->revision() : 0;
      report["projected"] = windows.shell && windows.shell->projected()
                                ? *windows.shell->projected()
                                : nlohmann::json(nullptr);
      report["auxiliaryHeading"] =
          windows.auxiliaryHeading ? nlohmann::json(*windows.auxiliaryHeading) : nullptr;
      report["windowVisible"] = windows.window != nullptr && windows.window->presence().visible;
      // The page's title-bar controls as the window's band knows them.
      report["titlebarControls"] = nullptr;
      if (windows.shell && windows.shell->overlayView()->titlebarControls()) {
        report["titlebarControls"] = nlohmann::json::array();
        for (const UIRect& r : *windows.shell->overlayView()->titlebarControls())
          report["titlebarControls"].push_back({r.x, r.y, r.width, r.height});
      }
      // Where the shell page's top left corner is on the screen, for a test
      // that moves the pointer itself.
      report["shellOrigin"] = nullptr;
      if (GtkWidget* shell = shellWidget(); shell && gtk_widget_get_window(shell)) {
        GtkWidget* top = gtk_widget_get_toplevel(shell);
        int x = 0;
        int y = 0;
        int ox = 0;
        int oy = 0;
        if (gtk_widget_get_window(top) &&
            gtk_widget_translate_coordinates(shell, top, 0, 0, &x, &y)) {
          gdk_window_get_origin(gtk_widget_get_window(top), &ox, &oy);
          report["shellOrigin"] = {ox + x, oy + y};
        }
      }
      report["guideShown"] = delegate->owners().account->accountState().meetingGuideShown;
      report["onboardingShown"] = delegate->owners().account->accountState().onboardingAudioShown;
      report["metadataSheet"] = delegate->owners().activity->metadataSheet().has_value();
      {
        const auto* activity =
            dynamic_cast<const MeetingActivityOwner*>(delegate->owners().activity.get());
        const MeetingActivityInvitationObserver* observer =
            activity ? activity->observerForTesting() : nullptr;
        report["meetingObserving"] = observer != nullptr && observer->observing();
        const MetadataSheet* sheet = activity ? activity->sheetForTesting() : nullptr;
        report["metadataSheetRevealed"] = sheet != nullptr && sheet->revealed();
      }
      const std::optional<OpenNote>& open = delegate->owners().notes->openedNote();
      report["noteMeetingID"] = open ? nlohmann::json(open->id()) : nlohmann::json(nullptr);
      const NoteEditorHost* editor = delegate->windows().editor.get();
      report["noteEditorBound"] = editor != nullptr && editor->binding().has_value();
      report["noteEditorStage"] =
          editor ? nlohmann::json(std::string(editor->initializationStage())) : nullptr;
      report["noteEditorDraft"] = editor != nullptr && editor->hasEditorDraft();
      if (const auto* host = dynamic_cast<const EditorHost*>(editor)) {
        report["noteEditorFocused"] = host->webViewFocused();
        report["noteEditorKeyWindow"] = host->keyWindow();
      }
    }
    report["audioPanel"] = nullptr;
    if (const AudioPanelHost* panel = audioPanel()) {
      const std::shared_ptr<const nlohmann::json>& projected = panel->projected();
      const nlohmann::json* capture = projected && projected->contains("captureState")
                                          ? &(*projected)["captureState"]
                                          : nullptr;
      // In the overlay: a layer's allocation starts at 0, 0 of its own window.
      GtkWidget* widget = audioPanelWidget();
      GtkWidget* parent = widget ? gtk_widget_get_parent(widget) : nullptr;
      GtkAllocation allocation{};
      if (widget && parent) {
        gtk_widget_get_allocation(widget, &allocation);
        gtk_widget_translate_coordinates(widget, parent, 0, 0, &allocation.x, &allocation.y);
      }
      report["audioPanel"] = {
          {"mode", std::string(rawValue(panel->presentationMode()))},
          {"presented", panel->isPresented()},
          {"captureState", capture ? *capture : nlohmann::json(nullptr)},
          {"status", projected ? projected->value("status", nlohmann::json(nullptr))
                               : nlohmann::json(nullptr)},
          {"templateEditor", projected ? projected->value("templateEditor", nlohmann::json(nullptr))
                                       : nlohmann::json(nullptr)},
          {"frame", {allocation.x, allocation.y, allocation.width, allocation.height}}};
    }
    report["folderPopup"] = nullptr;
    if (const FolderNavigationPopupHost* popup = folderPopup())
      report["folderPopup"] = {
          {"presented", popup->shellForTesting().isPresented()},
          {"focused", popup->shellForTesting().navigationPopupFocused()},
          // What the other features hear when they ask whether it is up.
          {"reportedShown", delegate->owners().folders->folderNavigationPopupShown()}};
    report["chatPane"] = nullptr;
    if (const ChatPaneHost* chat = chatPane()) {
      // The page's view in the main window's coordinates.
      GtkWidget* widget = chatPaneWidget();
      GtkWidget* top = widget ? gtk_widget_get_toplevel(widget) : nullptr;
      GtkAllocation allocation{};
      if (widget && top) {
        gtk_widget_get_allocation(widget, &allocation);
        gtk_widget_translate_coordinates(widget, top, 0, 0, &allocation.x, &allocation.y);
      }
      report["chatPane"] = {
          {"presented", chat->isPresented()},
          {"stopped", chat->stopped()},
          {"settled", chat->settledForTesting()},
          {"frame", {allocation.x, allocation.y, allocation.width, allocation.height}},
          // The card itself, which the view may stand taller than.
          {"card",
           {chat->cardFrameForTesting().x, chat->cardFrameForTesting().y,
            chat->cardFrameForTesting().width, chat->cardFrameForTesting().height}}};
    }
    report["recipeEditor"] = nullptr;
    if (const RecipeEditorHost* host = recipeEditor())
      report["recipeEditor"] = {{"revealed", host->revealed()}, {"closed", host->closed()}};
    report["sheetTitle"] = nullptr;
    report["saveDialog"] = nullptr;
    for (GtkWindow* window : otherWindows(services.windowKit().gtkWindow())) {
      const char* title = gtk_window_get_title(window);
      report["sheetTitle"] = title ? title : "";
      // A file dialog: the folder it shows and the name it proposes.
      if (GTK_IS_FILE_CHOOSER(window)) {
        GtkFileChooser* chooser = GTK_FILE_CHOOSER(window);
        const GCharPtr folder = GCharPtr::adopt(gtk_file_chooser_get_current_folder(chooser));
        const GCharPtr name = GCharPtr::adopt(gtk_file_chooser_get_current_name(chooser));
        report["saveDialog"] = {{"folder", folder ? folder.get() : ""},
                                {"name", name ? name.get() : ""}};
      }
      break;
    }
    return report.dump();
  }

  // Clicks the centre of the first element matching `selector` in `web`'s
  // page; `widgetNow` finds the page's widget again when the page answers,
  // since the pane may have closed meanwhile.
  void clickInPage(GDBusMethodInvocation* invocation, WebView& web, const std::string& selector,
                   GtkWidget* (State::*widgetNow)() const) {
    WeakPtr<State> self = weak.weakPtr();
    web.callPageFunction(PageFunctionCall{kElementCentre, {{"selector", selector}}},
                         [self, invocation, widgetNow](PageCallResult result) {
                           State* state = self.get();
                           GtkWidget* widget = state ? (state->*widgetNow)() : nullptr;
                           answerBoolean(invocation,
                                         widget && result.succeeded && result.value.is_object() &&
                                             clickInWidget(widget, coordinate(result.value, "x"),
                                                           coordinate(result.value, "y")));
                         });
  }

  GtkWidget* shellWidget() const { return services.windowKit().shellWidget(); }

  void click(GDBusMethodInvocation* invocation, const std::string& selector) {
    ShellHost* shell = delegate ? delegate->shellForTesting() : nullptr;
    if (!shell || !services.windowKit().shellWidget()) {
      answerBoolean(invocation, false);
      return;
    }
    clickInPage(invocation, shell->web(), selector, &State::shellWidget);
  }

  // What kShellWaitFor found in the shell page, as JSON; "null" without a
  // shell page.
  void shellWaitFor(GDBusMethodInvocation* invocation, const std::string& selector) {
    ShellHost* shell = delegate ? delegate->shellForTesting() : nullptr;
    if (!shell) {
      g_dbus_method_invocation_return_value(invocation, g_variant_new("(s)", "null"));
      return;
    }
    shell->web().callPageFunction(
        PageFunctionCall{kShellWaitFor, {{"selector", selector}}},
        [invocation](PageCallResult result) {
          const std::string text = result.succeeded ? result.value.dump() : "null";
          g_dbus_method_invocation_return_value(invocation, g_variant_new("(s)", text.c_str()));
        });
  }

  // The texts of the shell page's elements matching `selector`, in order,
  // as a JSON list; "null" without a shell page.
  void shellTexts(GDBusMethodInvocation* invocation, const std::string& selector) {
    ShellHost* shell = delegate ? delegate->shellForTesting() : nullptr;
    if (!shell) {
      g_dbus_method_invocation_return_value(invocation, g_variant_new("(s)", "null"));
      return;
    }
    shell->web().callPageFunction(
        PageFunctionCall{
            "return Array.from(document.querySelectorAll(selector)).map(n=>n.textContent);",
            {{"selector", selector}}},
        [invocation](PageCallResult result) {
          const std::string text = result.succeeded ? result.value.dump() : "null";
          g_dbus_method_invocation_return_value(invocation, g_variant_new("(s)", text.c_str()));
        });
  }

  // What kShellFocus found in the shell page, as JSON; "null" without one.
  void shellFocus(GDBusMethodInvocation* invocation) {
    ShellHost* shell = delegate ? delegate->shellForTesting() : nullptr;
    if (!shell) {
      g_dbus_method_invocation_return_value(invocation, g_variant_new("(s)", "null"));
      return;
    }
    shell->web().callPageFunction(
        PageFunctionCall{kShellFocus, nlohmann::json::object()},
        [invocation](PageCallResult result) {
          const std::string text = result.succeeded ? result.value.dump() : "null";
          g_dbus_method_invocation_return_value(invocation, g_variant_new("(s)", text.c_str()));
        });
  }

  // The open recording panel, and its web view's widget.
  const AudioPanelHost* audioPanel() const {
    auto* owner =
        delegate ? dynamic_cast<RecordingOwner*>(delegate->owners().recording.get()) : nullptr;
    return owner ? owner->currentPanel() : nullptr;
  }
  GtkWidget* audioPanelWidget() const {
    const AudioPanelHost* panel = audioPanel();
    auto* view = panel ? dynamic_cast<WebKitGtkWebView*>(&panel->web()) : nullptr;
    return view ? view->widget() : nullptr;
  }

  void panelClick(GDBusMethodInvocation* invocation, const std::string& selector) {
    const AudioPanelHost* panel = audioPanel();
    if (!panel || !audioPanelWidget()) {
      answerBoolean(invocation, false);
      return;
    }
    clickInPage(invocation, panel->web(), selector, &State::audioPanelWidget);
  }

  // Whether the shell's or the note editor's page ("shell", "editor") has
  // its document root inert, as the page itself reads it (null without
  // that page).
  void pageInert(GDBusMethodInvocation* invocation, const std::string& page) {
    WebView* web = nullptr;
    if (page == "shell" && delegate && delegate->shellForTesting())
      web = &delegate->shellForTesting()->web();
    if (auto* editor = page == "editor" && delegate
                           ? dynamic_cast<EditorHost*>(delegate->windows().editor.get())
                           : nullptr)
      web = editor->web();
    if (!web) {
      g_dbus_method_invocation_return_value(invocation, g_variant_new("(s)", "null"));
      return;
    }
    web->callPageFunction(
        PageFunctionCall{"const r=document.documentElement;return r?r.inert===true:null;",
                         nlohmann::json::object()},
        [invocation](PageCallResult result) {
          const std::string text = result.succeeded ? result.value.dump() : "null";
          g_dbus_method_invocation_return_value(invocation, g_variant_new("(s)", text.c_str()));
        });
  }

  // The text of the panel page's first element matching `selector`, as
  // JSON; "null" without one.
  void panelText(GDBusMethodInvocation* invocation, const std::string& selector) {
    const AudioPanelHost* panel = audioPanel();
    if (!panel) {
      g_dbus_method_invocation_return_value(invocation, g_variant_new("(s)", "null"));
      return;
    }
    panel->web().callPageFunction(
        PageFunctionCall{"const n=document.querySelector(selector);return n?n.textContent:null;",
                         {{"selector", selector}}},
        [invocation](PageCallResult result) {
          const std::string text = result.succeeded ? result.value.dump() : "null";
          g_dbus_method_invocation_return_value(invocation, g_variant_new("(s)", text.c_str()));
        });
  }

  // Whether the recording panel page's first element matching `selector`
  // is there to be clicked whole: the points just inside the middle of each
  // edge (a rounded corner takes no click) and its centre each hit it (not a row drawn over it, nor
  // the edge of the box that scrolls it), as JSON; "null" without one.
  void panelHit(GDBusMethodInvocation* invocation, const std::string& selector) {
    const AudioPanelHost* panel = audioPanel();
    if (!panel) {
      g_dbus_method_invocation_return_value(invocation, g_variant_new("(s)", "null"));
      return;
    }
    panel->web().callPageFunction(
        PageFunctionCall{"const n=document.querySelector(selector);if(!n)return null;"
                         "const r=n.getBoundingClientRect();"
                         "const x=(r.left+r.right)/2,y=(r.top+r.bottom)/2;"
                         "const at=[[r.left+2,y],[r.right-2,y],[x,r.top+2],[x,r.bottom-2],[x,y]];"
                         "return at.every(([x,y])=>{const h=document.elementFromPoint(x,y);"
                         "return h!==null&&(h===n||n.contains(h));});",
                         {{"selector", selector}}},
        [invocation](PageCallResult result) {
          const std::string text = result.succeeded ? result.value.dump() : "null";
          g_dbus_method_invocation_return_value(invocation, g_variant_new("(s)", text.c_str()));
        });
  }

  // The shown chat pane (the chat owner's, else a recipe run's result), and its
  // web view's widget.
  const ChatPaneHost* chatPane() const {
    auto* owner = delegate ? dynamic_cast<ChatOwner*>(delegate->owners().chat.get()) : nullptr;
    if (owner) {
      if (auto* chat = dynamic_cast<const ChatPaneHost*>(owner->presenter().chatPanel().get()))
        return chat;
    }
    auto* recipes =
        delegate ? dynamic_cast<RecipeOwner*>(delegate->owners().recipes.get()) : nullptr;
    return recipes ? dynamic_cast<const ChatPaneHost*>(recipes->resultPaneForTesting().host().get())
                   : nullptr;
  }
  // The recipe editor pane, and its web view's widget.
  const RecipeEditorHost* recipeEditor() const {
    auto* recipes =
        delegate ? dynamic_cast<RecipeOwner*>(delegate->owners().recipes.get()) : nullptr;
    return recipes ? recipes->editingForTesting().hostForTesting() : nullptr;
  }
  GtkWidget* recipeEditorWidget() const {
    const RecipeEditorHost* host = recipeEditor();
    auto* view = host ? dynamic_cast<WebKitGtkWebView*>(&host->web()) : nullptr;
    return view ? view->widget() : nullptr;
  }

  void recipeEditorClick(GDBusMethodInvocation* invocation, const std::string& selector) {
    const RecipeEditorHost* host = recipeEditor();
    if (!host || !host->revealed() || !recipeEditorWidget()) {
      answerBoolean(invocation, false);
      return;
    }
    clickInPage(invocation, host->web(), selector, &State::recipeEditorWidget);
  }

  // The value of a field, else the text, of the recipe editor page's first
  // element matching `selector`, as JSON; "null" without one.
  void recipeEditorText(GDBusMethodInvocation* invocation, const std::string& selector) {
    const RecipeEditorHost* host = recipeEditor();
    if (!host) {
      g_dbus_method_invocation_return_value(invocation, g_variant_new("(s)", "null"));
      return;
    }
    host->web().callPageFunction(
        PageFunctionCall{
            "const n=document.querySelector(selector);"
            "return n?(('value' in n)&&n.tagName!=='BUTTON'?n.value:n.textContent):null;",
            {{"selector", selector}}},
        [invocation](PageCallResult result) {
          const std::string text = result.succeeded ? result.value.dump() : "null";
          g_dbus_method_invocation_return_value(invocation, g_variant_new("(s)", text.c_str()));
        });
  }

  // The open metadata sheet's page host, while the sheet is shown.
  MetadataHost* metadataHost() const {
    const auto* activity =
        delegate ? dynamic_cast<const MeetingActivityOwner*>(delegate->owners().activity.get())
                 : nullptr;
    MetadataSheet* sheet = activity ? activity->sheetForTesting() : nullptr;
    return sheet && sheet->live() && sheet->revealed() ? sheet->hostForTesting() : nullptr;
  }

  GtkWidget* metadataWidget() const {
    MetadataHost* host = metadataHost();
    auto* view = host ? dynamic_cast<WebKitGtkWebView*>(&host->web()) : nullptr;
    return view ? view->widget() : nullptr;
  }

  void metadataClick(GDBusMethodInvocation* invocation, const std::string& selector) {
    MetadataHost* host = metadataHost();
    if (!metadataWidget()) {
      answerBoolean(invocation, false);
      return;
    }
    clickInPage(invocation, host->web(), selector, &State::metadataWidget);
  }

  // The value of a field, else the text, of the metadata page's first
  // element matching `selector`, as JSON; "null" without one or without a
  // shown sheet.
  void metadataText(GDBusMethodInvocation* invocation, const std::string& selector) {
    MetadataHost* host = metadataHost();
    if (!host) {
      g_dbus_method_invocation_return_value(invocation, g_variant_new("(s)", "null"));
      return;
    }
    host->web().callPageFunction(
        PageFunctionCall{
            "const n=document.querySelector(selector);"
            "return n?(('value' in n)&&n.tagName!=='BUTTON'?n.value:n.textContent):null;",
            {{"selector", selector}}},
        [invocation](PageCallResult result) {
          const std::string text = result.succeeded ? result.value.dump() : "null";
          g_dbus_method_invocation_return_value(invocation, g_variant_new("(s)", text.c_str()));
        });
  }

  // How the metadata page fits its view, as JSON ("null" without a shown
  // sheet): the view's size, how far the page and its attendee list scroll,
  // and every shown control's box and whether its text is cut off.
  void metadataLayout(GDBusMethodInvocation* invocation) {
    MetadataHost* host = metadataHost();
    if (!host) {
      g_dbus_method_invocation_return_value(invocation, g_variant_new("(s)", "null"));
      return;
    }
    host->web().callPageFunction(
        PageFunctionCall{
            "const controls=[];"
            "for(const n of document.querySelectorAll('button,input')){"
            "if(n.offsetParent===null)continue;const r=n.getBoundingClientRect();"
            "controls.push({text:n.tagName==='INPUT'?(n.value||n.placeholder):n.textContent,"
            "x:r.x,y:r.y,width:r.width,height:r.height,cut:n.scrollWidth>n.clientWidth+1});}"
            "const a=document.querySelector('.attendees');"
            "return {width:innerWidth,height:innerHeight,controls,"
            "listScroll:a.scrollHeight-a.clientHeight,"
            "pageScroll:document.documentElement.scrollHeight-innerHeight};",
            nlohmann::json::object()},
        [invocation](PageCallResult result) {
          const std::string text = result.succeeded ? result.value.dump() : "null";
          g_dbus_method_invocation_return_value(invocation, g_variant_new("(s)", text.c_str()));
        });
  }

  GtkWidget* chatPaneWidget() const {
    const ChatPaneHost* chat = chatPane();
    auto* view = chat ? dynamic_cast<WebKitGtkWebView*>(&chat->web()) : nullptr;
    return view ? view->widget() : nullptr;
  }

  // A click in the chat page waits for the card to stand still: the page's
  // view moves with the card while it grows, shrinks or morphs, so a point
  // read from the page during a move lies elsewhere on the screen by the
  // time the click arrives. False when the card moved again meanwhile.
  void chatClick(GDBusMethodInvocation* invocation, const std::string& selector) {
    tasks.spawn(chatClickOnceSettled(weak.weakPtr(), invocation, selector));
  }

  static Task<void> chatClickOnceSettled(WeakPtr<State> weak, GDBusMethodInvocation* invocation,
                                         std::string selector) {
    for (int checks = 0; checks < 100; ++checks) {
      State* state = weak.get();
      const ChatPaneHost* chat = state ? state->chatPane() : nullptr;
      if (!chat || !state->chatPaneWidget()) break;
      if (chat->settledForTesting()) {
        chat->web().callPageFunction(
            PageFunctionCall{kElementCentre, {{"selector", selector}}},
            [weak, invocation](PageCallResult result) {
              State* self = weak.get();
              const ChatPaneHost* now = self ? self->chatPane() : nullptr;
              GtkWidget* widget = now ? self->chatPaneWidget() : nullptr;
              answerBoolean(invocation, widget && now->settledForTesting() && result.succeeded &&
                                            result.value.is_object() &&
                                            clickInWidget(widget, coordinate(result.value, "x"),
                                                          coordinate(result.value, "y")));
            });
        co_return;
      }
      co_await sleepFor(ClockKind::uptime, 50ms);
    }
    answerBoolean(invocation, false);
  }

  // The box of the first element matching `selector` in `web`'s page, in the
  // window's coordinates, as JSON; "null" without one.
  void boxInPage(GDBusMethodInvocation* invocation, WebView& web, const std::string& selector,
                 GtkWidget* (State::*widgetNow)() const) {
    WeakPtr<State> self = weak.weakPtr();
    web.callPageFunction(PageFunctionCall{kElementBox, {{"selector", selector}}},
                         [self, invocation, widgetNow](PageCallResult result) {
                           State* state = self.get();
                           GtkWidget* widget = state ? (state->*widgetNow)() : nullptr;
                           nlohmann::json box = nullptr;
                           int x = 0;
                           int y = 0;
                           if (widget && result.succeeded && result.value.is_object() &&
                               gtk_widget_translate_coordinates(
                                   widget, gtk_widget_get_toplevel(widget), 0, 0, &x, &y))
                             box = {{"x", coordinate(result.value, "x") + x},
                                    {"y", coordinate(result.value, "y") + y},
                                    {"width", coordinate(result.value, "width")},
                                    {"height", coordinate(result.value, "height")}};
                           g_dbus_method_invocation_return_value(
                               invocation, g_variant_new("(s)", box.dump().c_str()));
                         });
  }

  void chatBox(GDBusMethodInvocation* invocation, const std::string& selector) {
    const ChatPaneHost* chat = chatPane();
    if (!chat || !chatPaneWidget()) {
      g_dbus_method_invocation_return_value(invocation, g_variant_new("(s)", "null"));
      return;
    }
    boxInPage(invocation, chat->web(), selector, &State::chatPaneWidget);
  }

  // What kPageControls found in the shell's ("shell"), the recording
  // panel's ("panel") or the shown chat's ("chat") page, as JSON; "null"
  // without that page.
  void pageControls(GDBusMethodInvocation* invocation, const std::string& page) {
    WebView* web = nullptr;
    if (page == "shell" && delegate && delegate->shellForTesting())
      web = &delegate->shellForTesting()->web();
    if (page == "panel" && audioPanel()) web = &audioPanel()->web();
    if (page == "chat" && chatPane()) web = &chatPane()->web();
    if (!web) {
      g_dbus_method_invocation_return_value(invocation, g_variant_new("(s)", "null"));
      return;
    }
    web->callPageFunction(
        PageFunctionCall{kPageControls, nlohmann::json::object()},
        [invocation](PageCallResult result) {
          const std::string text = result.succeeded ? result.value.dump() : "null";
          g_dbus_method_invocation_return_value(invocation, g_variant_new("(s)", text.c_str()));
        });
  }

  void shellBox(GDBusMethodInvocation* invocation, const std::string& selector) {
    ShellHost* shell = delegate ? delegate->shellForTesting() : nullptr;
    if (!shell || !services.windowKit().shellWidget()) {
      g_dbus_method_invocation_return_value(invocation, g_variant_new("(s)", "null"));
      return;
    }
    boxInPage(invocation, shell->web(), selector, &State::shellWidget);
  }

  // The text of the chat page's first element matching `selector`, as JSON;
  // "null" without one.
  void chatText(GDBusMethodInvocation* invocation, const std::string& selector) {
    const ChatPaneHost* chat = chatPane();
    if (!chat) {
      g_dbus_method_invocation_return_value(invocation, g_variant_new("(s)", "null"));
      return;
    }
    chat->web().callPageFunction(
        PageFunctionCall{"const n=document.querySelector(selector);"
                         "return n?(n.value!==undefined&&n.tagName==='TEXTAREA'?n.value:"
                         "n.textContent):null;",
                         {{"selector", selector}}},
        [invocation](PageCallResult result) {
          const std::string text = result.succeeded ? result.value.dump() : "null";
          g_dbus_method_invocation_return_value(invocation, g_variant_new("(s)", text.c_str()));
        });
  }

  // What the shell page's first element matching `selector` shows, as
  // JSON: a form control's value (a select's chosen option's text), else
  // its text; "null" without one.
  void shellText(GDBusMethodInvocation* invocation, const std::string& selector) {
    ShellHost* shell = delegate ? delegate->shellForTesting() : nullptr;
    if (!shell) {
      g_dbus_method_invocation_return_value(invocation, g_variant_new("(s)", "null"));
      return;
    }
    shell->web().callPageFunction(
        PageFunctionCall{
            "const n=document.querySelector(selector);if(!n)return null;"
            "if(n.tagName==='SELECT')return n.selectedOptions.length?"
            "n.selectedOptions[0].textContent:null;"
            "return n.tagName==='TEXTAREA'||n.tagName==='INPUT'?n.value:n.textContent;",
            {{"selector", selector}}},
        [invocation](PageCallResult result) {
          const std::string text = result.succeeded ? result.value.dump() : "null";
          g_dbus_method_invocation_return_value(invocation, g_variant_new("(s)", text.c_str()));
        });
  }

  // Where the chat's conversation is scrolled, as JSON ("null" without
  // one): its scroll offsets, how many messages it holds, and whether its
  // last message shows, with that message's text and state line.
  void chatConversation(GDBusMethodInvocation* invocation) {
    const ChatPaneHost* chat = chatPane();
    if (!chat) {
      g_dbus_method_invocation_return_value(invocation, g_variant_new("(s)", "null"));
      return;
    }
    chat->web().callPageFunction(
        PageFunctionCall{
            "const list=document.querySelector('.chat-messages');if(!list)return null;"
            "const items=[...list.querySelectorAll('.chat-message')];const "
            "l=list.getBoundingClientRect();"
            "const last=items[items.length-1];const r=last?last.getBoundingClientRect():null;"
            "return {scrollTop:list.scrollTop,scrollHeight:list.scrollHeight,"
            "clientHeight:list.clientHeight,count:items.length,"
            "lastShown:!!r&&r.bottom>l.top+1&&r.top<l.bottom-1&&r.bottom<=l.bottom+1,"
            "lastText:last?last.querySelector('.chat-body').textContent:null,"
            "lastLine:last?(last.querySelector('.chat-state-line')?.textContent??null):null};",
            nlohmann::json::object()},
        [invocation](PageCallResult result) {
          const std::string text = result.succeeded ? result.value.dump() : "null";
          g_dbus_method_invocation_return_value(invocation, g_variant_new("(s)", text.c_str()));
        });
  }

  // One step of the wheel ("up" or "down") over the middle of the chat's
  // conversation, through the X server.
  void chatWheel(GDBusMethodInvocation* invocation, const std::string& direction) {
    const ChatPaneHost* chat = chatPane();
    if (!chat || !chatPaneWidget() || (direction != "up" && direction != "down")) {
      answerBoolean(invocation, false);
      return;
    }
    WeakPtr<State> self = weak.weakPtr();
    chat->web().callPageFunction(
        PageFunctionCall{kElementBox, {{"selector", ".chat-messages"}}},
        [self, invocation, up = direction == "up"](PageCallResult result) {
          State* state = self.get();
          GtkWidget* widget = state ? state->chatPaneWidget() : nullptr;
          if (!widget || !result.succeeded || !result.value.is_object()) {
            answerBoolean(invocation, false);
            return;
          }
          const double x = coordinate(result.value, "x") + coordinate(result.value, "width") / 2;
          const double y = coordinate(result.value, "y") + coordinate(result.value, "height") / 2;
          GtkWidget* toplevel = gtk_widget_get_toplevel(widget);
          int tx = 0, ty = 0, ox = 0, oy = 0;
          if (x < 0 || y < 0 || !gtk_widget_get_window(toplevel) ||
              !gtk_widget_translate_coordinates(widget, toplevel, static_cast<int>(x),
                                                static_cast<int>(y), &tx, &ty)) {
            answerBoolean(invocation, false);
            return;
          }
          gdk_window_get_origin(gtk_widget_get_window(toplevel), &ox, &oy);
          if (up)
            scrollScreenUpForTesting(ox + tx, oy + ty);
          else
            scrollScreenForTesting(ox + tx, oy + ty);
          answerBoolean(invocation, true);
        });
  }

  // Ends the chat pane's web process, as a crash of it would.
  bool chatTerminate() {
    GtkWidget* widget = chatPaneWidget();
    if (!widget || !WEBKIT_IS_WEB_VIEW(widget)) return false;
    webkit_web_view_terminate_web_process(WEBKIT_WEB_VIEW(widget));
    return true;
  }

  // A conversion in the chat page's focused field through the test input
  // method: `preedit` shown, then `commit` committed.
  void chatCompose(GDBusMethodInvocation* invocation, const std::string& preedit,
                   const std::string& commit) {
    GtkWidget* widget = chatPaneWidget();
    if (!widget || !WEBKIT_IS_WEB_VIEW(widget)) {
      answerBoolean(invocation, false);
      return;
    }
    compose(invocation, WEBKIT_WEB_VIEW(widget), preedit, commit);
  }

  // The open summary menu's page, and its web view's widget.
  const FolderNavigationPopupHost* folderPopup() const {
    auto* owner = delegate ? dynamic_cast<FolderOwner*>(delegate->owners().folders.get()) : nullptr;
    // The composition makes every popup as a shell popup host.
    const auto* popup = owner ? dynamic_cast<const FolderNavigationPopupHost*>(
                                    owner->navigationForTesting().popupForTesting())
                              : nullptr;
    return popup && !popup->closed() ? popup : nullptr;
  }
  const SummaryMenuHost* summaryMenu() const {
    auto* owner = delegate ? dynamic_cast<SummaryVariantsOwner*>(delegate->owners().summaries.get())
                           : nullptr;
    SummaryMenuHost* menu = owner ? owner->menuForTesting() : nullptr;
    return menu && !menu->closed() ? menu : nullptr;
  }
  GtkWidget* summaryMenuWidget() const {
    const SummaryMenuHost* menu = summaryMenu();
    auto* view = menu ? dynamic_cast<WebKitGtkWebView*>(&menu->shellForTesting().web()) : nullptr;
    return view ? view->widget() : nullptr;
  }

  void menuClick(GDBusMethodInvocation* invocation, const std::string& selector) {
    const SummaryMenuHost* menu = summaryMenu();
    if (!menu || !summaryMenuWidget() || !menu->shellForTesting().isPresented()) {
      answerBoolean(invocation, false);
      return;
    }
    clickInPage(invocation, menu->shellForTesting().web(), selector, &State::summaryMenuWidget);
  }

  // The texts of the menu page's elements matching `selector`, as a JSON
  // array; "null" without an open menu.
  void menuText(GDBusMethodInvocation* invocation, const std::string& selector) {
    const SummaryMenuHost* menu = summaryMenu();
    if (!menu) {
      g_dbus_method_invocation_return_value(invocation, g_variant_new("(s)", "null"));
      return;
    }
    menu->shellForTesting().web().callPageFunction(
        PageFunctionCall{
            "return [...document.querySelectorAll(selector)].map((n) => n.textContent);",
            {{"selector", selector}}},
        [invocation](PageCallResult result) {
          const std::string text = result.succeeded ? result.value.dump() : "null";
          g_dbus_method_invocation_return_value(invocation, g_variant_new("(s)", text.c_str()));
        });
  }

  // The web view of the shown sheet, when one shows a page.
  WebKitWebView* sheetWebView() const {
    for (GtkWindow* window : otherWindows(services.windowKit().gtkWindow())) {
      if (GtkWidget* found = findWidget(
              GTK_WIDGET(window), [](GtkWidget* widget) { return WEBKIT_IS_WEB_VIEW(widget); }))
        return WEBKIT_WEB_VIEW(found);
    }
    return nullptr;
  }

  // Runs `body` (a function body of `arguments`) in the sheet page's own
  // world and hands `done` its JSON-encoded result; nothing without a sheet.
  struct SheetCall {
    WeakPtr<State> state;
    GDBusMethodInvocation* invocation;
    GObjectPtr<WebKitWebView> web;
    std::function<void(State&, GDBusMethodInvocation*, WebKitWebView*, const nlohmann::json&)> done;
  };

  void callSheet(
      GDBusMethodInvocation* invocation, const std::string& body, const nlohmann::json& arguments,
      std::function<void(State&, GDBusMethodInvocation*, WebKitWebView*, const nlohmann::json&)>
          done) {
    callPage(sheetWebView(), invocation, body, arguments, std::move(done));
  }

  // The same on the page of `web` (in its main world, which shares the
  // document with the page's own script); false without a view.
  void callPage(
      WebKitWebView* web, GDBusMethodInvocation* invocation, const std::string& body,
      const nlohmann::json& arguments,
      std::function<void(State&, GDBusMethodInvocation*, WebKitWebView*, const nlohmann::json&)>
          done) {
    if (!web) {
      answerBoolean(invocation, false);
      return;
    }
    const std::string script =
        "JSON.stringify((function(args){" + body + "})(" + arguments.dump() + "))";
    auto* call = new SheetCall{weak.weakPtr(), invocation, GObjectPtr<WebKitWebView>::retain(web),
                               std::move(done)};
    webkit_web_view_evaluate_javascript(
        web, script.c_str(), -1, nullptr, nullptr, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
          std::unique_ptr<SheetCall> call(static_cast<SheetCall*>(data));
          GErrorPtr error;
          auto value = GObjectPtr<JSCValue>::adopt(webkit_web_view_evaluate_javascript_finish(
              WEBKIT_WEB_VIEW(source), result, error.out()));
          nlohmann::json answer;
          if (value && jsc_value_is_string(value.get())) {
            auto text = GCharPtr::adopt(jsc_value_to_string(value.get()));
            answer = nlohmann::json::parse(text ? text.get() : "", nullptr, false);
          }
          State* state = call->state.get();
          if (!state) {
            answerBoolean(call->invocation, false);
            return;
          }
          call->done(*state, call->invocation, call->web.get(), answer);
        },
        call);
  }

  void sheetClick(GDBusMethodInvocation* invocation, const std::string& selector) {
    callSheet(invocation, "const selector=args.selector;" + std::string(kElementCentreNow),
              {{"selector", selector}},
              [](State&, GDBusMethodInvocation* invocation, WebKitWebView* web,
                 const nlohmann::json& centre) {
                answerBoolean(invocation,
                              centre.is_object() && gtk_widget_get_mapped(GTK_WIDGET(web)) &&
                                  clickInWidget(GTK_WIDGET(web), coordinate(centre, "x"),
                                                coordinate(centre, "y")));
              });
  }

  void sheetReady(GDBusMethodInvocation* invocation) {
    WebKitWebView* web = sheetWebView();
    if (!web || webkit_web_view_is_loading(web)) {
      answerBoolean(invocation, false);
      return;
    }
    callSheet(invocation, "return document.readyState;", nlohmann::json::object(),
              [](State&, GDBusMethodInvocation* invocation, WebKitWebView*,
                 const nlohmann::json& readyState) {
                answerBoolean(invocation, readyState == "complete");
              });
  }

  void typeInto(GDBusMethodInvocation* invocation, const std::string& identifier,
                const std::string& text) {
    std::optional<std::vector<std::string>> keys = keysFor(text);
    GtkWidget* entry = nullptr;
    GList* toplevels = gtk_window_list_toplevels();
    for (GList* item = toplevels; item && !entry && keys; item = item->next) {
      if (gtk_widget_get_mapped(GTK_WIDGET(item->data)))
        entry = findWidget(GTK_WIDGET(item->data), [&identifier](GtkWidget* widget) {
          return GTK_IS_ENTRY(widget) && gtk_widget_is_sensitive(widget) &&
                 namedAs(widget, identifier);
        });
    }
    g_list_free(toplevels);
    if (!entry) {
      answerBoolean(invocation, false);
      return;
    }
    gtk_window_present(GTK_WINDOW(gtk_widget_get_toplevel(entry)));
    gtk_widget_grab_focus(entry);
    // Without a window manager the keyboard follows the pointer: the user's
    // click into the field puts both there; typing then goes to its end.
    if (!clickWidgetForTesting(entry)) {
      answerBoolean(invocation, false);
      return;
    }
    keys->insert(keys->begin(), "End");
    tasks.spawn(
        typeIntoEntry(invocation, std::move(*keys), text, GObjectPtr<GtkWidget>::retain(entry)));
  }

  // The focus moves on the next turns of the loop: types a little later,
  // then answers once the entry shows the text (or after about 2 s).
  static Task<void> typeIntoEntry(GDBusMethodInvocation* invocation, std::vector<std::string> keys,
                                  std::string text, GObjectPtr<GtkWidget> entry) {
    co_await sleepFor(ClockKind::uptime, 150ms);
    for (const std::string& key : keys) {
      if (!pressAcceleratorForTesting(key)) {
        answerBoolean(invocation, false);
        co_return;
      }
    }
    for (int checks = 0;; ++checks) {
      const std::string shown = gtk_entry_get_text(GTK_ENTRY(entry.get()));
      const bool typed = shown.size() >= text.size() &&
                         shown.compare(shown.size() - text.size(), text.size(), text) == 0;
      if (typed || checks >= 14) {
        answerBoolean(invocation, typed);
        co_return;
      }
      co_await sleepFor(ClockKind::uptime, 150ms);
    }
  }

  // The note editor's web view, once it has one.
  WebKitWebView* editorWebView() const {
    auto* editor = delegate ? dynamic_cast<EditorHost*>(delegate->windows().editor.get()) : nullptr;
    auto* view = editor ? dynamic_cast<WebKitGtkWebView*>(editor->web()) : nullptr;
    GtkWidget* widget = view ? view->widget() : nullptr;
    return widget && WEBKIT_IS_WEB_VIEW(widget) ? WEBKIT_WEB_VIEW(widget) : nullptr;
  }

  // A click at the end of the editor's last block, then `text` key by key
  // through XTest; answers once the keys were sent.
  void editorType(GDBusMethodInvocation* invocation, const std::string& text) {
    std::optional<std::vector<std::string>> keys = keysFor(text);
    if (!keys) {
      answerBoolean(invocation, false);
      return;
    }
    callPage(editorWebView(), invocation, kEditorEnd, nlohmann::json::object(),
             [keys = std::move(*keys)](State& state, GDBusMethodInvocation* invocation,
                                       WebKitWebView* web, const nlohmann::json& end) mutable {
               GtkWidget* widget = GTK_WIDGET(web);
               const double x = coordinate(end, "x");
               const double y = coordinate(end, "y");
               if (!gtk_widget_get_mapped(widget) || !clickInWidget(widget, x, y)) {
                 answerBoolean(invocation, false);
                 return;
               }
               keys.insert(keys.begin(), "End");
               state.tasks.spawn(typeOnceFocused(invocation, std::move(keys),
                                                 GObjectPtr<GtkWidget>::retain(widget), x, y));
             });
  }

  // The click's focus change lands on later turns of the loop, later still
  // on a loaded machine: the keys go once the web view holds the focus (or
  // after about 5 s, which fails).
  static Task<void> typeOnceFocused(GDBusMethodInvocation* invocation,
                                    std::vector<std::string> keys, GObjectPtr<GtkWidget> web,
                                    double x, double y) {
    bool focused = false;
    for (int checks = 0; !focused && checks < 50; ++checks) {
      co_await sleepFor(ClockKind::uptime, 100ms);
      GtkWidget* top = gtk_widget_get_toplevel(web.get());
      GtkWidget* focus = GTK_IS_WINDOW(top) ? gtk_window_get_focus(GTK_WINDOW(top)) : nullptr;
      focused = focus && (focus == web.get() || gtk_widget_is_ancestor(focus, web.get()));
      // A click that met the loading cover's last fade frames is given
      // again, as a user would.
      if (!focused && (checks == 10 || checks == 25)) clickInWidget(web.get(), x, y);
    }
    bool sent = focused;
    for (const std::string& key : keys) sent = sent && pressAcceleratorForTesting(key);
    answerBoolean(invocation, sent);
  }

  // An input method's composition in the editor: preedit `preedit`, then,
  // a little later, the commit of `commit` and the preedit's end. The test
  // input method replaces the view's own the first time.
  // The shell page's web view.
  WebKitWebView* shellWebView() const {
    ShellHost* shell = delegate ? delegate->shellForTesting() : nullptr;
    auto* view = shell ? dynamic_cast<WebKitGtkWebView*>(&shell->web()) : nullptr;
    GtkWidget* widget = view ? view->widget() : nullptr;
    return widget && WEBKIT_IS_WEB_VIEW(widget) ? WEBKIT_WEB_VIEW(widget) : nullptr;
  }

  void editorCompose(GDBusMethodInvocation* invocation, const std::string& preedit,
                     const std::string& commit) {
    compose(invocation, editorWebView(), preedit, commit);
  }

  // The test input method's composition in `web`: `preedit` shown, then
  // `commit` committed.
  void compose(GDBusMethodInvocation* invocation, WebKitWebView* web, const std::string& preedit,
               const std::string& commit) {
    if (!web) {
      answerBoolean(invocation, false);
      return;
    }
    const TestInputMethodForTesting method = TestInputMethodForTesting::of(web);
    method.showPreedit(preedit);
    tasks.spawn(commitComposition(invocation, GObjectPtr<WebKitWebView>::retain(web), commit));
  }

  static Task<void> commitComposition(GDBusMethodInvocation* invocation,
                                      GObjectPtr<WebKitWebView> web, std::string commit) {
    co_await sleepFor(ClockKind::uptime, 300ms);
    TestInputMethodForTesting::of(web.get()).commit(commit);
    answerBoolean(invocation, true);
  }

  // A real click at the centre of the editor page's first element matching
  // `selector` (the note's own elements, or a rewrite review over it).
  void editorClick(GDBusMethodInvocation* invocation, const std::string& selector) {
    callPage(editorWebView(), invocation,
             std::string("const selector=args.selector;") + kElementCentreNow,
             {{"selector", selector}},
             [](State&, GDBusMethodInvocation* invocation, WebKitWebView* web,
                const nlohmann::json& centre) {
               GtkWidget* widget = GTK_WIDGET(web);
               answerBoolean(invocation, centre.is_object() && gtk_widget_get_mapped(widget) &&
                                             clickInWidget(widget, coordinate(centre, "x"),
                                                           coordinate(centre, "y")));
             });
  }

  // The text of the editor page's first element matching `selector`, as
  // JSON; "null" without one.
  // The box of the editor page's first element matching `selector`, on the
  // screen, as JSON {x, y, width, height}; "null" without one.
  void editorBox(GDBusMethodInvocation* invocation, const std::string& selector) {
    WebKitWebView* web = editorWebView();
    if (!web) {
      g_dbus_method_invocation_return_value(invocation, g_variant_new("(s)", "null"));
      return;
    }
    callPage(
        web, invocation,
        "const n=document.querySelector(args.selector);if(!n)return null;"
        "const r=n.getBoundingClientRect();return {x:r.x,y:r.y,width:r.width,height:r.height};",
        {{"selector", selector}},
        [](State&, GDBusMethodInvocation* invocation, WebKitWebView* web,
           const nlohmann::json& box) {
          GtkWidget* widget = GTK_WIDGET(web);
          GtkWidget* top = gtk_widget_get_toplevel(widget);
          int x = 0, y = 0, ox = 0, oy = 0;
          nlohmann::json onScreen = nullptr;
          if (box.is_object() && gtk_widget_get_window(top) &&
              gtk_widget_translate_coordinates(widget, top, 0, 0, &x, &y)) {
            gdk_window_get_origin(gtk_widget_get_window(top), &ox, &oy);
            onScreen = {{"x", ox + x + box.value("x", 0.0)},
                        {"y", oy + y + box.value("y", 0.0)},
                        {"width", box.value("width", 0.0)},
                        {"height", box.value("height", 0.0)}};
          }
          g_dbus_method_invocation_return_value(invocation,
                                                g_variant_new("(s)", onScreen.dump().c_str()));
        });
  }

  void editorElementText(GDBusMethodInvocation* invocation, const std::string& selector) {
    WebKitWebView* web = editorWebView();
    if (!web) {
      g_dbus_method_invocation_return_value(invocation, g_variant_new("(s)", "null"));
      return;
    }
    callPage(
        web, invocation,
        "const n=document.querySelector(args.selector);return n?n.textContent:null;",
        {{"selector", selector}},
        [](State&, GDBusMethodInvocation* invocation, WebKitWebView*, const nlohmann::json& text) {
          g_dbus_method_invocation_return_value(invocation,
                                                g_variant_new("(s)", text.dump().c_str()));
        });
  }

  // The text the editor page shows, block by block; null without a page.
  void editorText(GDBusMethodInvocation* invocation) {
    WebKitWebView* web = editorWebView();
    if (!web) {
      g_dbus_method_invocation_return_value(invocation, g_variant_new("(s)", "null"));
      return;
    }
    callPage(web, invocation,
             "const e=document.querySelector('[contenteditable]');if(!e)return null;"
             "return Array.from(e.children).map(n=>n.textContent);",
             nlohmann::json::object(),
             [](State&, GDBusMethodInvocation* invocation, WebKitWebView*,
                const nlohmann::json& blocks) {
               g_dbus_method_invocation_return_value(invocation,
                                                     g_variant_new("(s)", blocks.dump().c_str()));
             });
  }

  void editorSummaryWriting(GDBusMethodInvocation* invocation) {
    WebKitWebView* web = editorWebView();
    if (!web) {
      g_dbus_method_invocation_return_value(invocation, g_variant_new("(s)", "null"));
      return;
    }
    callPage(
        web, invocation, "return document.documentElement.dataset.summaryWriting ?? null;",
        nlohmann::json::object(),
        [](State&, GDBusMethodInvocation* invocation, WebKitWebView*, const nlohmann::json& value) {
          g_dbus_method_invocation_return_value(invocation,
                                                g_variant_new("(s)", value.dump().c_str()));
        });
  }

  // The drawn widget showing `text` in any window: one whose label says it
  // first, then one only named so (an icon button), so that a sheet's
  // 閉じる is not taken for the main window's own close button.
  GtkWidget* showing(const std::string& text) {
    GtkWidget* found = nullptr;
    GList* toplevels = gtk_window_list_toplevels();
    for (const bool byName : {false, true})
      for (GList* item = toplevels; item && !found; item = item->next)
        if (gtk_widget_get_mapped(GTK_WIDGET(item->data)))
          found = findShowing(GTK_WIDGET(item->data), text, byName);
    g_list_free(toplevels);
    return found;
  }

  // Where the widget showing `text` is on the screen, as JSON {x, y,
  // width, height, window: the same of its window}; "null" without one.
  void widgetBox(GDBusMethodInvocation* invocation, const std::string& text) {
    GtkWidget* widget = showing(text);
    GtkWidget* toplevel = widget ? gtk_widget_get_toplevel(widget) : nullptr;
    GdkWindow* window = toplevel ? gtk_widget_get_window(toplevel) : nullptr;
    int x = 0;
    int y = 0;
    int originX = 0;
    int originY = 0;
    std::string box = "null";
    if (window && gtk_widget_translate_coordinates(widget, toplevel, 0, 0, &x, &y)) {
      gdk_window_get_origin(window, &originX, &originY);
      // The window it is in, on the screen as well.
      box = nlohmann::json{{"x", originX + x},
                           {"y", originY + y},
                           {"width", gtk_widget_get_allocated_width(widget)},
                           {"height", gtk_widget_get_allocated_height(widget)},
                           {"window",
                            {{"x", originX},
                             {"y", originY},
                             {"width", gtk_widget_get_allocated_width(toplevel)},
                             {"height", gtk_widget_get_allocated_height(toplevel)}}}}
                .dump();
    }
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(s)", box.c_str()));
  }

  // The main window's own button of `kind` ("close", "minimize",
  // "maximize"), clicked at its centre; false without one on screen.
  bool clickWindowButton(const std::string& kind) {
    GtkWindow* window = services.windowKit().gtkWindow();
    GtkWidget* found = window ? findWindowButton(GTK_WIDGET(window), kind) : nullptr;
    return found && clickWidgetForTesting(found);
  }

  bool clickButton(const std::string& label) {
    GtkWidget* found = nullptr;
    GList* toplevels = gtk_window_list_toplevels();
    for (GList* item = toplevels; item && !found; item = item->next)
      if (gtk_widget_get_mapped(GTK_WIDGET(item->data)))
        found = findButton(GTK_WIDGET(item->data), label);
    g_list_free(toplevels);
    return found && clickWidgetForTesting(found);
  }

  void pressKeys(GDBusMethodInvocation* invocation, const std::string& accelerator) {
    if (GtkWindow* window = services.windowKit().gtkWindow();
        window && gtk_widget_get_visible(GTK_WIDGET(window)))
      gtk_window_present(window);
    tasks.spawn(pressKeysLater(invocation, accelerator));
  }

  // The focus moves on the next turns of the loop: presses a little later.
  static Task<void> pressKeysLater(GDBusMethodInvocation* invocation, std::string accelerator) {
    co_await sleepFor(ClockKind::uptime, 100ms);
    answerBoolean(invocation, pressAcceleratorForTesting(accelerator));
  }

  // Types `name` (ASCII letters, digits, "." and "-") into the shown file
  // chooser through the X server, as a person would: the dialog takes the
  // focus, the typed name opens its location field, Return accepts. False
  // without a dialog that takes the focus.
  static Task<void> chooseFileLater(GDBusMethodInvocation* invocation, std::string name) {
    GtkWidget* dialog = nullptr;
    for (int tries = 0; tries < 40; ++tries) {
      dialog = nullptr;
      GList* toplevels = gtk_window_list_toplevels();
      for (GList* item = toplevels; item; item = item->next)
        if (GTK_IS_FILE_CHOOSER_DIALOG(item->data) && gtk_widget_get_mapped(GTK_WIDGET(item->data)))
          dialog = GTK_WIDGET(item->data);
      g_list_free(toplevels);
      if (dialog && gtk_window_is_active(GTK_WINDOW(dialog))) break;
      if (dialog) gdk_window_focus(gtk_widget_get_window(dialog), GDK_CURRENT_TIME);
      co_await sleepFor(ClockKind::uptime, 100ms);
    }
    if (!dialog || !gtk_window_is_active(GTK_WINDOW(dialog))) {
      answerBoolean(invocation, false);
      co_return;
    }
    // The dialog lists its folder before it takes a name.
    co_await sleepFor(ClockKind::uptime, 500ms);
    for (char c : name) {
      const std::string key = c == '.' ? "period" : c == '-' ? "minus" : std::string(1, c);
      if (!pressAcceleratorForTesting(key)) {
        answerBoolean(invocation, false);
        co_return;
      }
      co_await sleepFor(ClockKind::uptime, 40ms);
    }
    co_await sleepFor(ClockKind::uptime, 300ms);
    answerBoolean(invocation, pressAcceleratorForTesting("Return"));
  }

  // Opens the note `id` as the note screen's id field and its open command
  // would; false when there is no delegate or no id field yet.
  bool openNote(const std::string& id) {
    if (!delegate || !delegate->owners().notes->noteMeetingInput()) return false;
    delegate->owners().notes->setNoteMeetingInput(id);
    delegate->owners().notes->openNote();
    return true;
  }

  // The web views of the window's panes that are there now.
  std::vector<WebView*> paneViews() const {
    std::vector<WebView*> views;
    if (!delegate) return views;
    if (ShellHost* shell = delegate->shellForTesting()) views.push_back(&shell->web());
    if (auto* editor = dynamic_cast<EditorHost*>(delegate->windows().editor.get()))
      if (WebView* web = editor->web()) views.push_back(web);
    if (const ChatPaneHost* chat = chatPane()) views.push_back(&chat->web());
    if (const AudioPanelHost* panel = audioPanel()) views.push_back(&panel->web());
    return views;
  }

  static CompletionAwaiter<bool> twoFramesOf(WebView& web) {
    return CompletionAwaiter<bool>([&web](Completion<bool> done, const TaskContext&) {
      web.callPageFunction(PageFunctionCall{kTwoFrames, nlohmann::json::object()},
                           [done](PageCallResult result) { done.resolve(result.succeeded); });
      return std::function<void()>();
    });
  }

  // The main window's next "after-paint" on its frame clock.
  static CompletionAwaiter<bool> nextAfterPaint(GtkWidget* window) {
    return CompletionAwaiter<bool>([window](Completion<bool> done, const TaskContext&) {
      GdkFrameClock* clock = gtk_widget_get_frame_clock(window);
      if (!clock) {
        done.resolve(false);
        return std::function<void()>();
      }
      struct Wait {
        Completion<bool> done;
        gulong handler = 0;
      };
      auto* wait = new Wait{done};
      wait->handler = g_signal_connect_data(
          clock, "after-paint", G_CALLBACK(+[](GdkFrameClock* c, gpointer data) {
            auto* w = static_cast<Wait*>(data);
            g_signal_handler_disconnect(c, w->handler);
            w->done.resolve(true);
          }),
          wait, [](gpointer data, GClosure*) { delete static_cast<Wait*>(data); },
          G_CONNECT_DEFAULT);
      gdk_frame_clock_request_phase(clock, GDK_FRAME_CLOCK_PHASE_AFTER_PAINT);
      return std::function<void()>();
    });
  }

  // A PNG of the window once every pane's page drew the changes made before
  // the call (two of its animation frames) and the window painted after
  // that. `repainted`: drawn anew first as a whole, from no earlier pixels
  // (the window resized by a pixel and back, its X pixels thrown away).
  static Task<void> writeDrawnSnapshot(WeakPtr<State> weak, GDBusMethodInvocation* invocation,
                                       std::string path, bool repainted) {
    State* self = weak.get();
    if (self && repainted) {
      // One pixel narrower and back: every view gets a new size, so the
      // engine draws every page anew into new buffers, and no pixel of an
      // earlier frame, the window's or a view's, can stay.
      GtkWindow* window = self->services.windowKit().gtkWindow();
      int width = 0;
      int height = 0;
      if (window) gtk_window_get_size(window, &width, &height);
      for (int step : {width - 1, width}) {
        self = weak.get();
        window = self ? self->services.windowKit().gtkWindow() : nullptr;
        if (!window) break;
        gtk_window_resize(window, step, height);
        for (int wait = 0; wait < 60; ++wait) {
          int now = 0;
          int unused = 0;
          gtk_window_get_size(window, &now, &unused);
          if (now == step) break;
          co_await sleepFor(ClockKind::uptime, 50ms);
          self = weak.get();
          window = self ? self->services.windowKit().gtkWindow() : nullptr;
          if (!window) break;
        }
        for (std::size_t i = 0;; ++i) {
          self = weak.get();
          std::vector<WebView*> views = self ? self->paneViews() : std::vector<WebView*>();
          if (i >= views.size()) break;
          co_await twoFramesOf(*views[i]);
        }
      }
      self = weak.get();
      if (GtkWindow* shown = self ? self->services.windowKit().gtkWindow() : nullptr)
        discardWindowPixelsForTesting(GTK_WIDGET(shown));
    }
    for (std::size_t i = 0;; ++i) {
      self = weak.get();
      std::vector<WebView*> views = self ? self->paneViews() : std::vector<WebView*>();
      if (i >= views.size()) break;
      co_await twoFramesOf(*views[i]);
    }
    self = weak.get();
    GtkWindow* window = self ? self->services.windowKit().gtkWindow() : nullptr;
    if (!window) {
      answerBoolean(invocation, false);
      co_return;
    }
    co_await nextAfterPaint(GTK_WIDGET(window));
    self = weak.get();
    answerBoolean(invocation, self && self->writeSnapshot(path));
  }

  // The boxes kPageBoxes finds in one pane's page ({"page": "shell",
  // "chat", "editor" or "panel", "selector"}), in the coordinates of the
  // window's pictures (WriteSnapshot), as a JSON list; "[]" without that
  // page.
  void pageBoxes(GDBusMethodInvocation* invocation, const std::string& request) {
    const nlohmann::json asked = nlohmann::json::parse(request, nullptr, false);
    const std::string page = asked.is_object() ? asked.value("page", "") : "";
    WebView* web = nullptr;
    GtkWidget* widget = nullptr;
    if (page == "shell" && delegate && delegate->shellForTesting()) {
      web = &delegate->shellForTesting()->web();
      widget = shellWidget();
    } else if (page == "chat" && chatPane()) {
      web = &chatPane()->web();
      widget = chatPaneWidget();
    } else if (page == "panel" && audioPanel()) {
      web = &audioPanel()->web();
      widget = audioPanelWidget();
    } else if (auto* editor = page == "editor" && delegate
                                  ? dynamic_cast<EditorHost*>(delegate->windows().editor.get())
                                  : nullptr) {
      web = editor->web();
      widget = editorWebView() ? GTK_WIDGET(editorWebView()) : nullptr;
    }
    GtkWindow* window = services.windowKit().gtkWindow();
    GdkWindow* gdk = window ? gtk_widget_get_window(GTK_WIDGET(window)) : nullptr;
    int x = 0;
    int y = 0;
    if (!web || !widget || !gdk || !gtk_widget_get_mapped(widget) ||
        !gtk_widget_translate_coordinates(widget, GTK_WIDGET(window), 0, 0, &x, &y)) {
      g_dbus_method_invocation_return_value(invocation, g_variant_new("(s)", "[]"));
      return;
    }
    // The pictures start at the window's frame, its origin a little inside.
    GdkRectangle frame;
    gdk_window_get_frame_extents(gdk, &frame);
    int originX = 0;
    int originY = 0;
    gdk_window_get_origin(gdk, &originX, &originY);
    x += originX - frame.x;
    y += originY - frame.y;
    web->callPageFunction(PageFunctionCall{kPageBoxes, {{"selector", asked.value("selector", "")}}},
                          [invocation, x, y](PageCallResult result) {
                            nlohmann::json boxes = nlohmann::json::array();
                            if (result.succeeded && result.value.is_array())
                              for (const nlohmann::json& box : result.value)
                                boxes.push_back({{"x", coordinate(box, "x") + x},
                                                 {"y", coordinate(box, "y") + y},
                                                 {"width", coordinate(box, "width")},
                                                 {"height", coordinate(box, "height")}});
                            g_dbus_method_invocation_return_value(
                                invocation, g_variant_new("(s)", boxes.dump().c_str()));
                          });
  }

  bool writeSnapshot(const std::string& path) {
    GtkWindow* window = services.windowKit().gtkWindow();
    GdkWindow* gdk = window ? gtk_widget_get_window(GTK_WIDGET(window)) : nullptr;
    if (!gdk || !gtk_widget_get_mapped(GTK_WIDGET(window))) return false;
    GdkRectangle frame;
    gdk_window_get_frame_extents(gdk, &frame);
    return writeScreenPNGForTesting(frame.x, frame.y, frame.width, frame.height, path);
  }

  void call(const char* method, GVariant* parameters, GDBusMethodInvocation* invocation) {
    const std::string name = method;
    if (name == "Report") {
      g_dbus_method_invocation_return_value(invocation, g_variant_new("(s)", report().c_str()));
      return;
    }
    if (name == "SheetReady") {
      sheetReady(invocation);
      return;
    }
    if (name == "EditorText") {
      editorText(invocation);
      return;
    }
    if (name == "MetadataLayout") {
      metadataLayout(invocation);
      return;
    }
    if (name == "EditorSummaryWriting") {
      editorSummaryWriting(invocation);
      return;
    }
    if (name == "EditorCompose") {
      const gchar* preedit = nullptr;
      const gchar* commit = nullptr;
      g_variant_get(parameters, "(&s&s)", &preedit, &commit);
      editorCompose(invocation, preedit ? preedit : "", commit ? commit : "");
      return;
    }
    if (name == "ChatCompose") {
      const gchar* preedit = nullptr;
      const gchar* commit = nullptr;
      g_variant_get(parameters, "(&s&s)", &preedit, &commit);
      chatCompose(invocation, preedit ? preedit : "", commit ? commit : "");
      return;
    }
    if (name == "PanelCompose") {
      const gchar* preedit = nullptr;
      const gchar* commit = nullptr;
      g_variant_get(parameters, "(&s&s)", &preedit, &commit);
      // Into the recording panel page's focused field.
      GtkWidget* widget = audioPanelWidget();
      compose(invocation, widget && WEBKIT_IS_WEB_VIEW(widget) ? WEBKIT_WEB_VIEW(widget) : nullptr,
              preedit ? preedit : "", commit ? commit : "");
      return;
    }
    if (name == "RecipeEditorCompose") {
      const gchar* preedit = nullptr;
      const gchar* commit = nullptr;
      g_variant_get(parameters, "(&s&s)", &preedit, &commit);
      GtkWidget* widget = recipeEditorWidget();
      compose(invocation, widget && WEBKIT_IS_WEB_VIEW(widget) ? WEBKIT_WEB_VIEW(widget) : nullptr,
              preedit ? preedit : "", commit ? commit : "");
      return;
    }
    if (name == "ShellCompose") {
      const gchar* preedit = nullptr;
      const gchar* commit = nullptr;
      g_variant_get(parameters, "(&s&s)", &preedit, &commit);
      compose(invocation, shellWebView(), preedit ? preedit : "", commit ? commit : "");
      return;
    }
    if (name == "SkipSummaryNotificationTime") {
      guint32 seconds = 0;
      g_variant_get(parameters, "(u)", &seconds);
      *summaryClockAhead += static_cast<std::uint64_t>(seconds) * 1'000'000'000u;
      answerBoolean(invocation, true);
      return;
    }
    if (name == "TypeInto") {
      const gchar* identifier = nullptr;
      const gchar* text = nullptr;
      g_variant_get(parameters, "(&s&s)", &identifier, &text);
      typeInto(invocation, identifier ? identifier : "", text ? text : "");
      return;
    }
    const gchar* argument = nullptr;
    g_variant_get(parameters, "(&s)", &argument);
    const std::string text = argument ? argument : "";
    if (name == "Click")
      click(invocation, text);
    else if (name == "ClickButton")
      answerBoolean(invocation, clickButton(text));
    else if (name == "ClickWidget") {
      GtkWidget* widget = showing(text);
      answerBoolean(invocation, widget && gtk_widget_is_sensitive(widget) &&
                                    scrolledIntoView(widget) && clickWidgetForTesting(widget));
    } else if (name == "ShowsText")
      answerBoolean(invocation, showing(text) != nullptr);
    else if (name == "WholeInView") {
      GtkWidget* widget = showing(text);
      answerBoolean(invocation, widget && wholeInView(widget));
    } else if (name == "WidgetBox")
      widgetBox(invocation, text);
    else if (name == "ChooseFile")
      tasks.spawn(chooseFileLater(invocation, text));
    else if (name == "PressKeys")
      pressKeys(invocation, text);
    // For timing a key: pressed at once, into the window and field that
    // already have the focus.
    else if (name == "PressKeysNow")
      answerBoolean(invocation, pressAcceleratorForTesting(text));
    else if (name == "WriteSnapshot")
      answerBoolean(invocation, writeSnapshot(text));
    else if (name == "PageBoxes")
      pageBoxes(invocation, text);
    else if (name == "WriteDrawnSnapshot")
      tasks.spawn(writeDrawnSnapshot(weak.weakPtr(), invocation, text, false));
    else if (name == "WriteRepaintedSnapshot")
      tasks.spawn(writeDrawnSnapshot(weak.weakPtr(), invocation, text, true));
    else if (name == "SheetClick")
      sheetClick(invocation, text);
    else if (name == "OpenNote")
      answerBoolean(invocation, openNote(text));
    else if (name == "EditorType")
      editorType(invocation, text);
    else if (name == "PanelClick")
      panelClick(invocation, text);
    else if (name == "PanelText")
      panelText(invocation, text);
    else if (name == "PanelHit")
      panelHit(invocation, text);
    else if (name == "PageInert")
      pageInert(invocation, text);
    else if (name == "MenuClick")
      menuClick(invocation, text);
    else if (name == "MenuText")
      menuText(invocation, text);
    else if (name == "ShellWaitFor")
      shellWaitFor(invocation, text);
    else if (name == "ShellFocus")
      shellFocus(invocation);
    else if (name == "ChatClick")
      chatClick(invocation, text);
    else if (name == "ChatBox")
      chatBox(invocation, text);
    else if (name == "ShellTexts")
      shellTexts(invocation, text);
    else if (name == "ShellBox")
      shellBox(invocation, text);
    else if (name == "PageControls")
      pageControls(invocation, text);
    else if (name == "ClickWindowButton")
      answerBoolean(invocation, clickWindowButton(text));
    // As the desktop's settings daemon changes it for every application.
    else if (name == "SetDecorationLayout") {
      g_object_set(gtk_settings_get_default(), "gtk-decoration-layout", text.c_str(), nullptr);
      answerBoolean(invocation, true);
    } else if (name == "EditorClick")
      editorClick(invocation, text);
    else if (name == "EditorElementText")
      editorElementText(invocation, text);
    else if (name == "EditorBox")
      editorBox(invocation, text);
    else if (name == "ChatTerminate")
      answerBoolean(invocation, chatTerminate());
    else if (name == "ChatText")
      chatText(invocation, text);
    else if (name == "ShellText")
      shellText(invocation, text);
    else if (name == "ChatConversation")
      chatConversation(invocation);
    else if (name == "ChatWheel")
      chatWheel(invocation, text);
    else if (name == "RecipeEditorClick")
      recipeEditorClick(invocation, text);
    else if (name == "RecipeEditorText")
      recipeEditorText(invocation, text);
    else if (name == "MetadataClick")
      metadataClick(invocation, text);
    else if (name == "MetadataText")
      metadataText(invocation, text);
    else
      g_dbus_method_invocation_return_dbus_error(
          invocation, "org.freedesktop.DBus.Error.UnknownMethod", "no such method");
  }
};

namespace {

void onMethodCall(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                  GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data) {
  auto* state = static_cast<AppTestingControl::State*>(data);
  try {
    state->call(method, parameters, invocation);
  } catch (const std::exception& error) {
    log::caught(log::Domain::testing, method, std::current_exception());
    g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.Failed",
                                               error.what());
  }
}

}  // namespace

AppTestingControl::AppTestingControl(LinuxAppServices& services)
    : state_(std::make_unique<State>(services)) {
  if (const char* authorities = std::getenv(kTrustedAuthoritiesVariable);
      authorities && *authorities)
    services.trustOnlyAuthoritiesForTesting(authorities);
  GApplication* application = G_APPLICATION(services.host().application());
  state_->connection = g_application_get_dbus_connection(application);
  if (!state_->connection) {
    log::warning(log::Domain::testing, "no session bus: the testing control is not available");
    return;
  }
  GErrorPtr error;
  auto node = GLibPtr<GDBusNodeInfo, g_dbus_node_info_unref>::adopt(
      g_dbus_node_info_new_for_xml(kIntrospection, error.out()));
  if (!node) {
    log::error(log::Domain::testing, error ? error->message : "bad introspection data");
    return;
  }
  static const GDBusInterfaceVTable vtable = {onMethodCall, nullptr, nullptr, {}};
  state_->registration = g_dbus_connection_register_object(
      state_->connection, kObjectPath, g_dbus_node_info_lookup_interface(node.get(), kInterface),
      &vtable, state_.get(), nullptr, error.out());
  if (state_->registration == 0)
    log::error(log::Domain::testing,
               error ? error->message : "the testing control was not exported");
}

AppTestingControl::~AppTestingControl() {
  if (state_->registration != 0)
    g_dbus_connection_unregister_object(state_->connection, state_->registration);
}

void AppTestingControl::attach(AppDelegate& delegate) {
  state_->delegate = &delegate;
  if (auto* calendar = dynamic_cast<CalendarOwner*>(delegate.owners().calendar.get()))
    calendar->setSummaryNotificationClockForTesting([ahead = state_->summaryClockAhead] {
      const std::uint64_t now = CalendarObservationClock::nowNS();
      if (now == CalendarObservationClock::kUnusable ||
          *ahead >= CalendarObservationClock::kUnusable - now)
        return CalendarObservationClock::kUnusable;
      return now + *ahead;
    });
}

void AppTestingControl::firstPresentation(Nanoseconds uptime) {
  if (state_->revealedAt) return;
  state_->revealedAt = uptime;
  const ShellHost* shell = state_->delegate ? state_->delegate->windows().shell.get() : nullptr;
  if (shell && shell->projected()) {
    state_->revealedRevision = shell->revision();
    state_->revealedState = *shell->projected();
  }
}

void AppTestingControl::dispatched(std::string_view action, const DispatchResult& result) {
  if (state_->dispatches.size() >= kRecordLimit) return;
  state_->dispatches.push_back(
      {{"action", action}, {"outcome", outcomeName(result.outcome)}, {"step", result.step}});
}

void AppTestingControl::notBuilt(std::string_view line) {
  if (state_->notBuilt.size() >= kRecordLimit) return;
  state_->notBuilt.push_back(line);
}

}  // namespace norvale
