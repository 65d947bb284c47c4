/*
 * Walks a built layout and records, for each interactive control except scroll bars and list
 * items, every place its name could come from. hasName then checks those sources against one
 * language table, so the same list can be checked in several languages.
 */
#include "ui/toolkit/accessibility/name_check.h"

#include "ui/toolkit/layout/lang_table.h"
#include "ui/toolkit/widgets/control.h"
#include "ui/toolkit/widgets/list_box.h"
#include "ui/toolkit/widgets/rich_edit.h"

namespace ui::a11y {

std::vector<NameSources> clickableControls(Control& root) {
  std::vector<NameSources> out;
  root.forEach([&](Control* c) {
    // Scroll bars are also reached with the wheel; list items are named by the labels in them.
    if (!c->isInteractive() || dynamic_cast<ScrollBar*>(c) ||
        dynamic_cast<ListContainerElement*>(c))
      return;
    NameSources s;
    // Reports fall back to the type name for unnamed controls.
    s.control = c->name().empty() ? std::string(c->typeName()) : c->name();
    s.edit = dynamic_cast<RichEdit*>(c) != nullptr || dynamic_cast<Combo*>(c) != nullptr;
    s.text = c->literalText();
    s.textId = c->textId();
    s.toolTip = c->literalToolTip();
    s.toolTipId = c->toolTipId();
    s.accNameId = c->accessibleNameId();
    out.push_back(std::move(s));
  });
  return out;
}

bool hasName(const NameSources& s, const LangTable& table) {
  auto idText = [&](const std::string& id) { return !id.empty() && !table.lookup(id).empty(); };
  // An id counts only when the table gives non-empty text for it. Example: a button whose textId
  // is missing from the table and that has no tooltip or accname gets false.
  if (!s.edit && (!s.text.empty() || idText(s.textId)))
    return true;
  return !s.toolTip.empty() || idText(s.toolTipId) || idText(s.accNameId);
}

}  // namespace ui::a11y
