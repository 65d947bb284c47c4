#pragma once

// The base of the workflow's own states: the launcher's State interface plus the workflow they
// run in and the shared error report. Worker thread only.

#include <functional>
#include <memory>
#include <string>

#include "context/state.h"

namespace arden::workflow {

class Workflow;

class WorkflowState : public State {
 public:
  // Game phase.
  WorkflowState();
  explicit WorkflowState(int32_t phase);

  // Sends the failure as telemetry and opens the error dialog; the answer runs on the worker.
  void reportError(const std::string& firstButton,
                   const std::string& secondButton,
                   std::function<void(bool confirmed)> onAnswer);

 protected:
  // Ends the run in EnterGameState, after the skin reload when the run marked one.
  void finishToEnterGame();
  // Expires when this state is destroyed.
  std::weak_ptr<const bool> aliveToken() const { return alive_; }

  Workflow& workflow;

 private:
  // Expires with the state, so a continuation that arrives later can tell it was replaced.
  std::shared_ptr<const bool> alive_ = std::make_shared<const bool>(true);
};

}  // namespace arden::workflow
