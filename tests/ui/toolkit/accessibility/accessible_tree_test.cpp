// The accessible objects of a real window under Xvfb: the drawing area's children mirror the
// controls, follow them as they change text, state and visibility, announce each change, and
// press a button through the default action.

#include <gtest/gtest.h>

#include <atk/atk.h>
#include <gtk/gtk.h>

#include <string>

#include "ui/toolkit/hosts/gtk_host.h"
#include "ui_test_support.h"
#include "xvfb.h"

namespace ui {
namespace {

using testing::RecordingWindow;
using testing::spinUntil;
using testing::Xvfb;

// An accessible below root with the given name (a new reference), or nullptr.
AtkObject* findNamed(AtkObject* root, const std::string& name) {
  // Depth-first search in which each child is a new reference from
  // atk_object_ref_accessible_child. A match is returned still holding that reference, and every
  // non-match is released after its subtree is searched, so on success the caller owns exactly one
  // reference.
  for (int i = 0; i < atk_object_get_n_accessible_children(root); ++i) {
    AtkObject* child = atk_object_ref_accessible_child(root, i);
    // A null child at some index is skipped, and the walk goes on to the next index.
    if (!child)
      continue;
    const char* n = atk_object_get_name(child);
    if (n && name == n)
      return child;
    AtkObject* found = findNamed(child, name);
    g_object_unref(child);
    if (found)
      return found;
  }
  return nullptr;
}

bool hasState(AtkObject* object, AtkStateType state) {
  // The state set is a new reference, released before returning, so the answer reflects the state
  // at the moment of the call.
  AtkStateSet* set = atk_object_ref_state_set(object);
  bool has = atk_state_set_contains_state(set, state);
  g_object_unref(set);
  return has;
}

// Counters bumped by the signal handlers below; the test waits for each to become nonzero rather
// than expecting exact counts.
struct Heard {
  int added = 0;
  int removed = 0;
  int renamed = 0;
  int enabledChanges = 0;
};

TEST(AccessibleTreeTest, TheMirrorFollowsTheControlsAndAnnouncesChanges) {
  Xvfb x;
  ASSERT_TRUE(x.start());
  setenv("DISPLAY", x.display().c_str(), 1);
  setenv("NO_AT_BRIDGE", "1", 1);  // the objects themselves, without a bus
  ASSERT_TRUE(GtkHostFactory::initGtk());
  GtkHostFactory factory;
  GlobalManager::shutdown();
  GlobalManager::setHostFactory(&factory);
  GlobalManager::setChannel("CN");
  ASSERT_TRUE(GlobalManager::startup(testing::sampleResourceRoot(), "themes/default", "en"));
  auto* w = new RecordingWindow("sample", "skin.xml");
  ASSERT_TRUE(w->create(nullptr, "Sample"));
  w->setScreenRect({40, 30, 680, 450});
  w->showWindow(true, true);
  auto* host = dynamic_cast<GtkHost*>(w->host());
  ASSERT_NE(host, nullptr);
  // The accessible objects are queried only once the window is mapped.
  ASSERT_TRUE(spinUntil([&] { return gtk_widget_get_mapped(host->gtkWindow()) != 0; }));

  AtkObject* canvas = gtk_widget_get_accessible(host->drawingArea());
  ASSERT_NE(canvas, nullptr);
  EXPECT_EQ(atk_object_get_role(canvas), ATK_ROLE_PANEL);
  AtkObject* game = nullptr;
  // The mirrored children can appear after mapping, so the search is retried while the loop spins.
  // game keeps the reference from findNamed until the end of the test.
  ASSERT_TRUE(spinUntil([&] { return (game = findNamed(canvas, "Start Game")) != nullptr; }));
  EXPECT_EQ(atk_object_get_role(game), ATK_ROLE_PUSH_BUTTON);
  EXPECT_EQ(atk_object_get_parent(game), canvas);
  EXPECT_TRUE(hasState(game, ATK_STATE_FOCUSABLE));
  EXPECT_TRUE(hasState(game, ATK_STATE_ENABLED));
  Control* control = w->findControl("btn_game");
  const UiRect r = control->pos();
  int ex = 0, ey = 0, ew = 0, eh = 0;
  // Extents relative to the window must equal the control's layout rectangle, so the mirror
  // reports the same coordinates as pos().
  atk_component_get_extents(ATK_COMPONENT(game), &ex, &ey, &ew, &eh, ATK_XY_WINDOW);
  EXPECT_EQ(ex, r.left);
  EXPECT_EQ(ey, r.top);
  EXPECT_EQ(ew, r.width());
  EXPECT_EQ(eh, r.height());
  ASSERT_EQ(atk_action_get_n_actions(ATK_ACTION(game)), 1);
  EXPECT_STREQ(atk_action_get_name(ATK_ACTION(game), 0), "press");

  Heard heard;
  // Unary plus turns each captureless lambda into a plain function pointer, which G_CALLBACK
  // needs; the final gpointer receives &heard.
  g_signal_connect(
      canvas, "children-changed::add",
      G_CALLBACK(+[](AtkObject*, guint, gpointer, gpointer h) { ++static_cast<Heard*>(h)->added; }),
      &heard);
  g_signal_connect(canvas, "children-changed::remove",
                   G_CALLBACK(+[](AtkObject*, guint, gpointer, gpointer h) {
                     ++static_cast<Heard*>(h)->removed;
                   }),
                   &heard);
  g_signal_connect(
      game, "property-change::accessible-name",
      G_CALLBACK(+[](AtkObject*, gpointer, gpointer h) { ++static_cast<Heard*>(h)->renamed; }),
      &heard);
  g_signal_connect(game, "state-change::enabled",
                   G_CALLBACK(+[](AtkObject*, gchar*, gboolean, gpointer h) {
                     ++static_cast<Heard*>(h)->enabledChanges;
                   }),
                   &heard);

  // Each change is checked only after its signal has been heard, because the mirror's update
  // arrives while the loop spins.
  control->setText("Go");
  EXPECT_TRUE(spinUntil([&] { return heard.renamed > 0; }));
  EXPECT_STREQ(atk_object_get_name(game), "Go");
  control->setEnabled(false);
  EXPECT_TRUE(spinUntil([&] { return heard.enabledChanges > 0; }));
  EXPECT_FALSE(hasState(game, ATK_STATE_ENABLED));
  control->setEnabled(true);

  // Hidden: the object leaves the tree and answers as defunct; shown again: a new object.
  control->setVisible(false);
  EXPECT_TRUE(spinUntil([&] { return heard.removed > 0; }));
  // game still holds its reference, so the removed object can still be asked for its state.
  EXPECT_TRUE(hasState(game, ATK_STATE_DEFUNCT));
  control->setVisible(true);
  EXPECT_TRUE(spinUntil([&] { return heard.added > 0; }));
  // Searched by the new text, since the rename outlasts hiding; the result is another fresh
  // reference.
  AtkObject* again = findNamed(canvas, "Go");
  ASSERT_NE(again, nullptr);
  EXPECT_NE(again, game);

  // The default action clicks, after the reader's call has returned.
  int clicks = 0;
  control->attachClick([&](EventArgs*) {
    ++clicks;
    return true;
  });
  // The action reports success at once, but the click handler has not run yet and only runs when
  // the loop spins.
  EXPECT_TRUE(atk_action_do_action(ATK_ACTION(again), 0));
  EXPECT_EQ(clicks, 0);
  EXPECT_TRUE(spinUntil([&] { return clicks == 1; }));
  EXPECT_TRUE(control->isFocused());
  // Releases both references taken through findNamed.
  g_object_unref(again);
  g_object_unref(game);

  w->close(0);
  // Closing completes asynchronously; the manager's window list empties only after the loop runs.
  EXPECT_TRUE(spinUntil([&] { return GlobalManager::windows().empty(); }));
  // The factory is a local of this test, so the manager's pointer to it is cleared before
  // shutdown.
  GlobalManager::setHostFactory(nullptr);
  GlobalManager::shutdown();
  x.stop();
}

}  // namespace
}  // namespace ui
