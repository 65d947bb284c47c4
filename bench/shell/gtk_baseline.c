/* The start-up benchmark's baseline: a bare GTK3 program that opens an undecorated 1340x750
 * window named "Baseline" and paints one picture over it, decoded once at the size drawn. */
#include <gtk/gtk.h>

static GdkPixbuf* picture;

static gboolean draw(GtkWidget* widget, cairo_t* cr, gpointer unused) {
  (void)widget;
  (void)unused;
  if (picture) {
    gdk_cairo_set_source_pixbuf(cr, picture, 0, 0);
    cairo_paint(cr);
  }
  return FALSE;
}

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  if (argc > 1)
    picture = gdk_pixbuf_new_from_file_at_scale(argv[1], 1340, 750, FALSE, NULL);
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "Baseline");
  gtk_window_set_decorated(GTK_WINDOW(window), FALSE);
  gtk_window_set_default_size(GTK_WINDOW(window), 1340, 750);
  gtk_widget_set_app_paintable(window, TRUE);
  g_signal_connect(window, "draw", G_CALLBACK(draw), NULL);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), NULL);
  gtk_widget_show(window);
  gtk_main();
  return 0;
}
