/*
 * Holds a one-line text field and a cycling drop-down. RichEdit keeps the text as UTF-8 with two
 * byte offsets, anchor_ and caret_, whose ordered pair is the selection. Keys, typed or pasted
 * text and mouse presses move these offsets or edit text_. Each change ends in keepCaretVisible,
 * which recomputes scrollX_ from pixel widths measured by textX, and paintText draws from that
 * scroll offset. Combo keeps a list of strings and copies the chosen one into the label's text.
 */
#include "ui/toolkit/widgets/rich_edit.h"

#include <pango/pangocairo.h>

#include <cstdlib>

#include "ui/toolkit/hosts/window_host.h"
#include "ui/toolkit/layout/global_manager.h"
#include "ui/toolkit/widgets/messages.h"
#include "ui/toolkit/widgets/window.h"

namespace ui {

namespace {

// Steps back over UTF-8 continuation bytes (10xxxxxx) to the lead byte. For "aé" (61 C3 A9) and
// pos 3: p becomes 2, A9 is a continuation byte, so the result is 1.
int prevCharStart(const std::string& s, int pos) {
  if (pos <= 0)
    return 0;
  int p = pos - 1;
  while (p > 0 && (static_cast<unsigned char>(s[static_cast<size_t>(p)]) & 0xC0) == 0x80)
    --p;
  return p;
}

// Mirror of prevCharStart: from pos 1 in "aé", byte 2 (A9) is skipped and the result is 3, the end
// of "é". It returns n, not beyond it, at the end of the string.
int nextCharEnd(const std::string& s, int pos) {
  int n = static_cast<int>(s.size());
  if (pos >= n)
    return n;
  int p = pos + 1;
  while (p < n && (static_cast<unsigned char>(s[static_cast<size_t>(p)]) & 0xC0) == 0x80)
    ++p;
  return p;
}

// Counts characters, not bytes, by counting every byte that is not a continuation byte: "aé" gives
// 2.
int charCount(const std::string& s) {
  int n = 0;
  for (unsigned char c : s) {
    if ((c & 0xC0) != 0x80)
      ++n;
  }
  return n;
}

}  // namespace

RichEdit::RichEdit() {
  align_ = kAlignLeft | kAlignVCenter;
  ellipsis_ = false;
}

bool RichEdit::setAttribute(const std::string& n, const std::string& v) {
  bool b;
  if (n == "number") {
    if (!parseBool(v, numberOnly_))
      return false;
  } else if (n == "multiline" || n == "rich") {
    // These two names are accepted when the value parses as a boolean, but the value is not
    // stored.
    return parseBool(v, b);
  } else if (n == "wantreturnmsg" || n == "wantreturn") {
    return parseBool(v, wantReturn_);
  } else if (n == "readonly") {
    return parseBool(v, readOnly_);
  } else if (n == "maxchar") {
    return parseInt(v, maxChars_);
  } else if (n == "prompttext") {
    prompt_ = v;
  } else if (n == "prompttextid") {
    promptId_ = v;
  } else if (n == "align") {
    // "hcenter,vcenter" and friends; the label parser understands them.
    return Label::setAttribute(n, v);
  } else if (n == "text") {
    setText(v);
  } else {
    return Label::setAttribute(n, v);
  }
  return true;
}

void RichEdit::setText(const std::string& text) {
  text_ = text;
  textId_.clear();
  caret_ = anchor_ = static_cast<int>(text_.size());
  keepCaretVisible();
  invalidate();
}

void RichEdit::changed() {
  keepCaretVisible();
  invalidate();
  fireEvent(EventType::kTextChange);
}

std::string RichEdit::selectedText() const {
  return text_.substr(static_cast<size_t>(selectionStart()),
                      static_cast<size_t>(selectionEnd() - selectionStart()));
}

// A negative end means the end of the text, so setSel(0, -1) selects everything.
void RichEdit::setSel(int start, int end) {
  int n = static_cast<int>(text_.size());
  // Offsets land on character boundaries.
  auto snap = [&](int p) {
    p = std::clamp(p, 0, n);
    // A byte offset inside a multi-byte character moves back to that character's first byte, so
    // later erases and substrings never split a character.
    while (p > 0 && p < n &&
           (static_cast<unsigned char>(text_[static_cast<size_t>(p)]) & 0xC0) == 0x80)
      --p;
    return p;
  };
  anchor_ = snap(start);
  caret_ = snap(end < 0 ? n : end);
  keepCaretVisible();
  invalidate();
}

void RichEdit::moveCaret(int to, bool extend) {
  caret_ = to;
  if (!extend)
    anchor_ = caret_;
  keepCaretVisible();
  invalidate();
}

bool RichEdit::deleteSelection() {
  if (anchor_ == caret_)
    return false;
  int a = selectionStart(), b = selectionEnd();
  text_.erase(static_cast<size_t>(a), static_cast<size_t>(b - a));
  caret_ = anchor_ = a;
  return true;
}

int RichEdit::textX(int offset) const {
  if (offset <= 0)
    return 0;
  return measureText(std::string_view(text_).substr(0, static_cast<size_t>(offset)),
                     normalTextStyle(), -1)
      .cx;
}

int RichEdit::indexAt(int x) const {
  UiRect rc = pos_.deflate(textPadding_);
  int total = textX(static_cast<int>(text_.size()));
  // The origin has to match the one paintText computes, or clicks land on the wrong character.
  int origin = rc.left - scrollX_;
  if (scrollX_ == 0 && total < rc.width()) {
    if (align_ & kAlignHCenter)
      origin = rc.left + (rc.width() - total) / 2;
    else if (align_ & kAlignRight)
      origin = rc.right - total;
  }
  // Finds the character boundary nearest to x, with offset 0 as the starting candidate.
  int best = 0, bestDist = std::abs(x - origin);
  for (int p = nextCharEnd(text_, 0); p <= static_cast<int>(text_.size());
       p = nextCharEnd(text_, p)) {
    int d = std::abs(x - (origin + textX(p)));
    if (d < bestDist) {
      best = p;
      bestDist = d;
    }
    // nextCharEnd returns the length again once it reaches the end, so without this break the loop
    // would never finish.
    if (p == static_cast<int>(text_.size()))
      break;
  }
  return best;
}

void RichEdit::keepCaretVisible() {
  int width = pos_.deflate(textPadding_).width();
  if (width <= 0) {
    scrollX_ = 0;
    return;
  }
  int total = textX(static_cast<int>(text_.size()));
  // Text that fits is never scrolled.
  if (total < width) {
    scrollX_ = 0;
    return;
  }
  int x = textX(caret_);
  // The 1-pixel caret must lie in columns 0 to width-1. With width 100, total 300 and a caret at x
  // 150 while scrollX_ is 0, scrollX_ becomes 51.
  if (x - scrollX_ > width - 1)
    scrollX_ = x - width + 1;
  if (x < scrollX_)
    scrollX_ = x;
  // No empty space right of the text while it is longer than the field.
  scrollX_ = std::clamp(scrollX_, 0, std::max(0, total - width + 1));
}

bool RichEdit::onKeyDown(uint32_t keyWithMods) {
  if (!isEnabled())
    return false;
  uint32_t key = keyWithMods & kKeyMask;
  bool shift = (keyWithMods & kModShift) != 0;
  bool ctrl = (keyWithMods & kModCtrl) != 0;
  int n = static_cast<int>(text_.size());
  // Ctrl+A, C, X and V are consumed even when they change nothing. Other Ctrl keys fall through to
  // the plain handling below.
  if (ctrl) {
    switch (key) {
      case kKeyA:
        setSel(0, n);
        return true;
      case kKeyC:
      case kKeyX:
        if (anchor_ != caret_ && window_ && window_->host()) {
          window_->host()->setClipboardText(selectedText());
          // Cut deletes only after the copy, and in a read-only field it only copies.
          if (key == kKeyX && !readOnly_ && deleteSelection())
            changed();
        }
        return true;
      case kKeyV:
        if (window_ && window_->host())
          onChar(window_->host()->clipboardText());
        return true;
      default:
        break;
    }
  }
  switch (key) {
    case kKeyReturn:
      // Only a plain Enter raises the event. Shift+Enter and Ctrl+Enter return false and are left
      // to the window.
      if (wantReturn_ && !shift && !ctrl) {
        fireEvent(EventType::kReturn, 0, 0, kKeyReturn);
        return true;
      }
      return false;
    case kKeyBack:
      if (readOnly_)
        return true;
      // With a selection, Backspace removes only the selection. Otherwise it removes the whole
      // character before the caret.
      if (!deleteSelection()) {
        if (caret_ == 0)
          return true;
        int p = prevCharStart(text_, caret_);
        text_.erase(static_cast<size_t>(p), static_cast<size_t>(caret_ - p));
        caret_ = anchor_ = p;
      }
      changed();
      return true;
    case kKeyDelete:
      if (readOnly_)
        return true;
      if (!deleteSelection()) {
        if (caret_ >= n)
          return true;
        text_.erase(static_cast<size_t>(caret_),
                    static_cast<size_t>(nextCharEnd(text_, caret_) - caret_));
      }
      changed();
      return true;
    case kKeyLeft:
      // A plain Left collapses a selection to its start instead of moving; Right collapses it to
      // its end.
      if (!shift && anchor_ != caret_)
        moveCaret(selectionStart(), false);
      else
        moveCaret(prevCharStart(text_, caret_), shift);
      return true;
    case kKeyRight:
      if (!shift && anchor_ != caret_)
        moveCaret(selectionEnd(), false);
      else
        moveCaret(nextCharEnd(text_, caret_), shift);
      return true;
    case kKeyHome:
      moveCaret(0, shift);
      return true;
    case kKeyEnd:
      moveCaret(n, shift);
      return true;
    default:
      return false;
  }
}

bool RichEdit::onChar(const std::string& utf8) {
  if (!isEnabled() || readOnly_)
    return false;
  // Characters that remain after the selection is replaced. With maxchar 5 and "abc" with "b"
  // selected, kept is 2, so 3 more characters are accepted.
  int kept = charCount(text_) - charCount(selectedText());
  std::string accepted;
  for (size_t i = 0; i < utf8.size();) {
    size_t len = static_cast<size_t>(nextCharEnd(utf8, static_cast<int>(i))) - i;
    std::string ch = utf8.substr(i, len);
    i += len;
    unsigned char c0 = static_cast<unsigned char>(ch[0]);
    // Only the first byte is tested. A multi-byte character's lead byte is at least 0xC0, so the
    // digit filter also drops every non-ASCII character.
    if (c0 < 0x20 || c0 == 0x7F)
      continue;
    if (numberOnly_ && !(c0 >= '0' && c0 <= '9'))
      continue;
    if (maxChars_ > 0 && kept + charCount(accepted) >= maxChars_)
      break;
    accepted += ch;
  }
  if (accepted.empty())
    return true;
  deleteSelection();  // typed or pasted text replaces the selection
  text_.insert(static_cast<size_t>(caret_), accepted);
  caret_ += static_cast<int>(accepted.size());
  anchor_ = caret_;
  changed();
  return true;
}

void RichEdit::onButtonDown(int x, int y) {
  Label::onButtonDown(x, y);
  int at = indexAt(x);
  // The anchor stays here, so a following onMouseDrag selects from this point.
  caret_ = anchor_ = at;
  invalidate();
}

void RichEdit::onMouseDrag(int x, int) {
  // Dragging selects from where the button went down; the field scrolls along.
  caret_ = indexAt(x);
  keepCaretVisible();
  invalidate();
}

void RichEdit::setPos(const UiRect& rc) {
  Label::setPos(rc);
  keepCaretVisible();
}

void RichEdit::paintText(cairo_t* cr) {
  UiRect rc = pos_.deflate(textPadding_);
  TextStyle st = textStyle(currentState());
  if (rc.empty())
    return;
  if (text_.empty()) {
    std::string prompt = promptId_.empty() ? prompt_ : GlobalManager::langText(promptId_);
    if (!prompt.empty()) {
      // Replaces the colour's top byte with 0x80 and keeps its low 24 bits.
      st.color = (st.color & 0x00FFFFFF) | 0x80000000;
      drawText(cr, prompt, rc, st);
    }
  }
  int total = text_.empty() ? 0 : textX(static_cast<int>(text_.size()));
  // Where the text starts: by the alignment while it fits, else scrolled.
  int origin = rc.left - scrollX_;
  if (scrollX_ == 0 && total < rc.width()) {
    if (st.align & kAlignHCenter)
      origin = rc.left + (rc.width() - total) / 2;
    else if (st.align & kAlignRight)
      origin = rc.right - total;
  }
  cairo_save(cr);
  cairo_rectangle(cr, rc.left, rc.top, rc.width(), rc.height());
  cairo_clip(cr);
  // An empty field measures "0" so the caret still has a line height.
  int lineH = measureText(text_.empty() ? std::string("0") : text_, st, -1).cy;
  int y = rc.top + (rc.height() - lineH) / 2;
  if (anchor_ != caret_ && isFocused()) {
    int a = origin + textX(selectionStart()), b = origin + textX(selectionEnd());
    fillRect(cr, {a, y, b, y + lineH}, 0x803D8BFF);
  }
  if (!text_.empty()) {
    TextStyle left = st;
    // Alignment is already part of origin. The text is drawn left-aligned in a box exactly its
    // width, so the label does not move it a second time.
    left.align = (st.align & ~(kAlignHCenter | kAlignRight));
    drawText(cr, text_, {origin, rc.top, origin + total + 2, rc.bottom}, left);
  }
  if (isFocused()) {
    int x = std::clamp(origin + textX(caret_), rc.left, rc.right - 1);
    fillRect(cr, {x, y, x + 1, y + lineH}, st.color);
  }
  cairo_restore(cr);
}

Combo::Combo() {
  align_ = kAlignLeft | kAlignVCenter;
}

bool Combo::setAttribute(const std::string& n, const std::string& v) {
  if (n == "dropbox") {
    dropBox_ = v;
    return true;
  }
  if (n == "dropboxsize" || n == "vscrollbar" || n == "textpadding") {
    if (n == "textpadding")
      return Label::setAttribute(n, v);
    return true;
  }
  return Label::setAttribute(n, v);
}

void Combo::addItemText(const std::string& text) {
  items_.push_back(text);
  // The first item added is shown at once, without raising the select event.
  if (current_ < 0)
    selectItem(0, false);
}

bool Combo::selectItem(int index, bool triggerEvent) {
  if (index < 0 || index >= count())
    return false;
  current_ = index;
  text_ = items_[static_cast<size_t>(index)];
  textId_.clear();
  invalidate();
  if (triggerEvent)
    fireEvent(EventType::kSelect);
  return true;
}

bool Combo::onKeyDown(uint32_t key) {
  if (key == kKeyDown || key == kKeyRight)
    return selectItem(current_ + 1) || true;
  if (key == kKeyUp || key == kKeyLeft)
    return selectItem(current_ - 1) || true;
  if (key == kKeyHome)
    return selectItem(0) || true;
  if (key == kKeyEnd)
    return selectItem(count() - 1) || true;
  return Label::onKeyDown(key);
}

void Combo::activate() {
  // Handlers of the select event may destroy this control. The weak pointer shows whether it still
  // exists before the click event is raised.
  std::weak_ptr<bool> alive = alive_;
  if (count() > 0)
    selectItem((current_ + 1) % count());
  if (!alive.expired())
    fireEvent(EventType::kClick);
}

}  // namespace ui
