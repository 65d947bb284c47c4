#pragma once

// Text controls: Label, Button (a label with state images that clicks), Option (a selectable
// button in a named group), CheckBox (an option that toggles) and Progress.

#include "ui/toolkit/paint/render.h"
#include "ui/toolkit/widgets/control.h"

namespace ui {

class Label : public Control {
 public:
  std::string_view typeName() const override { return "Label"; }
  bool setAttribute(const std::string& name, const std::string& value) override;
  UiSize estimateSize(UiSize available) override;

  void setFont(const std::string& fontId);
  const std::string& font() const { return font_; }
  void setStateTextColor(ControlState state, const std::string& color);
  const std::string& stateTextColor(ControlState state) const { return textColors_[state]; }
  void setTextPadding(const UiRect& padding);
  bool singleLine() const { return singleLine_; }
  void setSingleLine(bool on);
  const UiRect& textPadding() const { return textPadding_; }
  // The style the text is drawn with in the normal state (for measuring).
  TextStyle normalTextStyle() const { return textStyle(kStateNormal); }

 protected:
  void paintText(cairo_t* cr) override;
  TextStyle textStyle(ControlState state) const;
  virtual std::string textColorFor(ControlState state) const;

  std::string font_;
  std::string textColors_[kStateCount];
  unsigned align_ = kAlignLeft | kAlignVCenter;
  UiRect textPadding_;
  bool singleLine_ = true;
  bool ellipsis_ = true;
};

class Button : public Label {
 public:
  Button();
  std::string_view typeName() const override { return "Button"; }
  bool isInteractive() const override { return true; }
  bool isFocusable() const override { return true; }
  void activate() override;
};

class Option : public Button {
 public:
  std::string_view typeName() const override { return "Option"; }
  bool setAttribute(const std::string& name, const std::string& value) override;
  void setWindow(Window* window, Box* parent) override;

  bool isSelected() const { return selected_; }
  // Selecting deselects the other options of the group in the same window. With triggerEvent
  // false no select or unselect events are raised.
  virtual void selected(bool select, bool triggerEvent = true);
  const std::string& group() const { return group_; }
  void setGroup(const std::string& group) { group_ = group; }
  void activate() override;
  // Arrow keys select and focus the next or previous option of the group, as radio buttons do.
  bool onKeyDown(uint32_t key) override;

 protected:
  void deselectGroupPeers(bool triggerEvent);
  void paintStatusImage(cairo_t* cr) override;
  void paintBkColor(cairo_t* cr) override;
  std::string textColorFor(ControlState state) const override;

  bool selected_ = false;
  std::string group_;
  std::string selectedImages_[kStateCount];
  std::string selectedTextColor_;
  std::string selectedBkColor_;
};

class CheckBox : public Option {
 public:
  std::string_view typeName() const override { return "CheckBox"; }
  void activate() override;
};

class Progress : public Label {
 public:
  std::string_view typeName() const override { return "Progress"; }
  bool setAttribute(const std::string& name, const std::string& value) override;
  void setValue(int value);
  int value() const;  // within min..max
  void setMaxValue(int max);
  void setMinValue(int min);
  int maxValue() const { return max_; }
  int minValue() const { return min_; }

 protected:
  void paintStatusImage(cairo_t* cr) override;

 private:
  UiRect filledRect() const;
  int min_ = 0;
  int max_ = 100;
  int value_ = 0;
  bool horizontal_ = true;
  std::string progressColor_;
  std::string foreImage_;
};

}  // namespace ui
