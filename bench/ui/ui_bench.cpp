// Window build and draw times on the offscreen host: a window of a few hundred controls built and
// drawn for the first time, a redraw after one text changes, and the sample window appearing.
//
//   build/release/bench/ui/ui_bench
//   xvfb-run -a build/release/bench/ui/ui_bench --benchmark_filter=Gtk   (a real window)

#include <benchmark/benchmark.h>

#include <cairo.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>

#include "ui/toolkit/fonts.h"
#include "ui/toolkit/global_manager.h"
#include "ui/toolkit/gtk_host.h"
#include "ui/toolkit/label.h"
#include "ui/toolkit/offscreen_host.h"
#include "ui/toolkit/ui_task.h"
#include "ui/toolkit/window_impl_base.h"

namespace {

namespace fs = std::filesystem;

class BenchWindow : public ui::WindowImplBase {
 public:
  BenchWindow(std::string folder, std::string file)
      : folder_(std::move(folder)), file_(std::move(file)) {}
  std::string getSkinFolder() override { return folder_; }
  std::string getSkinFile() override { return file_; }
  std::string getWindowClassName() const override { return "Bench"; }
  void paint(cairo_t* cr, const ui::UiRect& dirty) override {
    ++paints;
    WindowImplBase::paint(cr, dirty);
  }
  int paints = 0;

 private:
  std::string folder_;
  std::string file_;
};

// A copy of the sample skin with one more layout: 60 rows of five controls each (300 controls).
std::string makeSkin() {
  fs::path dir = fs::temp_directory_path() / ("arden_ui_bench_" + std::to_string(getpid()));
  fs::remove_all(dir);
  fs::copy(std::string(ARDEN_TEST_DATA) + "/ui/skin", dir, fs::copy_options::recursive);
  std::ofstream out(dir / "resources/themes/default/sample/big.xml");
  out << "<Window size=\"900,700\" caption=\"0,0,0,30\"><VListBox bkcolor=\"bk_main\" "
         "vscrollbar=\"true\" padding=\"8,8,8,8\">";
  for (int row = 0; row < 60; ++row) {
    out << "<HBox height=\"30\" childmargin=\"6\">"
        << "<Label name=\"label_" << row << "\" textid=\"STRING_ITEM_" << row % 4
        << "\" width=\"180\"/>"
        << "<Button class=\"btn_big\" width=\"120\" textid=\"STRING_START_GAME\"/>"
        << "<Option class=\"btn_radio\" group=\"g" << row << "\" width=\"90\" textid=\"STRING_"
        << "SHUT_OPTION_EXIT\"/>"
        << "<Progress class=\"progress_half\" width=\"120\" height=\"10\" valign=\"center\" "
           "progresscolor=\"blue\" bkcolor=\"lightgray\"/>"
        << "<Control bkimage=\"file='../public/panel.png' corner='8,8,8,8'\"/>"
        << "</HBox>";
  }
  out << "</VListBox></Window>";
  return (dir / "resources/").string();
}

struct Setup {
  ui::OffscreenHostFactory factory;
  std::string root;
  Setup() {
    ui::registerLauncherFonts(ui::defaultFontFolder());
    root = makeSkin();
    ui::GlobalManager::setHostFactory(&factory);
    ui::GlobalManager::setChannel("CN");
    ui::GlobalManager::startup(root, "themes/default", "zh_CN");
  }
  ~Setup() { fs::remove_all(fs::path(root).parent_path().parent_path()); }
};

Setup& setup() {
  static Setup s;
  return s;
}

void drawOnce(ui::Window* w) {
  ui::OffscreenHost* host = setup().factory.hostOf(w);
  cairo_surface_t* s = host->render();
  cairo_surface_destroy(s);
}

void closeWindow(ui::WindowImplBase* w) {
  w->close();
  ui::runPendingUiTasks();
}

void openAndDraw(benchmark::State& state, const char* file) {
  setup();
  for (auto _ : state) {
    auto* w = new BenchWindow("sample", file);
    w->create(nullptr, "Bench");
    w->showWindow(true, true);
    drawOnce(w);
    state.PauseTiming();
    closeWindow(w);
    ui::GlobalManager::takeProblems();
    state.ResumeTiming();
  }
}

void BM_BuildAndFirstDraw300Controls(benchmark::State& state) {
  openAndDraw(state, "big.xml");
}
BENCHMARK(BM_BuildAndFirstDraw300Controls)->Unit(benchmark::kMillisecond);

void BM_SampleWindowAppears(benchmark::State& state) {
  openAndDraw(state, "skin.xml");
}
BENCHMARK(BM_SampleWindowAppears)->Unit(benchmark::kMillisecond);

void BM_RedrawAfterTextChange(benchmark::State& state) {
  setup();
  auto* w = new BenchWindow("sample", "big.xml");
  w->create(nullptr, "Bench");
  w->showWindow(true, true);
  drawOnce(w);
  auto* label = w->findControl<ui::Label>("label_3");
  int i = 0;
  for (auto _ : state) {
    label->setText("progress " + std::to_string(i++));
    drawOnce(w);
  }
  closeWindow(w);
}
BENCHMARK(BM_RedrawAfterTextChange)->Unit(benchmark::kMillisecond);

// From the request to a mapped GTK window whose first frame has been drawn.
void BM_GtkWindowAppears(benchmark::State& state) {
  if (!getenv("DISPLAY") || !ui::GtkHostFactory::initGtk()) {
    state.SkipWithError("no display");
    return;
  }
  setup();
  static ui::GtkHostFactory gtk;
  ui::GlobalManager::setHostFactory(&gtk);
  for (auto _ : state) {
    auto* w = new BenchWindow("sample", "skin.xml");
    w->create(nullptr, "Bench");
    w->showWindow(true, true);
    auto* host = static_cast<ui::GtkHost*>(w->host());
    // Until mapped and painted once; a bounded wait, so a broken display cannot hang the run.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!(gtk_widget_get_mapped(host->gtkWindow()) && w->paints > 0)) {
      if (!g_main_context_iteration(nullptr, FALSE))
        g_usleep(200);
      if (std::chrono::steady_clock::now() > deadline) {
        state.SkipWithError("the window did not appear within 5 s");
        return;
      }
    }
    state.PauseTiming();
    closeWindow(w);
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    state.ResumeTiming();
  }
  ui::GlobalManager::setHostFactory(&setup().factory);
}
BENCHMARK(BM_GtkWindowAppears)->Unit(benchmark::kMillisecond)->Iterations(20);

}  // namespace

BENCHMARK_MAIN();
