/*
 * Parses a "Global" XML document into three lookups (fonts by id, named ARGB colours and named
 * attribute lists) and answers queries against them. load() walks the root's child elements once,
 * reports bad entries through an optional problems list and skips them. It merges into whatever
 * earlier loads left, so a caller who wants a fresh set calls clear() first. The default font is
 * tracked across loads by defaultFontId_ and explicitDefault_, and font() falls back to it for an
 * empty or unknown id.
 */
#include "ui/toolkit/layout/global_styles.h"

#include <pugixml.hpp>

#include "ui/toolkit/layout/values.h"

namespace ui {

bool GlobalStyles::load(std::string_view xml, std::vector<std::string>* problems) {
  // With no list passed, messages are dropped, and the return value then only says whether the
  // document as a whole was usable.
  auto report = [&](std::string msg) {
    if (problems)
      problems->push_back(std::move(msg));
  };
  pugi::xml_document doc;
  pugi::xml_parse_result r = doc.load_buffer(xml.data(), xml.size());
  if (!r) {
    report(std::string("global.xml: ") + r.description() + " at offset " +
           std::to_string(r.offset));
    return false;
  }
  pugi::xml_node root = doc.document_element();
  if (std::string_view(root.name()) != "Global") {
    report(std::string("global.xml: root element is \"") + root.name() + "\", not \"Global\"");
    return false;
  }
  for (pugi::xml_node n : root.children()) {
    if (n.type() != pugi::node_element)
      continue;
    std::string_view kind = n.name();
    if (kind == "Font") {
      FontDef f;
      f.id = n.attribute("id").value();
      f.name = n.attribute("name").value();
      bool isDefault = false;
      bool ok = true;
      // Attributes are checked in document order. The first bad value ends the loop, so later
      // attributes of that font are not read and the whole font is skipped. Unknown attributes are
      // only reported and do not reject the font.
      for (pugi::xml_attribute a : n.attributes()) {
        std::string_view an = a.name();
        // A size must parse and be positive, so "0" or "-3" count as bad.
        if (an == "size")
          ok = parseInt(a.value(), f.size) && f.size > 0;
        else if (an == "bold")
          ok = parseBool(a.value(), f.bold);
        else if (an == "underline")
          ok = parseBool(a.value(), f.underline);
        else if (an == "italic")
          ok = parseBool(a.value(), f.italic);
        else if (an == "default")
          ok = parseBool(a.value(), isDefault);
        else if (an != "id" && an != "name" && an != "shared")
          report("global.xml: Font \"" + f.id + "\": unknown attribute " + std::string(an));
        if (!ok) {
          report("global.xml: Font \"" + f.id + "\": bad " + std::string(an) + " \"" + a.value() +
                 "\"");
          break;
        }
      }
      if (!ok)
        continue;
      // The id check comes after the attribute loop, so an id-less font with a bad attribute
      // reports the bad value (with an empty id in the message) rather than the missing id.
      if (f.id.empty()) {
        report("global.xml: Font without id");
        continue;
      }
      // Fonts A and B without default="true" leave A as the default, because only an empty
      // defaultFontId_ is filled. A later C with default="true" replaces it and sets
      // explicitDefault_. After that, a D with default="true" replaces C, while plain fonts change
      // nothing. explicitDefault_ persists across load() calls until clear().
      if (isDefault || !explicitDefault_) {
        if (isDefault || defaultFontId_.empty())
          defaultFontId_ = f.id;
        explicitDefault_ = explicitDefault_ || isDefault;
      }
      // A repeated id replaces the earlier font.
      fonts_[f.id] = f;
    } else if (kind == "TextColor") {
      std::string name = n.attribute("name").value();
      uint32_t argb = 0;
      if (name.empty() || !parseColorValue(n.attribute("value").value(), argb)) {
        report("global.xml: TextColor \"" + name + "\": bad value \"" +
               n.attribute("value").value() + "\"");
        continue;
      }
      colors_[name] = argb;  // a later definition wins
    } else if (kind == "Class") {
      std::string name = n.attribute("name").value();
      if (name.empty()) {
        report("global.xml: Class without name");
        continue;
      }
      AttributeList attrs;
      for (pugi::xml_attribute a : n.attributes()) {
        std::string an = a.name();
        if (an == "name")
          continue;
        // An attribute written "_value" is stored under "value". The others keep their names and
        // their document order.
        if (an == "_value")
          an = "value";
        attrs.emplace_back(an, a.value());
      }
      classes_[name] = std::move(attrs);
    } else {
      report("global.xml: unknown element " + std::string(kind));
    }
  }
  return true;
}

void GlobalStyles::clear() {
  fonts_.clear();
  defaultFontId_.clear();
  explicitDefault_ = false;
  colors_.clear();
  classes_.clear();
}

const FontDef* GlobalStyles::font(std::string_view id) const {
  if (!id.empty()) {
    // fonts_ uses the plain std::less comparator, so the lookup needs a std::string built from the
    // view. colors_ and classes_ compare transparently and find string views directly.
    auto it = fonts_.find(std::string(id));
    if (it != fonts_.end())
      return &it->second;
  }
  // Gives nullptr when no font has been loaded: defaultFontId_ is then empty, and no font is ever
  // stored under an empty id.
  auto d = fonts_.find(defaultFontId_);
  return d == fonts_.end() ? nullptr : &d->second;
}

bool GlobalStyles::color(std::string_view nameOrValue, uint32_t& argb) const {
  // A leading '#' always means a literal colour, so a TextColor whose name starts with '#' cannot
  // be reached by name.
  if (!nameOrValue.empty() && nameOrValue[0] == '#')
    return parseColorValue(nameOrValue, argb);
  auto it = colors_.find(nameOrValue);
  if (it == colors_.end())
    return false;
  argb = it->second;
  return true;
}

const AttributeList* GlobalStyles::classAttributes(std::string_view name) const {
  auto it = classes_.find(name);
  return it == classes_.end() ? nullptr : &it->second;
}

}  // namespace ui
