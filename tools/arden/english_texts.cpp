// The launcher's English table, built into the tool so its messages read as the window's do.

#include "english_texts.h"

#include "base/embed_file.h"
#include "ui/toolkit/layout/lang_table.h"

ARDEN_EMBED(arden_english_table, ARDEN_ENGLISH_TABLE_FILE)

namespace arden::cli {

std::string englishText(const std::string& id) {
  static const ui::LangTable table = [] {
    ui::LangTable t;
    t.load(
        {arden_english_table, static_cast<size_t>(arden_english_table_end - arden_english_table)},
        false);
    return t;
  }();
  return table.contains(id) ? table.lookup(id) : id;
}

}  // namespace arden::cli
