#pragma once

// The drawing area a toolkit window is drawn into, with an accessible object whose children
// mirror the window's controls (see control_accessible.h). After each frame it brings the mirror
// up to date and announces what changed: controls appearing or vanishing, new names, states and
// values. Nothing of this runs until an assistive technology asks for the accessible object.
// UI thread only.

#include <gtk/gtk.h>

namespace ui {
class Window;
}

namespace ui::a11y {

// A new drawing area for the window (a floating GTK reference, like gtk_drawing_area_new).
GtkWidget* newAccessibleCanvas(Window& window);

// Makes a top-level window read as a dialog (or as a plain frame again).
void setDialogRole(GtkWidget* topLevel, bool dialog);

}  // namespace ui::a11y
