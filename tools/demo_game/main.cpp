// The demo stand-in for the game: a small window that behaves towards the launcher as the real
// game does (instance lock, bus window, registration, pre-download queries, raise on request,
// tray balloons) and shows what it was started with and what the launcher answered.

#include <gtk/gtk.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "base/framework_thread.h"
#include "game_link.h"

namespace {

using arden::demo::GameLink;
using arden::demo::LinkStatus;

// Names the pre-download states 0 to 4; the initial -1, and any other value, reads as not asked
// yet.
const char* statusText(int status) {
  switch (status) {
    case 0:
      return "nothing to pre-download";
    case 1:
      return "next version available";
    case 2:
      return "paused or waiting";
    case 3:
      return "downloading";
    case 4:
      return "ready to install";
    default:
      return "not asked yet";
  }
}

// Falls back to "." when readlink fails; otherwise the link target is cut at its last '/'.
std::string exeFolder() {
  std::vector<char> buf(4096);
  ssize_t n = readlink("/proc/self/exe", buf.data(), buf.size() - 1);
  if (n <= 0)
    return ".";
  std::string path(buf.data(), static_cast<size_t>(n));
  return path.substr(0, path.find_last_of('/'));
}

// The release writes its version into the data folder, so each published version shows its own.
std::string gameVersion() {
  // A missing file or an empty first line gives "unknown".
  std::ifstream in(exeFolder() + "/TORV_Data/version.txt");
  std::string version;
  std::getline(in, version);
  return version.empty() ? "unknown" : version;
}

// Joins the arguments with single spaces and no quoting, so an argument that contains a space
// cannot be told apart from two.
std::string commandLine(int argc, char** argv) {
  std::string text;
  for (int i = 0; i < argc; ++i)
    text += (i ? " " : "") + std::string(argv[i]);
  return text;
}

// Tests and the demo read what the game saw, one line per event.
void record(const std::string& line) {
  // Does nothing unless ARDEN_DEMO_GAME_LOG names a file. The file is opened in append mode for
  // each line, so the lines of separate runs accumulate.
  const char* path = getenv("ARDEN_DEMO_GAME_LOG");
  if (!path || !*path)
    return;
  std::ofstream out(path, std::ios::app);
  out << line << '\n';
}

// The widgets belong to GTK once packed into the window; the link is owned here and released by
// the thread's cleanup.
struct GameWindow {
  GtkWidget* window = nullptr;
  GtkWidget* status = nullptr;
  GtkWidget* figures = nullptr;
  std::unique_ptr<GameLink> link;
};

void showStatus(GameWindow& ui, const LinkStatus& s) {
  gtk_label_set_text(GTK_LABEL(ui.status),
                     (std::string("Pre-download: ") + statusText(s.preDownloadStatus)).c_str());
  std::ostringstream figures;
  // Integer division rounds down: 5242880 bytes shows as 5 MiB, and 2047 bytes per second as 1
  // KiB/s.
  figures << s.doneBytes / 1048576 << " of " << s.totalBytes / 1048576 << " MiB, "
          << s.bytesPerSecond / 1024 << " KiB/s, " << s.secondsLeft << " s left";
  gtk_label_set_text(GTK_LABEL(ui.figures), figures.str().c_str());
}

void askLauncher(GameWindow& ui) {
  // Registers first; when no launcher window is found, the three queries are skipped until the
  // next try.
  if (!ui.link->registerWithLauncher())
    return;
  ui.link->askStatus();
  ui.link->askBytes();
  ui.link->askSpeed();
}

GtkWidget* addButton(GtkWidget* box, const char* text, GCallback callback, GameWindow* ui) {
  GtkWidget* button = gtk_button_new_with_label(text);
  // The swapped connection passes ui as the handler's first argument, which is why the callbacks
  // below take a GameWindow*.
  g_signal_connect_swapped(button, "clicked", callback, ui);
  gtk_box_pack_start(GTK_BOX(box), button, FALSE, FALSE, 0);
  return button;
}

void buildWindow(GameWindow& ui, const std::string& version, const std::string& cmdline) {
  ui.window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(ui.window), ("Ardenvale " + version).c_str());
  gtk_window_set_default_size(GTK_WINDOW(ui.window), 560, 300);
  // Closing or destroying the window quits the framework thread, which makes runOnCurrentThread
  // return in main.
  g_signal_connect(ui.window, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer) {
                     nbase::FrameworkThread::current()->quit();
                   }),
                   nullptr);

  GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 10);
  gtk_container_set_border_width(GTK_CONTAINER(box), 20);
  gtk_container_add(GTK_CONTAINER(ui.window), box);

  GtkWidget* title = gtk_label_new(nullptr);
  gtk_label_set_markup(GTK_LABEL(title), ("<span size='xx-large' weight='bold'>Ardenvale</span>\n"
                                          "<span size='large'>version " +
                                          version + "</span>")
                                             .c_str());
  gtk_box_pack_start(GTK_BOX(box), title, FALSE, FALSE, 0);

  GtkWidget* args = gtk_label_new(("Started as: " + cmdline).c_str());
  gtk_label_set_line_wrap(GTK_LABEL(args), TRUE);
  gtk_label_set_selectable(GTK_LABEL(args), TRUE);
  gtk_box_pack_start(GTK_BOX(box), args, FALSE, FALSE, 0);

  ui.status = gtk_label_new(nullptr);
  ui.figures = gtk_label_new(nullptr);
  gtk_box_pack_start(GTK_BOX(box), ui.status, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(box), ui.figures, FALSE, FALSE, 0);

  GtkWidget* row = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 8);
  gtk_box_pack_end(GTK_BOX(box), row, FALSE, FALSE, 0);
  // The unary + turns each capture-free lambda into a plain function pointer that G_CALLBACK can
  // cast.
  addButton(row, "Ask the launcher", G_CALLBACK(+[](GameWindow* w) { askLauncher(*w); }), &ui);
  addButton(row, "Tray balloon", G_CALLBACK(+[](GameWindow* w) {
              w->link->requestBalloon("Ardenvale", "Greetings from the game.");
            }),
            &ui);
  // Destroying the window fires its destroy handler, which ends the thread.
  addButton(row, "Quit", G_CALLBACK(+[](GameWindow* w) { gtk_widget_destroy(w->window); }), &ui);
}

class GameThread : public nbase::FrameworkThread {
 public:
  GameThread(int argc, char** argv) : FrameworkThread("GameMain", nbase::kThreadUI) {
    version_ = gameVersion();
    cmdline_ = commandLine(argc, argv);
  }
  int exitCode() const { return exitCode_; }

 protected:
  void init() override {
    std::string error;
    ui_.link = GameLink::open(
        nbase::kThreadUI,
        [this](const LinkStatus& s, int message) {
          // A raise brings the window to the front; every other answer is logged with the status
          // it left. The labels are refreshed in both cases.
          if (message == arden::demo::kMsgRaise) {
            gtk_window_present(GTK_WINDOW(ui_.window));
            record("raised");
          } else {
            record("answer " + std::to_string(message) + " status " +
                   std::to_string(s.preDownloadStatus));
          }
          showStatus(ui_, s);
        },
        &error);
    // Without a link (another copy running or no bus), the thread quits with exit code 1 before
    // any window is built.
    if (!ui_.link) {
      fprintf(stderr, "TORV.exe: %s\n", error.c_str());
      exitCode_ = 1;
      quit();
      return;
    }
    buildWindow(ui_, version_, cmdline_);
    showStatus(ui_, ui_.link->status());
    gtk_widget_show_all(ui_.window);
    record("started " + version_ + " " + cmdline_);
    // The launcher may not have its window up yet; ask again now and then, as the game does.
    askLauncher(ui_);
    // The launcher is asked again every two seconds, so a launcher that starts later still gets
    // the registration.
    nbase::FrameworkThread::postRepeatedTask(
        nbase::kThreadUI, [this] { askLauncher(ui_); }, std::chrono::seconds(2));
  }
  // Drops the bus endpoint and the instance lock when the thread ends.
  void cleanup() override { ui_.link.reset(); }

 private:
  GameWindow ui_;
  std::string version_, cmdline_;
  int exitCode_ = 0;
};

}  // namespace

int main(int argc, char** argv) {
  // gtk_init_check returns false instead of aborting when no display is available.
  if (!gtk_init_check(&argc, &argv)) {
    fprintf(stderr, "TORV.exe needs a graphical session (no display found)\n");
    return 1;
  }
  GameThread thread(argc, argv);
  // Runs init and the event loop on the main thread, returning only after quit; the exit code is 1
  // only when the link could not be opened.
  thread.runOnCurrentThread();
  return thread.exitCode();
}
