// Language tables and packages are outside input: parsing, look-up and formatting never crash.

#include <cstddef>
#include <cstdint>
#include <string>

#include "ui/toolkit/layout/lang_table.h"
#include "ui/toolkit/layout/zip_package.h"

// The same bytes are parsed as a language table, in disk mode when the size is even and package
// mode when odd. Each entry is then looked up and formatted with a 64-byte cap. The bytes are also
// opened as an archive and every listed entry is read.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  ui::LangTable table;
  table.load(text, size % 2 == 0);
  for (const auto& [id, value] : table.entries()) {
    std::string shown = table.lookup(id);
    ui::formatText(shown, {"1.00M", "x"}, 64);
  }
  ui::ZipPackage package;
  if (package.openMemory(text)) {
    for (const std::string& name : package.entryNames()) {
      std::string out;
      package.read(name, out);
    }
  }
  return 0;
}
