/*
 * Runs closures later on the UI thread. It uses the framework's UI task queue when that accepts
 * the closure, and otherwise a one-shot idle source on GLib's default context that destroyTask
 * frees.
 */
#include "ui/toolkit/hosts/ui_task.h"

#include <glib.h>

#include "base/framework_thread.h"

namespace ui {

namespace {

gboolean runOnce(gpointer data) {
  auto* task = static_cast<std::function<void()>*>(data);
  (*task)();
  return G_SOURCE_REMOVE;
}

void destroyTask(gpointer data) {
  delete static_cast<std::function<void()>*>(data);
}

}  // namespace

void postUiTask(std::function<void()> task) {
  std::function<void()> copy = task;
  if (nbase::FrameworkThread::postTask(nbase::kThreadUI, std::move(task)))
    return;
  GSource* source = g_idle_source_new();
  g_source_set_priority(source, G_PRIORITY_DEFAULT);
  g_source_set_callback(source, runOnce, new std::function<void()>(std::move(copy)), destroyTask);
  g_source_attach(source, nullptr);
  g_source_unref(source);
}

void runPendingUiTasks() {
  // Capped at 1000 iterations so tasks that keep reposting cannot loop forever; FALSE means an
  // iteration never blocks.
  for (int i = 0; i < 1000 && g_main_context_iteration(nullptr, FALSE); ++i) {
  }
}

}  // namespace ui
