/*
 * Provides a single-line text field and a drop-down choice, both built on the label control. The
 * field keeps its text as UTF-8 with the caret as a byte offset, which the helpers below move only
 * to character boundaries. Keys move the caret or delete around it, typed characters are filtered
 * and inserted at it, and each such edit repaints and fires a text-change event. Painting draws
 * the text, or a half-transparent prompt, and then a one-pixel caret placed by measuring the text
 * before it. The combo shows its selected item string as its label text and steps through the
 * items by arrow keys or activation.
 */
#include "ui/toolkit/rich_edit.h"

#include <pango/pangocairo.h>

#include "ui/toolkit/global_manager.h"
#include "ui/toolkit/messages.h"
#include "ui/toolkit/window.h"

namespace ui {

namespace {

// Steps back over UTF-8 continuation bytes (10xxxxxx) to the previous lead byte. For example, with
// "aé" (61 C3 A9) and pos 3, p goes from 2 to 1 and the function returns 1.
int prevCharStart(const std::string& s, int pos) {
  if (pos <= 0)
    return 0;
  int p = pos - 1;
  while (p > 0 && (static_cast<unsigned char>(s[static_cast<size_t>(p)]) & 0xC0) == 0x80)
    --p;
  return p;
}

// Returns the offset just past the character that starts at pos, or the string size when pos is at
// or past the end.
int nextCharEnd(const std::string& s, int pos) {
  int n = static_cast<int>(s.size());
  if (pos >= n)
    return n;
  int p = pos + 1;
  while (p < n && (static_cast<unsigned char>(s[static_cast<size_t>(p)]) & 0xC0) == 0x80)
    ++p;
  return p;
}

// Counts lead bytes only, so maxChars_ limits characters rather than bytes.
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
    // A bad value returns false; a good one falls through to return true.
    if (!parseBool(v, numberOnly_))
      return false;
  } else if (n == "multiline" || n == "rich") {
    // Only the value is checked: it is parsed into a scratch bool, and nothing changes.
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

// Fires no text-change event, moves the caret to the end and clears textId_.
void RichEdit::setText(const std::string& text) {
  text_ = text;
  textId_.clear();
  caret_ = static_cast<int>(text_.size());
  invalidate();
}

void RichEdit::changed() {
  invalidate();
  fireEvent(EventType::kTextChange);
}

bool RichEdit::onKeyDown(uint32_t key) {
  if (!isEnabled())
    return false;
  switch (key) {
    case kKeyReturn:
      if (wantReturn_) {
        fireEvent(EventType::kReturn, 0, 0, key);
        return true;
      }
      return false;
    case kKeyBack:
      // Back and Delete are reported as handled even when nothing can be removed, including in
      // read-only fields.
      if (readOnly_ || caret_ == 0)
        return true;
      {
        int p = prevCharStart(text_, caret_);
        text_.erase(static_cast<size_t>(p), static_cast<size_t>(caret_ - p));
        caret_ = p;
      }
      changed();
      return true;
    case kKeyDelete:
      if (readOnly_ || caret_ >= static_cast<int>(text_.size()))
        return true;
      text_.erase(static_cast<size_t>(caret_),
                  static_cast<size_t>(nextCharEnd(text_, caret_) - caret_));
      changed();
      return true;
    case kKeyLeft:
      caret_ = prevCharStart(text_, caret_);
      invalidate();
      return true;
    case kKeyRight:
      caret_ = nextCharEnd(text_, caret_);
      invalidate();
      return true;
    case kKeyHome:
      caret_ = 0;
      invalidate();
      return true;
    case kKeyEnd:
      caret_ = static_cast<int>(text_.size());
      invalidate();
      return true;
    default:
      return false;
  }
}

bool RichEdit::onChar(const std::string& utf8) {
  if (!isEnabled() || readOnly_)
    return false;
  std::string accepted;
  for (size_t i = 0; i < utf8.size();) {
    // Splits the input into whole characters so that a multibyte character is kept or dropped as a
    // unit.
    size_t len = static_cast<size_t>(nextCharEnd(utf8, static_cast<int>(i))) - i;
    std::string ch = utf8.substr(i, len);
    i += len;
    unsigned char c0 = static_cast<unsigned char>(ch[0]);
    // Control characters and DEL are dropped. For a multibyte character c0 is its lead byte (0xC0
    // or above), so it passes this test.
    if (c0 < 0x20 || c0 == 0x7F)
      continue;
    // With number set, only ASCII digits pass; a multibyte character never does.
    if (numberOnly_ && !(c0 >= '0' && c0 <= '9'))
      continue;
    // Once the count reaches maxChars_, the rest of the input is dropped. For example, with
    // maxchar 5, text "abc" and "xyz" typed, the field keeps "abcxy".
    if (maxChars_ > 0 && charCount(text_) + charCount(accepted) >= maxChars_)
      break;
    accepted += ch;
  }
  // Input that was filtered out entirely still counts as handled.
  if (accepted.empty())
    return true;
  text_.insert(static_cast<size_t>(caret_), accepted);
  caret_ += static_cast<int>(accepted.size());
  changed();
  return true;
}

void RichEdit::onButtonDown(int x, int y) {
  Label::onButtonDown(x, y);
  // A click puts the caret at the end, not at the clicked character.
  caret_ = static_cast<int>(text_.size());
}

void RichEdit::paintText(cairo_t* cr) {
  UiRect rc = pos_.deflate(textPadding_);
  TextStyle st = textStyle(currentState());
  if (text_.empty()) {
    std::string prompt = promptId_.empty() ? prompt_ : GlobalManager::langText(promptId_);
    if (!prompt.empty()) {
      // The prompt keeps the text colour but uses alpha 0x80, about half opacity.
      st.color = (st.color & 0x00FFFFFF) | 0x80000000;
      drawText(cr, prompt, rc, st);
    }
  } else {
    drawText(cr, text_, rc, st);
  }
  if (isFocused()) {
    // A width of -1 measures without wrapping, so the width of the text before the caret is the
    // caret's x offset.
    UiSize before = measureText(text_.substr(0, static_cast<size_t>(caret_)), st, -1);
    // An empty field measures "0" only to get a line height for the caret.
    UiSize all = measureText(text_.empty() ? std::string("0") : text_, st, -1);
    int x = rc.left + before.cx;
    // Centring uses the full text width, or 0 when the field is empty, so an empty centred field
    // shows its caret in the middle of the box.
    if (st.align & kAlignHCenter)
      x = rc.left + (rc.width() - (text_.empty() ? 0 : all.cx)) / 2 + before.cx;
    else if (st.align & kAlignRight)
      x = rc.right - all.cx + before.cx;
    int h = all.cy > 0 ? all.cy : rc.height();
    int y = rc.top + (rc.height() - h) / 2;
    fillRect(cr, {x, y, x + 1, y + h}, st.color);
  }
}

Combo::Combo() {
  align_ = kAlignLeft | kAlignVCenter;
}

bool Combo::setAttribute(const std::string& n, const std::string& v) {
  if (n == "dropbox") {
    dropBox_ = v;
    return true;
  }
  // dropboxsize and vscrollbar are accepted and ignored; textpadding goes to the label.
  if (n == "dropboxsize" || n == "vscrollbar" || n == "textpadding") {
    if (n == "textpadding")
      return Label::setAttribute(n, v);
    return true;
  }
  return Label::setAttribute(n, v);
}

void Combo::addItemText(const std::string& text) {
  items_.push_back(text);
  // The first item added becomes the selection, without a select event.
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
  return Label::onKeyDown(key);
}

void Combo::activate() {
  // A select handler may end the control, so the click event fires only while alive_ still lives.
  std::weak_ptr<bool> alive = alive_;
  // Activation moves to the next item and wraps to the first one after the last.
  if (count() > 0)
    selectItem((current_ + 1) % count());
  if (!alive.expired())
    fireEvent(EventType::kClick);
}

}  // namespace ui
