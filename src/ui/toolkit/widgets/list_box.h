#pragma once

// Scrolling lists: ScrollBar (styled by the classes "vscrollbar" / "hscrollbar"), ListBox (a
// list with selection, scroll position and animated scrolling: "VListBox" in layouts, or
// "HListBox" for items side by side that scroll horizontally, as carousel pages do) and
// ListContainerElement (a selectable item that is itself a container).

#include <memory>

#include "ui/toolkit/widgets/box.h"

namespace ui {

class ListContainerElement;

class ScrollBar : public Control {
 public:
  explicit ScrollBar(bool horizontal);
  std::string_view typeName() const override { return "ScrollBar"; }
  bool isInteractive() const override { return true; }
  bool setAttribute(const std::string& name, const std::string& value) override;

  void setRange(int range, int page);
  void setScrollPos(int pos) {
    pos_value_ = pos;
    invalidate();
  }
  UiRect thumbRect() const;
  // Called with the new position when the user drags the thumb or clicks the track.
  std::function<void(int)> onUserScroll;

  void onButtonDown(int x, int y) override;
  void onMouseDrag(int x, int y) override;

 protected:
  void paintBkImage(cairo_t* cr) override;
  void paintStatusImage(cairo_t* cr) override;

 private:
  bool horizontal_;
  int range_ = 0;
  int page_ = 0;
  int pos_value_ = 0;
  int dragStart_ = -1;
  int dragStartPos_ = 0;
  std::string thumbImages_[kStateCount];
  std::string bkHotImage_;
};

class ListBox : public VBox {
 public:
  explicit ListBox(bool horizontal = false);
  ~ListBox() override;
  std::string_view typeName() const override { return horizontal_ ? "HListBox" : "VListBox"; }
  bool isHorizontal() const { return horizontal_; }
  bool setAttribute(const std::string& name, const std::string& value) override;
  void setWindow(Window* window, Box* parent) override;

  int getCurSel() const { return current_; }
  // Selects the item (a ListContainerElement or Option); trigger raises its select event.
  bool selectItem(int index, bool takeFocus = false, bool trigger = true);
  // The keyboard on one of the list's items: arrows along the list (from the right in Arabic
  // for a row), Home, End, Page Up and Page Down select and focus another item, as a click
  // would select it. False for other keys.
  bool moveByKey(ListContainerElement* from, uint32_t key);
  // The item Tab stops at: the focused one, else the selected one, else the first read; null when
  // no item takes the focus. A list is one stop in the focus order, the arrows move within it.
  Control* focusEntry() const;
  // Scrolls the least distance that shows the whole item.
  void ensureVisible(int index);

  int getScrollPos() const { return scrollY_; }
  int getScrollRange() const { return scrollRange_; }
  void setScrollPos(int y);
  // Scrolls by dy pixels, animated over 200 ms when asked.
  void scrollBy(int dy, bool animated);
  void scrollToTop() { setScrollPos(0); }
  // Offset of an item's top from the top of the list's content.
  int itemTopOffset(int index) const;
  void enableScrollBar(bool vertical, bool horizontal);
  bool verticalScrollBar() const { return vScroll_ != nullptr; }
  bool horizontalScrollBar() const { return hScrollEnabled_; }
  void setMouseWheelEnabled(bool on) { wheelEnabled_ = on; }
  bool mouseWheelEnabled() const { return wheelEnabled_; }

  // Horizontal lists: how far the content is scrolled left, and how far it can be.
  int getScrollPosX() const { return scrollX_; }
  int getScrollRangeX() const { return scrollRangeX_; }
  void setScrollPosX(int x);
  // Scrolls by dx pixels, animated over 200 ms when asked.
  void scrollByX(int dx, bool animated);
  // The "hscrollunit" attribute (30 layout pixels when absent), DPI-scaled.
  int horizontalScrollUnit() const { return hScrollUnit_; }

  void setPos(const UiRect& rc) override;
  Control* findControlAt(int x, int y) override;
  bool onScroll(int delta) override;
  void forEach(const std::function<void(Control*)>& fn) override;

 protected:
  void paintChildren(cairo_t* cr, const UiRect& dirty) override;

 private:
  void layoutContent();
  // Items side by side from left; returns the width they take.
  int layoutRow(const UiRect& inner, int left);
  // Lays the row out at the current offset and updates the horizontal range.
  void measureRow();
  bool horizontal_;
  int scrollX_ = 0;
  int scrollRangeX_ = 0;
  int contentWidth_ = 0;
  int hScrollUnit_;
  std::unique_ptr<ScrollBar> vScroll_;
  bool hScrollEnabled_ = false;
  bool wheelEnabled_ = true;
  int scrollY_ = 0;
  int scrollRange_ = 0;
  int contentHeight_ = 0;
  int current_ = -1;
};

class ListContainerElement : public Box {
 public:
  std::string_view typeName() const override { return "ListContainerElement"; }
  bool isInteractive() const override { return true; }
  bool setAttribute(const std::string& name, const std::string& value) override;
  bool isSelected() const { return selected_; }
  // An item takes the focus unless controls inside it take the pointer themselves (a section
  // page holding buttons): then those take the focus instead.
  bool isFocusable() const override;
  bool onKeyDown(uint32_t key) override;
  // Marks the item selected; with trigger the select event is raised.
  void selected(bool select, bool trigger = true);
  void activate() override;

 protected:
  void paintBkColor(cairo_t* cr) override;

 private:
  bool selected_ = false;
  std::string selectedColor_;
};

}  // namespace ui
