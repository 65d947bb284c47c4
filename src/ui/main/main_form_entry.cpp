#include "ui/main/main_form_entry.h"

namespace arden::MainComponents {

// Replaced by the main window's own implementation.
bool openMainForm() {
  return false;
}

}  // namespace arden::MainComponents
