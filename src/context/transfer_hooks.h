#pragma once

// Binds the transfer engine to the context's hooks: the engine reads its settings from the
// context and notifies the main window through it. A template over the engine, so the context
// does not link the engine; pass DownloadManager::instance() in the launcher.

#include "context/launcher_context.h"
#include "transfer/transfer_interfaces.h"

namespace arden {

template <typename Engine>
void addTransferHooks(ContextHooks& hooks,
                      LauncherContext& context,
                      Engine& engine,
                      TransferTelemetry* telemetry) {
  hooks.initialiseTransfer = [&context, &engine, telemetry] {
    engine.initialise(&context, &context, telemetry);
  };
  hooks.shutdownTransfer = [&engine] { engine.shutdown(); };
  hooks.reapplyLimit = [&engine](int mode) { engine.reapplyLimit(mode); };
}

}  // namespace arden
