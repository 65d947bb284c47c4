/*
 * Defines a GTK drawing area whose accessible object keeps a mirror holding one ATK object per
 * exposed control, keyed by control address. After each draw an idle callback runs syncMirror. It
 * walks the control tree, reuses or creates objects, emits children-changed, announces changes of
 * name, state and value, names the top-level window, and drops objects it no longer reached. GTK
 * creates the accessible object when it is first asked for, and accessibleInitialize links it to
 * the canvas. canvasDestroy cancels a pending sync and drops the mirror before chaining up.
 */
#include "ui/toolkit/accessibility/canvas.h"

#include <gtk/gtk-a11y.h>

#include <algorithm>
#include <unordered_map>
#include <vector>

#include "ui/toolkit/accessibility/control_accessible.h"
#include "ui/toolkit/accessibility/control_info.h"
#include "ui/toolkit/widgets/control.h"
#include "ui/toolkit/widgets/window.h"

namespace ui::a11y {
namespace {

// window is set by newAccessibleCanvas and cleared on destroy; syncSource is the id of the pending
// idle sync, 0 when none is pending.
struct ArdenCanvas {
  GtkDrawingArea parent;
  Window* window;
  AtkObject* accessible;  // borrowed: set while the accessible object exists
  guint syncSource;
};

struct ArdenCanvasClass {
  GtkDrawingAreaClass parentClass;
};

// The objects of the mirror: one per exposed control, each holding one reference.
struct Mirror {
  ControlNode root;
  std::unordered_map<Control*, AtkObject*> objects;
};

// The mirror is created in accessibleInitialize and deleted in accessibleFinalize.
struct ArdenCanvasAccessible {
  GtkWidgetAccessible parent;
  Mirror* mirror;
};

struct ArdenCanvasAccessibleClass {
  GtkWidgetAccessibleClass parentClass;
};

G_DEFINE_TYPE(ArdenCanvasAccessible, arden_canvas_accessible, GTK_TYPE_WIDGET_ACCESSIBLE)
G_DEFINE_TYPE(ArdenCanvas, arden_canvas, GTK_TYPE_DRAWING_AREA)

ArdenCanvas* canvasOf(AtkObject* accessible) {
  // The cast holds because only ArdenCanvas installs this accessible type. The result is null once
  // GTK has detached the widget.
  GtkWidget* widget = gtk_accessible_get_widget(GTK_ACCESSIBLE(accessible));
  return widget ? reinterpret_cast<ArdenCanvas*>(widget) : nullptr;
}

Mirror* mirrorOf(AtkObject* accessible) {
  // The mirror is null until accessibleInitialize has run.
  return reinterpret_cast<ArdenCanvasAccessible*>(accessible)->mirror;
}

// States whose changes a reader hears about.
constexpr AtkStateType kAnnounced[] = {
    ATK_STATE_CHECKED,  ATK_STATE_FOCUSED, ATK_STATE_ENABLED, ATK_STATE_SENSITIVE,
    ATK_STATE_SELECTED, ATK_STATE_BUSY,    ATK_STATE_VISIBLE, ATK_STATE_SHOWING,
};

bool has(const std::vector<AtkStateType>& states, AtkStateType s) {
  return std::find(states.begin(), states.end(), s) != states.end();
}

// Announces what changed about an existing node since it was last seen.
void announceChanges(ControlNode& n, Control& c, bool windowEnabled) {
  std::string name = nameOf(c);
  if (name != n.name) {
    n.name = name;
    g_object_notify(G_OBJECT(n.self), "accessible-name");
  }
  std::vector<AtkStateType> states = statesOf(c, windowEnabled);
  // old is moved out before the comparison. Example: FOCUSED present in old but absent now emits a
  // state change to false.
  std::vector<AtkStateType> old = std::move(n.states);
  n.states = states;
  for (AtkStateType s : kAnnounced) {
    if (has(old, s) != has(states, s))
      atk_object_notify_state_change(n.self, s, has(states, s));
  }
  const ValueInfo v = valueOf(c);
  if (v.present && v.value != n.value) {
    n.value = v.value;
    // value-changed goes only to objects implementing AtkValue, with the value formatted by %g
    // (for example, 42.5 gives "42.5"); the property notify goes to any object.
    if (ATK_IS_VALUE(n.self)) {
      gchar* text = g_strdup_printf("%g", v.value);
      g_signal_emit_by_name(n.self, "value-changed", v.value, text);
      g_free(text);
    }
    g_object_notify(G_OBJECT(n.self), "accessible-value");
  }
}

void syncChildren(Mirror& m,
                  ControlNode& n,
                  Control* c,
                  GtkWidget* canvas,
                  std::unordered_map<Control*, AtkObject*>& seen) {
  std::vector<AtkObject*> now;
  for (Control* child : c ? exposedChildren(*c) : std::vector<Control*>{}) {
    AtkObject* object = nullptr;
    auto it = m.objects.find(child);
    // An object is reused only while its node still points at this control and this pass has not
    // yet placed the control elsewhere; otherwise a new object is made.
    if (it != m.objects.end() && nodeOf(it->second) && nodeOf(it->second)->live() == child &&
        !seen.count(child)) {
      object = it->second;
    } else {
      if (it != m.objects.end()) {
        // A new control at the address of one that went away.
        markDefunct(it->second);
        g_object_unref(it->second);
        m.objects.erase(it);
      }
      object = newControlAccessible(*child, canvas, &n);
      m.objects[child] = object;
    }
    ControlNode* cn = nodeOf(object);
    // The parent is set only when it changes.
    if (cn->parent != &n) {
      cn->parent = &n;
      atk_object_set_parent(object, n.self);
    }
    seen[child] = object;
    now.push_back(object);
  }
  const std::vector<AtkObject*> before = std::move(n.children);
  n.children = now;
  // Removals go from the highest old index down, then additions go by new index. Example: before
  // [A,B,C], now [A,C,D]: remove B at 1, then add D at 2.
  for (size_t i = before.size(); i-- > 0;) {
    if (std::find(now.begin(), now.end(), before[i]) == now.end())
      g_signal_emit_by_name(n.self, "children-changed::remove", static_cast<guint>(i), before[i]);
  }
  for (size_t i = 0; i < now.size(); ++i) {
    if (std::find(before.begin(), before.end(), now[i]) == before.end())
      g_signal_emit_by_name(n.self, "children-changed::add", static_cast<guint>(i), now[i]);
  }
  // Sensitivity is read once per level and passed to statesOf for each child.
  const bool windowEnabled = gtk_widget_is_sensitive(canvas);
  for (AtkObject* object : now) {
    ControlNode* cn = nodeOf(object);
    Control* child = cn->live();
    announceChanges(*cn, *child, windowEnabled);
    // Depth-first; seen is shared across the whole tree, so the final sweep knows every object
    // reached.
    syncChildren(m, *cn, child, canvas, seen);
  }
}

// A window is read by the title it shows (its first label), not by the name the desktop's
// window list knows it by.
void nameTopLevel(GtkWidget* canvas, Control* root) {
  GtkWidget* top = canvas ? gtk_widget_get_toplevel(canvas) : nullptr;
  if (!root || !top || !gtk_widget_is_toplevel(top))
    return;
  const std::string title = firstLabelText(*root);
  AtkObject* accessible = gtk_widget_get_accessible(top);
  const gchar* now = accessible ? atk_object_get_name(accessible) : nullptr;
  // An empty title leaves the name alone; a name is set only when it differs.
  if (!title.empty() && (!now || title != now))
    atk_object_set_name(accessible, title.c_str());
}

// Brings the mirror in step with the window's controls.
void syncMirror(AtkObject* accessible) {
  Mirror* m = mirrorOf(accessible);
  ArdenCanvas* canvas = canvasOf(accessible);
  if (!m)
    return;
  // Once the canvas is destroyed the root is null, syncChildren finds no children, and the sweep
  // drops every object.
  Control* root = canvas && canvas->window ? canvas->window->root() : nullptr;
  std::unordered_map<Control*, AtkObject*> seen;
  syncChildren(*m, m->root, root, GTK_WIDGET(canvas), seen);
  nameTopLevel(GTK_WIDGET(canvas), root);
  // Any object not reached in this pass, or replaced by another object for the same control, is
  // marked defunct and loses the mirror's reference.
  for (auto it = m->objects.begin(); it != m->objects.end();) {
    auto s = seen.find(it->first);
    if (s != seen.end() && s->second == it->second) {
      ++it;
      continue;
    }
    markDefunct(it->second);
    g_object_unref(it->second);
    it = m->objects.erase(it);
  }
}

void dropMirror(Mirror* m) {
  for (auto& [control, object] : m->objects) {
    markDefunct(object);
    g_object_unref(object);
  }
  m->objects.clear();
  // Clearing the root's children makes the child count 0 at once.
  m->root.children.clear();
}

void accessibleInitialize(AtkObject* accessible, gpointer data) {
  // Chains up first; data is the canvas widget.
  ATK_OBJECT_CLASS(arden_canvas_accessible_parent_class)->initialize(accessible, data);
  accessible->role = ATK_ROLE_PANEL;
  auto* self = reinterpret_cast<ArdenCanvasAccessible*>(accessible);
  self->mirror = new Mirror;
  self->mirror->root.self = accessible;
  self->mirror->root.canvas = GTK_WIDGET(data);
  // The canvas gets a borrowed pointer so onDraw can schedule syncs; the first sync runs
  // immediately.
  reinterpret_cast<ArdenCanvas*>(data)->accessible = accessible;
  syncMirror(accessible);
}

gint accessibleChildCount(AtkObject* accessible) {
  Mirror* m = mirrorOf(accessible);
  return m && canvasOf(accessible) ? static_cast<gint>(m->root.children.size()) : 0;
}

AtkObject* accessibleRefChild(AtkObject* accessible, gint index) {
  Mirror* m = mirrorOf(accessible);
  if (!m || !canvasOf(accessible) || index < 0 ||
      static_cast<size_t>(index) >= m->root.children.size())
    return nullptr;
  // The caller receives a new reference, as ref_child requires.
  return ATK_OBJECT(g_object_ref(m->root.children[static_cast<size_t>(index)]));
}

void accessibleFinalize(GObject* object) {
  auto* self = reinterpret_cast<ArdenCanvasAccessible*>(object);
  if (self->mirror) {
    dropMirror(self->mirror);
    delete self->mirror;
  }
  G_OBJECT_CLASS(arden_canvas_accessible_parent_class)->finalize(object);
}

void arden_canvas_accessible_class_init(ArdenCanvasAccessibleClass* klass) {
  AtkObjectClass* atk = ATK_OBJECT_CLASS(klass);
  atk->initialize = accessibleInitialize;
  atk->get_n_children = accessibleChildCount;
  atk->ref_child = accessibleRefChild;
  G_OBJECT_CLASS(klass)->finalize = accessibleFinalize;
}

void arden_canvas_accessible_init(ArdenCanvasAccessible* self) {
  self->mirror = nullptr;
}

gboolean syncSoon(gpointer data) {
  auto* canvas = static_cast<ArdenCanvas*>(data);
  // Zeroed first so the next draw can schedule another sync.
  canvas->syncSource = 0;
  if (canvas->accessible && canvas->window)
    syncMirror(canvas->accessible);
  return G_SOURCE_REMOVE;
}

// Runs before the window paints: the mirror is brought up to date once the frame is drawn.
gboolean onDraw(GtkWidget* widget, cairo_t*, gpointer) {
  auto* canvas = reinterpret_cast<ArdenCanvas*>(widget);
  // At most one sync is pending, and none is scheduled before the accessible object exists.
  if (canvas->accessible && !canvas->syncSource)
    canvas->syncSource = g_idle_add(syncSoon, canvas);
  // Returning FALSE lets the other draw handlers run.
  return FALSE;
}

void canvasDestroy(GtkWidget* widget) {
  auto* canvas = reinterpret_cast<ArdenCanvas*>(widget);
  if (canvas->syncSource) {
    // Removing the pending source keeps syncSoon from running on a destroyed canvas.
    g_source_remove(canvas->syncSource);
    canvas->syncSource = 0;
  }
  canvas->window = nullptr;
  if (canvas->accessible) {
    if (Mirror* m = mirrorOf(canvas->accessible))
      dropMirror(m);
    canvas->accessible = nullptr;
  }
  GTK_WIDGET_CLASS(arden_canvas_parent_class)->destroy(widget);
}

void arden_canvas_class_init(ArdenCanvasClass* klass) {
  GTK_WIDGET_CLASS(klass)->destroy = canvasDestroy;
  // GTK builds the accessible object of each canvas from this type.
  gtk_widget_class_set_accessible_type(GTK_WIDGET_CLASS(klass), arden_canvas_accessible_get_type());
}

void arden_canvas_init(ArdenCanvas* self) {
  self->window = nullptr;
  self->accessible = nullptr;
  self->syncSource = 0;
  g_signal_connect(self, "draw", G_CALLBACK(onDraw), nullptr);
}

}  // namespace

GtkWidget* newAccessibleCanvas(Window& window) {
  // The widget keeps a pointer to window, which must outlive it or destroy it first.
  auto* canvas = static_cast<ArdenCanvas*>(g_object_new(arden_canvas_get_type(), nullptr));
  canvas->window = &window;
  return GTK_WIDGET(canvas);
}

void setDialogRole(GtkWidget* topLevel, bool dialog) {
  // GTK reads every undecorated top-level as a frame; only its own dialog class is a dialog.
  if (AtkObject* accessible = topLevel ? gtk_widget_get_accessible(topLevel) : nullptr)
    atk_object_set_role(accessible, dialog ? ATK_ROLE_DIALOG : ATK_ROLE_FRAME);
}

}  // namespace ui::a11y
