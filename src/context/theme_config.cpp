/*
 * Parses the skin's theme configuration into ThemeTexts for one language code. Each section is
 * resolved through forLanguage, which picks the language's member or else the "en" member. Entries
 * of the wrong type are skipped rather than failing the parse. Forum elements and the FAQ become
 * jump buttons, each paired with a link stored under its key in links.
 */
#include "context/theme_config.h"

#include <json/value.h>

#include "context/json_read.h"

namespace arden {

namespace {

// The section's member for the language, else its "en" member, else null.
const Json::Value& forLanguage(const Json::Value& section, const std::string& code) {
  // A static null lets the function return a reference that stays valid when the section has no
  // usable member.
  static const Json::Value kNull;
  if (!section.isObject())
    return kNull;
  if (section.isMember(code))
    return section[code];
  if (section.isMember("en"))
    return section["en"];
  return kNull;
}

std::string stringMember(const Json::Value& object, const char* key) {
  if (object.isObject() && object[key].isString())
    return object[key].asString();
  return {};
}

}  // namespace

bool parseThemeConfig(std::string_view text, const std::string& languageCode, ThemeTexts& out) {
  Json::Value root;
  if (!parseJsonObject(text, root))
    return false;
  // The result is built in a local and moved into out at the end, so out changes only when parsing
  // succeeds.
  ThemeTexts theme;

  const Json::Value& overwrite = root["OverwriteStrings"];
  if (overwrite.isArray()) {
    for (const Json::Value& element : overwrite) {
      if (element.isObject() && element["key"].isString() && element["value"].isString())
        theme.overwriteStrings.emplace_back(element["key"].asString(), element["value"].asString());
    }
  }

  const Json::Value& titles = forLanguage(root["Titles"], languageCode);
  for (const char* key : {"title_main", "title_sub"})
    if (titles.isObject() && titles[key].isString())
      theme.titles[key] = titles[key].asString();

  for (const char* section : {"Privacy", "Service"}) {
    const Json::Value& link = forLanguage(root[section], languageCode);
    if (link.isString())
      theme.links[section] = link.asString();
  }

  const Json::Value& forum = forLanguage(root["Forum"], languageCode);
  if (forum.isArray()) {
    for (const Json::Value& element : forum) {
      // An empty name still gives the key "Forum_"; only a missing or mistyped one gives none.
      const bool named = element.isObject() && element["name"].isString();
      const std::string key = named ? "Forum_" + element["name"].asString() : std::string();
      JumpItem item{stringMember(element, "NormalImage"), stringMember(element, "HotImage"),
                    stringMember(element, "Tooltips"), key};
      // A Forum element needs a name and both images. Its url may be missing, in which case an
      // empty link is stored under its key.
      if (key.empty() || item.normalImage.empty() || item.hotImage.empty())
        continue;
      theme.links[key] = stringMember(element, "url");
      theme.jumpItems.push_back(std::move(item));
    }
  }

  const Json::Value& faq = root["FAQ"];
  if (faq.isObject()) {
    const Json::Value& local = forLanguage(faq, languageCode);
    // The FAQ images are shared by all languages and read from the FAQ object itself; the tooltip
    // and url come from the language's member.
    JumpItem item{stringMember(faq, "NormalImage"), stringMember(faq, "HotImage"),
                  stringMember(local, "Tooltips"), "FAQ"};
    if (!item.normalImage.empty() && !item.hotImage.empty()) {
      theme.links["FAQ"] = stringMember(local, "url");
      theme.jumpItems.push_back(std::move(item));
    }
  }

  out = std::move(theme);
  return true;
}

}  // namespace arden
