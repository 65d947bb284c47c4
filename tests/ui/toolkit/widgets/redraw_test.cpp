// Partial redraws: a change invalidates only what it alters, and repainting just that rectangle
// over the previous frame gives the same picture as drawing the whole window again.

#include <gtest/gtest.h>

#include <cairo.h>

#include <cstring>

#include "ui/toolkit/hosts/ui_task.h"
#include "ui/toolkit/widgets/label.h"
#include "ui_test_support.h"

namespace ui {
namespace {

bool samePixels(cairo_surface_t* a, cairo_surface_t* b) {
  int w = cairo_image_surface_get_width(a), h = cairo_image_surface_get_height(a);
  if (w != cairo_image_surface_get_width(b) || h != cairo_image_surface_get_height(b))
    return false;
  for (int y = 0; y < h; ++y) {
    const unsigned char* ra =
        cairo_image_surface_get_data(a) + y * cairo_image_surface_get_stride(a);
    const unsigned char* rb =
        cairo_image_surface_get_data(b) + y * cairo_image_surface_get_stride(b);
    if (std::memcmp(ra, rb, static_cast<size_t>(w) * 4) != 0)
      return false;
  }
  return true;
}

class RedrawTest : public testing::UiTest {};

TEST_F(RedrawTest, ChangesRepaintOnlyTheirRectanglesAndMatchAFullDraw) {
  struct Case {
    const char* name;
    bool runTasksFirst;  // the posted layout pass runs before the frame, as on screen
  };
  const Case cases[] = {{"layout at paint", false}, {"layout from the task", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::RecordingWindow* w = open();
    ASSERT_NE(w, nullptr);
    OffscreenHost* host = factory_.hostOf(w);
    ASSERT_NE(host, nullptr);
    cairo_surface_t* frame = host->render();
    const UiSize size = w->clientSize();
    const UiRect whole{0, 0, size.cx, size.cy};

    // An auto-sized label growing moves the field beside it but not the rows below.
    auto* label = w->findControl<Label>("label_limit");
    Control* field = w->findControl("edit_limit");
    Control* below = w->findControl("progress");
    ASSERT_TRUE(label && field && below);
    const UiRect fieldBefore = field->pos();
    const UiRect belowBefore = below->pos();
    label->setText("A limit text much longer than the first one");
    if (c.runTasksFirst)
      runPendingUiTasks();
    UiRect painted = host->renderDamage(frame);
    EXPECT_NE(field->pos(), fieldBefore);
    EXPECT_EQ(below->pos(), belowBefore);
    EXPECT_FALSE(painted.empty());
    EXPECT_LT(painted.width() * painted.height(), whole.width() * whole.height() / 2);
    EXPECT_EQ(painted.unite(field->pos()), painted);
    EXPECT_EQ(painted.unite(fieldBefore), painted);
    cairo_surface_t* full = host->render();
    EXPECT_TRUE(samePixels(frame, full));
    cairo_surface_destroy(full);

    // A fixed-size label changing repaints its own rectangle only.
    auto* fixed = w->findControl<Label>("text_long");
    ASSERT_NE(fixed, nullptr);
    fixed->setText("short");
    EXPECT_EQ(host->renderDamage(frame), fixed->pos());
    full = host->render();
    EXPECT_TRUE(samePixels(frame, full));
    cairo_surface_destroy(full);

    // A progress value set again to what it shows repaints nothing; a new one only the bar.
    auto* bar = w->findControl<Progress>("progress");
    ASSERT_NE(bar, nullptr);
    bar->setValue(40);
    host->renderDamage(frame);
    bar->setValue(40);
    EXPECT_TRUE(host->damage().empty());
    bar->setValue(41);
    EXPECT_EQ(host->renderDamage(frame), bar->pos());
    full = host->render();
    EXPECT_TRUE(samePixels(frame, full));
    cairo_surface_destroy(full);

    cairo_surface_destroy(frame);
    w->close();
    runPendingUiTasks();
  }
}

}  // namespace
}  // namespace ui
