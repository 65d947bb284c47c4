// Window build and draw times on the offscreen host: a window of a few hundred controls built and
// drawn for the first time (goal for a dialog: < 50 ms to the first frame), a full redraw after
// one text changes, a partial redraw after a progress message (goal < 5 ms), and the sample window
// appearing.
//
//   build/release/bench/ui/ui_bench
//   xvfb-run -a build/release/bench/ui/ui_bench --benchmark_filter=Gtk   (a real window)

#include <benchmark/benchmark.h>

#include <cairo.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>

#include "ui/toolkit/hosts/gtk_host.h"
#include "ui/toolkit/hosts/offscreen_host.h"
#include "ui/toolkit/hosts/ui_task.h"
#include "ui/toolkit/layout/global_manager.h"
#include "ui/toolkit/paint/fonts.h"
#include "ui/toolkit/widgets/label.h"
#include "ui/toolkit/widgets/window_impl_base.h"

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
        << "<Progress name=\"progress_" << row
        << "\" class=\"progress_half\" width=\"120\" height=\"10\" valign=\"center\" "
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

// What a progress message costs on screen: a label's text and a bar's value change, and only the
// invalidated rectangle is repainted over the previous frame, as the GTK host does.
// Goal: < 5 ms.
void BM_RedrawAfterProgressMessage(benchmark::State& state) {
  setup();
  auto* w = new BenchWindow("sample", "big.xml");
  w->create(nullptr, "Bench");
  w->showWindow(true, true);
  ui::OffscreenHost* host = setup().factory.hostOf(w);
  cairo_surface_t* frame = host->render();
  auto* label = w->findControl<ui::Label>("label_3");
  auto* bar = w->findControl<ui::Progress>("progress_3");
  int i = 0;
  int64_t pixels = 0;
  for (auto _ : state) {
    label->setText("12.5MB/1.0GB " + std::to_string(i));
    bar->setValue(i++ % 100);
    ui::UiRect painted = host->renderDamage(frame);
    pixels += static_cast<int64_t>(painted.width()) * painted.height();
  }
  state.counters["pixels_per_frame"] =
      benchmark::Counter(static_cast<double>(pixels), benchmark::Counter::kAvgIterations);
  cairo_surface_destroy(frame);
  closeWindow(w);
}
BENCHMARK(BM_RedrawAfterProgressMessage)->Unit(benchmark::kMillisecond);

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
