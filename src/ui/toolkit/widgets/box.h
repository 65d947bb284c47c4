#pragma once

// Containers: Box stacks its children on top of each other (each placed by its own alignment and
// margins), HBox and VBox lay them out in a row or a column, TabBox shows one child at a time.

#include <memory>
#include <vector>

#include "ui/toolkit/widgets/control.h"

namespace ui {

class Box : public Control {
 public:
  std::string_view typeName() const override { return "Box"; }
  bool isContainer() const override { return true; }
  bool setAttribute(const std::string& name, const std::string& value) override;
  void setWindow(Window* window, Box* parent) override;

  // Takes ownership. False when index is out of range (0..count).
  virtual bool addAt(std::unique_ptr<Control> control, int index);
  bool add(std::unique_ptr<Control> control) { return addAt(std::move(control), count()); }
  int count() const { return static_cast<int>(items_.size()); }
  Control* itemAt(int index) const;
  int indexOf(const Control* control) const;
  virtual bool removeAt(int index);
  // Takes the child out without destroying it (to add it elsewhere); nullptr when out of range.
  virtual std::unique_ptr<Control> detachAt(int index);
  std::unique_ptr<Control> detach(Control* control) { return detachAt(indexOf(control)); }
  bool remove(Control* control) { return removeAt(indexOf(control)); }
  virtual void removeAll();
  // Moves a child to another index without destroying it. False when either is out of range.
  bool moveItem(int from, int to);

  const UiRect& padding() const { return padding_; }
  // The area children are placed and drawn in (children are clipped to it).
  UiRect contentRect() const { return innerRect(); }
  void setPadding(const UiRect& padding);
  int childMargin() const { return childMargin_; }

  UiSize estimateSize(UiSize available) override;
  void setPos(const UiRect& rc) override;
  Control* findControlAt(int x, int y) override;
  Control* findSubControl(std::string_view name) override;
  void forEach(const std::function<void(Control*)>& fn) override;

 protected:
  void paintChildren(cairo_t* cr, const UiRect& dirty) override;
  // The area children are laid out in.
  UiRect innerRect() const { return pos_.deflate(padding_); }
  // Places one child in a cell by its size rules, margins and alignment.
  static void placeInCell(Control* child, const UiRect& cell);
  static UiSize childSize(Control* child, UiSize available);

  std::vector<std::unique_ptr<Control>> items_;
  UiRect padding_;
  int childMargin_ = 0;
  bool mouseChildren_ = true;
};

class HBox : public Box {
 public:
  std::string_view typeName() const override { return "HBox"; }
  UiSize estimateSize(UiSize available) override;
  void setPos(const UiRect& rc) override;
};

class VBox : public Box {
 public:
  std::string_view typeName() const override { return "VBox"; }
  UiSize estimateSize(UiSize available) override;
  void setPos(const UiRect& rc) override;

 protected:
  // Lays out the children in a column starting at top; returns the content height.
  int layoutColumn(const UiRect& inner, int top);
};

class TabBox : public Box {
 public:
  std::string_view typeName() const override { return "TabBox"; }
  bool setAttribute(const std::string& name, const std::string& value) override;
  bool addAt(std::unique_ptr<Control> control, int index) override;
  bool removeAt(int index) override;
  std::unique_ptr<Control> detachAt(int index) override;
  void removeAll() override;
  // Shows the child at index and hides the others. False when out of range.
  bool selectItem(int index);
  bool selectItem(Control* control) { return selectItem(indexOf(control)); }
  int currentSel() const { return current_; }

 private:
  void applySelection();
  int current_ = -1;
  int initialSel_ = 0;
};

}  // namespace ui
