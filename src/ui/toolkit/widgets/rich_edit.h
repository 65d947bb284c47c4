#pragma once

// RichEdit: a one-line edit field (digits only on request, Enter reported as an event) with a
// caret, a selection (Shift with the arrow keys, Home and End, the mouse, Ctrl+A), the clipboard
// (Ctrl+C, Ctrl+X, Ctrl+V) and horizontal scrolling that keeps the caret inside the field.
// Combo: a drop-down list; shows the selected item's text and cycles with the arrow keys.

#include <algorithm>
#include <string>
#include <vector>

#include "ui/toolkit/widgets/label.h"

namespace ui {

class RichEdit : public Label {
 public:
  RichEdit();
  std::string_view typeName() const override { return "RichEdit"; }
  bool isInteractive() const override { return true; }
  bool isFocusable() const override { return isEnabled() && !readOnly_; }
  bool setAttribute(const std::string& name, const std::string& value) override;

  void setText(const std::string& text) override;
  std::string getText() const { return text_; }
  bool numberOnly() const { return numberOnly_; }
  int caret() const { return caret_; }
  // Byte offsets of the selection, start <= end; equal when nothing is selected.
  int selectionStart() const { return std::min(anchor_, caret_); }
  int selectionEnd() const { return std::max(anchor_, caret_); }
  std::string selectedText() const;
  void setSel(int start, int end);
  // How far the text is scrolled to the left, in pixels.
  int scrollOffset() const { return scrollX_; }

  bool onKeyDown(uint32_t key) override;
  bool onChar(const std::string& utf8) override;
  void onButtonDown(int x, int y) override;
  void onMouseDrag(int x, int y) override;
  void setPos(const UiRect& rc) override;

 protected:
  void paintText(cairo_t* cr) override;

 private:
  void changed();
  void moveCaret(int to, bool extend);
  bool deleteSelection();
  int indexAt(int x) const;
  int textX(int offset) const;  // pixel x of a byte offset from the text's start
  void keepCaretVisible();
  int anchor_ = 0;
  int scrollX_ = 0;
  bool numberOnly_ = false;
  bool wantReturn_ = false;
  bool readOnly_ = false;
  int maxChars_ = 0;  // 0: unlimited
  int caret_ = 0;     // byte offset into text_
  std::string prompt_;
  std::string promptId_;
};

class Combo : public Label {
 public:
  Combo();
  std::string_view typeName() const override { return "Combo"; }
  bool isInteractive() const override { return true; }
  bool isFocusable() const override { return isEnabled(); }
  bool setAttribute(const std::string& name, const std::string& value) override;

  void addItemText(const std::string& text);
  int count() const { return static_cast<int>(items_.size()); }
  int currentSel() const { return current_; }
  bool selectItem(int index, bool triggerEvent = true);
  const std::string& dropBoxAttributes() const { return dropBox_; }

  bool onKeyDown(uint32_t key) override;
  void activate() override;

 private:
  std::vector<std::string> items_;
  int current_ = -1;
  std::string dropBox_;
};

}  // namespace ui
