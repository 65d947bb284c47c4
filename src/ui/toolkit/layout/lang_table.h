#pragma once

// Language table: one map from id to text, parsed from a ".ini" table. Texts are UTF-8; invalid
// byte sequences become U+FFFD. Used on the UI thread.

#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace ui {

class LangTable {
 public:
  // Code of a language index; indexes outside 0..17 select "en".
  static std::string codeForIndex(int index);
  static int indexForCode(std::string_view code);  // -1 when unknown

  // Replaces the whole table. fromDisk splits lines longer than 4,095 bytes into pieces, as a
  // line-by-line reader with that buffer would.
  void load(std::string_view content, bool fromDisk);
  void clear() { texts_.clear(); }
  // Sets one entry, as a table line "id=text" would.
  void set(const std::string& id, const std::string& text) { texts_[id] = text; }
  bool empty() const { return texts_.empty(); }
  size_t size() const { return texts_.size(); }

  // Text of the id with "\n" / "\r" turned into line breaks; empty when the id is unknown.
  std::string lookup(std::string_view id) const;
  bool contains(std::string_view id) const;
  const std::map<std::string, std::string, std::less<>>& entries() const { return texts_; }

 private:
  std::map<std::string, std::string, std::less<>> texts_;
};

// Fills "%ls" / "%s" placeholders in order with args; "%%" is one "%"; any other "%" sequence is
// kept as it is. Missing arguments are empty, extra ones ignored. The result is cut (at a
// character boundary) to maxBytes, like a fixed buffer that truncates instead of overflowing.
std::string formatText(std::string_view format,
                       const std::vector<std::string>& args,
                       size_t maxBytes = 1024);

// Cuts a UTF-8 text to at most maxBytes without splitting a character.
std::string cutUtf8(std::string_view text, size_t maxBytes);
// Replaces invalid UTF-8 sequences with U+FFFD.
std::string validUtf8(std::string_view text);

}  // namespace ui
