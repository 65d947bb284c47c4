/* The start-up benchmark's baseline: a bare GTK3 program that opens an undecorated 1340x750
 * window named "Baseline" and paints one picture over it, decoded once at the size drawn.
 * With ARDEN_REPORT_FIRST_FRAME set it prints "first-frame <wall ms> <cpu ms> <main thread cpu
 * ms>" once its first frame has gone to the display, as the launcher does. */
#include <gtk/gtk.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

static GdkPixbuf* picture;
static gboolean reportPending;

static long long clockMs(clockid_t clock) {
  struct timespec now;
  clock_gettime(clock, &now);
  return (long long)now.tv_sec * 1000 + now.tv_nsec / 1000000;
}

/* Runs from the loop after the frame that drew the picture was finished. */
static gboolean report(gpointer unused) {
  (void)unused;
  gdk_display_sync(gdk_display_get_default()); /* the server has the frame once it answers */
  printf("first-frame %lld %lld %lld\n", clockMs(CLOCK_REALTIME),
         clockMs(CLOCK_PROCESS_CPUTIME_ID), clockMs(CLOCK_THREAD_CPUTIME_ID));
  fflush(stdout);
  return G_SOURCE_REMOVE;
}

static gboolean draw(GtkWidget* widget, cairo_t* cr, gpointer unused) {
  (void)widget;
  (void)unused;
  if (picture) {
    gdk_cairo_set_source_pixbuf(cr, picture, 0, 0);
    cairo_paint(cr);
  }
  if (reportPending) {
    reportPending = FALSE;
    g_idle_add_full(G_PRIORITY_DEFAULT, report, NULL, NULL);
  }
  return FALSE;
}

int main(int argc, char** argv) {
  const char* wanted = getenv("ARDEN_REPORT_FIRST_FRAME");
  reportPending = wanted && *wanted && strcmp(wanted, "0") != 0;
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
