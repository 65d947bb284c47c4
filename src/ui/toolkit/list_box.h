#pragma once

// Scrolling lists: ScrollBar (styled by the classes "vscrollbar" / "hscrollbar"), ListBox (a
// vertical list with selection, scroll position and animated scrolling; "VListBox" in layouts)
// and ListContainerElement (a selectable item that is itself a container).

#include <memory>

#include "ui/toolkit/box.h"

namespace ui {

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
  ListBox();
  ~ListBox() override;
  std::string_view typeName() const override { return "VListBox"; }
  bool setAttribute(const std::string& name, const std::string& value) override;
  void setWindow(Window* window, Box* parent) override;

  int getCurSel() const { return current_; }
  // Selects the item (a ListContainerElement or Option); trigger raises its select event.
  bool selectItem(int index, bool takeFocus = false, bool trigger = true);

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

  void setPos(const UiRect& rc) override;
  Control* findControlAt(int x, int y) override;
  bool onScroll(int delta) override;
  void forEach(const std::function<void(Control*)>& fn) override;

 protected:
  void paintChildren(cairo_t* cr, const UiRect& dirty) override;

 private:
  void layoutContent();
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
