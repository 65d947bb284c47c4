/*
 * Registers two GObject types that present a toolkit control to ATK: a base type with the
 * component and action interfaces, and a subtype that adds the value interface, chosen per control
 * by newControlAccessible. Each instance holds a heap ControlNode, attached right after
 * construction and deleted in finalize. Most ATK callbacks read the node's live control, so they
 * answer from the control's current state rather than from the snapshot the node keeps for change
 * announcements. Once the control's alive flag expires, names read empty, the state set holds only
 * DEFUNCT and actions fail. markDefunct also drops the node's parent, children and canvas.
 */
#include "ui/toolkit/accessibility/control_accessible.h"

#include <algorithm>

#include "ui/toolkit/accessibility/control_info.h"
#include "ui/toolkit/hosts/ui_task.h"
#include "ui/toolkit/widgets/control.h"
#include "ui/toolkit/widgets/window.h"

namespace ui::a11y {
namespace {

// parent must stay the first field so the reinterpret_casts between AtkObject and this struct
// hold; node is nullptr from init until newControlAccessible fills it.
struct ArdenControlAccessible {
  AtkObject parent;
  ControlNode* node;
};

struct ArdenControlAccessibleClass {
  AtkObjectClass parentClass;
};

// Adds no fields: it exists only as a distinct GType, so the value interface is implemented only
// for controls that have a value.
struct ArdenValueAccessible {
  ArdenControlAccessible parent;
};

struct ArdenValueAccessibleClass {
  ArdenControlAccessibleClass parentClass;
};

void componentInit(AtkComponentIface* iface);
void actionInit(AtkActionIface* iface);
void valueInit(AtkValueIface* iface);

G_DEFINE_TYPE_WITH_CODE(ArdenControlAccessible,
                        arden_control_accessible,
                        ATK_TYPE_OBJECT,
                        G_IMPLEMENT_INTERFACE(ATK_TYPE_COMPONENT, componentInit)
                            G_IMPLEMENT_INTERFACE(ATK_TYPE_ACTION, actionInit))

G_DEFINE_TYPE_WITH_CODE(ArdenValueAccessible,
                        arden_value_accessible,
                        arden_control_accessible_get_type(),
                        G_IMPLEMENT_INTERFACE(ATK_TYPE_VALUE, valueInit))

ControlNode* node(gpointer object) {
  // Unchecked cast: callers here only pass objects of the two types above; nodeOf is the checked
  // form for outside callers.
  return reinterpret_cast<ArdenControlAccessible*>(object)->node;
}

Control* control(gpointer object) {
  ControlNode* n = node(object);
  return n ? n->live() : nullptr;
}

const gchar* getName(AtkObject* object) {
  ControlNode* n = node(object);
  if (!n)
    return "";
  Control* c = n->live();
  // The text is kept in nameBuffer so the returned pointer stays valid after the call, until the
  // next get_name on the same object overwrites it.
  n->nameBuffer = c ? nameOf(*c) : std::string();
  return n->nameBuffer.c_str();
}

const gchar* getDescription(AtkObject* object) {
  // The string must outlive the call; the object keeps it.
  Control* c = control(object);
  std::string text = c ? descriptionOf(*c) : std::string();
  // Replacing the data frees the previous copy, so each returned pointer lives until the next
  // get_description on this object.
  g_object_set_data_full(G_OBJECT(object), "arden-description", g_strdup(text.c_str()), g_free);
  return static_cast<const gchar*>(g_object_get_data(G_OBJECT(object), "arden-description"));
}

AtkRole getRole(AtkObject* object) {
  Control* c = control(object);
  // Once the control is gone, the role set at creation still answers.
  return c ? roleOf(*c) : object->role;
}

gint getNChildren(AtkObject* object) {
  ControlNode* n = node(object);
  return n ? static_cast<gint>(n->children.size()) : 0;
}

AtkObject* refChild(AtkObject* object, gint index) {
  ControlNode* n = node(object);
  if (!n || index < 0 || static_cast<size_t>(index) >= n->children.size())
    return nullptr;
  // Returns a new reference, which the ATK caller releases.
  return ATK_OBJECT(g_object_ref(n->children[static_cast<size_t>(index)]));
}

gint getIndexInParent(AtkObject* object) {
  ControlNode* n = node(object);
  if (!n || !n->parent)
    return -1;
  // Linear search by pointer in the parent's current list; -1 when the parent no longer lists this
  // object.
  auto it = std::find(n->parent->children.begin(), n->parent->children.end(), object);
  return it == n->parent->children.end() ? -1 : static_cast<gint>(it - n->parent->children.begin());
}

AtkStateSet* refStateSet(AtkObject* object) {
  AtkStateSet* set = atk_state_set_new();
  ControlNode* n = node(object);
  Control* c = n ? n->live() : nullptr;
  // markDefunct nulls canvas, so a defunct-marked node lands here even if its flag were still
  // alive.
  if (!c || !n->canvas) {
    atk_state_set_add_state(set, ATK_STATE_DEFUNCT);
    return set;
  }
  // gtk_widget_is_sensitive also counts insensitive ancestors, so while GtkHost::setEnabled(false)
  // holds, the controls drop ENABLED and SENSITIVE.
  for (AtkStateType s : statesOf(*c, gtk_widget_is_sensitive(n->canvas)))
    atk_state_set_add_state(set, s);
  return set;
}

void finalize(GObject* object) {
  // The node is owned by the object; its children are borrowed, so nothing is unreferenced here.
  delete node(object);
  G_OBJECT_CLASS(arden_control_accessible_parent_class)->finalize(object);
}

void arden_control_accessible_class_init(ArdenControlAccessibleClass* klass) {
  AtkObjectClass* atk = ATK_OBJECT_CLASS(klass);
  atk->get_name = getName;
  atk->get_description = getDescription;
  atk->get_role = getRole;
  atk->get_n_children = getNChildren;
  atk->ref_child = refChild;
  atk->get_index_in_parent = getIndexInParent;
  atk->ref_state_set = refStateSet;
  G_OBJECT_CLASS(klass)->finalize = finalize;
}

void arden_control_accessible_init(ArdenControlAccessible* self) {
  self->node = nullptr;
}

void arden_value_accessible_class_init(ArdenValueAccessibleClass*) {}

void arden_value_accessible_init(ArdenValueAccessible*) {}

// Screen (or window) position of the control: the canvas's origin plus the control's place.
void getExtents(AtkComponent* component,
                gint* x,
                gint* y,
                gint* width,
                gint* height,
                AtkCoordType coordType) {
  *x = *y = *width = *height = -1;
  ControlNode* n = node(component);
  Control* c = n ? n->live() : nullptr;
  // Until the canvas is realized it has no GdkWindow, and the extents stay -1.
  GdkWindow* own = n && n->canvas ? gtk_widget_get_window(n->canvas) : nullptr;
  if (!c || !own)
    return;
  gint ox = 0, oy = 0;
  gdk_window_get_origin(own, &ox, &oy);
  // Any coordinate type other than screen is made window-relative. Example: canvas origin
  // (500,300), toplevel origin (480,260), control at left 10 top 20 gives (30,60).
  if (coordType != ATK_XY_SCREEN) {
    GtkWidget* top = gtk_widget_get_toplevel(n->canvas);
    if (GdkWindow* tw = top ? gtk_widget_get_window(top) : nullptr) {
      gint tx = 0, ty = 0;
      gdk_window_get_origin(tw, &tx, &ty);
      ox -= tx;
      oy -= ty;
    }
  }
  const UiRect& r = c->pos();
  *x = ox + r.left;
  *y = oy + r.top;
  *width = r.width();
  *height = r.height();
}

gboolean grabFocus(AtkComponent* component) {
  Control* c = control(component);
  if (!c || !c->isFocusable() || !c->window())
    return FALSE;
  c->window()->setFocusControl(c);
  // Success is read back from the control, since setFocusControl may not move focus to it.
  return c->isFocused();
}

AtkLayer getLayer(AtkComponent*) {
  return ATK_LAYER_WIDGET;
}

void componentInit(AtkComponentIface* iface) {
  iface->get_extents = getExtents;
  iface->grab_focus = grabFocus;
  iface->get_layer = getLayer;
}

gint actionCount(AtkAction* action) {
  Control* c = control(action);
  // A control has at most one action, at index 0.
  return c && actionNameOf(*c) ? 1 : 0;
}

const gchar* actionName(AtkAction* action, gint index) {
  Control* c = control(action);
  return c && index == 0 ? actionNameOf(*c) : nullptr;
}

gboolean doAction(AtkAction* action, gint index) {
  Control* c = control(action);
  if (!c || index != 0 || !actionNameOf(*c) || !c->isEnabled())
    return FALSE;
  // Later, on the UI thread's loop: the click may open a modal dialog, and the reader's call
  // must be answered first.
  std::weak_ptr<bool> alive = c->aliveFlag();
  // c is captured raw, so it is used only while alive has not expired; it is checked again after
  // setFocusControl, because a focus change could destroy the control.
  postUiTask([c, alive] {
    if (alive.expired())
      return;
    if (c->isFocusable() && c->window())
      c->window()->setFocusControl(c);
    if (!alive.expired())
      c->activate();
  });
  // TRUE means the click was queued, not yet performed.
  return TRUE;
}

void actionInit(AtkActionIface* iface) {
  iface->get_n_actions = actionCount;
  iface->get_name = actionName;
  iface->do_action = doAction;
}

void getValueAndText(AtkValue* value, gdouble* current, gchar** text) {
  Control* c = control(value);
  const ValueInfo v = c ? valueOf(*c) : ValueInfo{};
  if (current)
    *current = v.value;
  if (text)
    *text = g_strdup_printf("%g", v.value);
}

AtkRange* getRange(AtkValue* value) {
  Control* c = control(value);
  const ValueInfo v = c ? valueOf(*c) : ValueInfo{};
  // For a number edit this is 0 to 1e9, as set by valueOf.
  return atk_range_new(v.minimum, v.maximum, nullptr);
}

void setValue(AtkValue*, gdouble) {
  // Progress bars are read-only; number edits are typed into.
}

void valueInit(AtkValueIface* iface) {
  iface->get_value_and_text = getValueAndText;
  iface->get_range = getRange;
  iface->set_value = setValue;
}

}  // namespace

AtkObject* newControlAccessible(Control& c, GtkWidget* canvas, ControlNode* parent) {
  // The type is fixed at creation: a control that gains a value later keeps the base type.
  const GType type =
      valueOf(c).present ? arden_value_accessible_get_type() : arden_control_accessible_get_type();
  AtkObject* object = ATK_OBJECT(g_object_new(type, nullptr));
  auto* n = new ControlNode;
  n->control = &c;
  n->alive = c.aliveFlag();
  n->canvas = canvas;
  n->self = object;
  n->parent = parent;
  n->name = nameOf(c);
  // Snapshot of what is announced, compared later to announce only changes.
  n->states = statesOf(c, gtk_widget_is_sensitive(canvas));
  n->value = valueOf(c).value;
  reinterpret_cast<ArdenControlAccessible*>(object)->node = n;
  object->role = roleOf(c);
  // parent must not be null: its self is read here.
  atk_object_set_parent(object, parent->self);
  return object;
}

ControlNode* nodeOf(AtkObject* object) {
  if (!G_TYPE_CHECK_INSTANCE_TYPE(object, arden_control_accessible_get_type()))
    return nullptr;
  return node(object);
}

void markDefunct(AtkObject* object) {
  ControlNode* n = nodeOf(object);
  if (!n)
    return;
  // With control and alive cleared, live() answers nullptr from now on; the node itself stays
  // until finalize, so late callbacks still find it. Children are borrowed, so clearing does not
  // unreference them.
  n->control = nullptr;
  n->alive.reset();
  n->parent = nullptr;
  n->children.clear();
  n->canvas = nullptr;
  atk_object_notify_state_change(object, ATK_STATE_DEFUNCT, TRUE);
}

}  // namespace ui::a11y
