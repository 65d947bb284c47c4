/*
 * Reads, writes and removes an XDG autostart desktop entry for a program. Writing first lets
 * execArgumentWritable refuse the path, then escapes it with quoteExecArgument and stores the
 * entry through writeText. Reading looks in the [Desktop Entry] group for its first Exec= line and
 * gets the path back with firstExecArgument, which undoes that escaping. An empty folder makes
 * reading return nothing, writing fail and removing succeed.
 */
#include "platform/autostart.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace arden {

namespace {

std::string entryPath(const std::string& folder, const std::string& name) {
  return folder + "/" + name + ".desktop";
}

// Reads the whole file as raw bytes; false only when it cannot be opened.
bool readText(const std::string& path, std::string& text) {
  std::ifstream in(path, std::ios::binary);
  if (!in)
    return false;
  std::ostringstream buffer;
  buffer << in.rdbuf();
  text = buffer.str();
  return true;
}

// Through a temporary file and a rename, so a crash never leaves half an entry.
bool writeText(const std::string& path, const std::string& text) {
  // The temporary file sits in the same folder as the entry, so the rename never crosses
  // filesystems. A leftover temporary file from an earlier write is truncated and reused.
  const std::string temp = path + ".tmp";
  {
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    if (!out)
      return false;
    out << text;
    // Checking the stream after the flush catches a failed write before the rename can replace a
    // good entry.
    out.flush();
    if (!out)
      return false;
  }
  return std::rename(temp.c_str(), path.c_str()) == 0;
}

}  // namespace

std::string defaultAutostartFolder() {
  const char* config = std::getenv("XDG_CONFIG_HOME");
  // An empty or relative value is ignored, so the lookup falls through to HOME.
  if (config && *config == '/')
    return std::string(config) + "/autostart";
  const char* home = std::getenv("HOME");
  if (home && *home == '/')
    return std::string(home) + "/.config/autostart";
  return {};
}

// Inside double quotes ", `, $ and \ take a backslash; the desktop file's string escaping then
// doubles every backslash and writes line feed, tab and carriage return as \n, \t and \r (a
// string value holds no raw control character), and "%" is written "%%" because Exec gives it a
// meaning.
std::string quoteExecArgument(const std::string& argument) {
  // Example: /a$b% becomes "/a\$b%" in this pass, and then "/a\\$b%%" in the next.
  std::string quoted = "\"";
  for (char c : argument) {
    if (c == '"' || c == '`' || c == '$' || c == '\\')
      quoted += '\\';
    quoted += c;
  }
  quoted += '"';
  std::string out;
  // This pass also doubles the backslashes the first pass added, so each shell-level escape ends
  // up as two backslashes in the file.
  for (char c : quoted) {
    if (c == '\\')
      out += "\\\\";
    else if (c == '%')
      out += "%%";
    else if (c == '\n')
      out += "\\n";
    else if (c == '\t')
      out += "\\t";
    else if (c == '\r')
      out += "\\r";
    else
      out += c;
  }
  return out;
}

bool execArgumentWritable(const std::string& argument) {
  // Reading bytes as unsigned lets UTF-8 bytes of 0x80 and above through; DEL (0x7f) is refused
  // along with the C0 controls.
  for (unsigned char c : argument) {
    if ((c < 0x20 && c != '\n' && c != '\t' && c != '\r') || c == 0x7f)
      return false;
  }
  return true;
}

std::string firstExecArgument(const std::string& execValue) {
  // Undo the string escapes first.
  std::string value;
  // Example: "/a\\$b%%" becomes "/a\$b%" here, and then /a$b% below. An unknown escape keeps the
  // escaped character, and a backslash at the very end is kept as is.
  for (size_t i = 0; i < execValue.size(); ++i) {
    char c = execValue[i];
    if (c == '\\' && i + 1 < execValue.size()) {
      const char n = execValue[++i];
      value += n == 'n' ? '\n' : n == 't' ? '\t' : n == 's' ? ' ' : n == 'r' ? '\r' : n;
    } else if (c == '%' && i + 1 < execValue.size() && execValue[i + 1] == '%') {
      value += '%';
      ++i;
    } else {
      value += c;
    }
  }
  std::string arg;
  size_t i = 0;
  // A quoted value ends at the first quote that has no backslash before it, or at the end of the
  // value; a backslash makes the next character literal.
  if (!value.empty() && value[0] == '"') {
    for (i = 1; i < value.size() && value[i] != '"'; ++i) {
      if (value[i] == '\\' && i + 1 < value.size())
        ++i;
      arg += value[i];
    }
    return arg;
  }
  // An unquoted value runs up to the first space.
  while (i < value.size() && value[i] != ' ')
    arg += value[i++];
  return arg;
}

std::string readAutostartEntry(const std::string& folder, const std::string& name) {
  std::string text;
  if (folder.empty() || !readText(entryPath(folder, name), text))
    return {};
  std::istringstream lines(text);
  std::string line;
  bool inEntry = false;
  while (std::getline(lines, line)) {
    if (!line.empty() && line[0] == '[') {
      // Any other group header turns matching off, so an Exec line in another group is never
      // taken.
      inEntry = line == "[Desktop Entry]";
      continue;
    }
    if (inEntry && line.rfind("Exec=", 0) == 0)
      return firstExecArgument(line.substr(5));
  }
  return {};
}

bool writeAutostartEntry(const std::string& folder,
                         const std::string& name,
                         const std::string& programPath) {
  std::error_code ec;
  // The path is checked before the folder is created, so a refused path leaves no new folder
  // behind.
  if (folder.empty() || !execArgumentWritable(programPath))
    return false;
  // The error is ignored and the folder is checked instead, so a folder that already exists counts
  // as success.
  std::filesystem::create_directories(folder, ec);
  if (!std::filesystem::is_directory(folder, ec))
    return false;
  std::string text = "[Desktop Entry]\nType=Application\nName=" + name +
                     "\nExec=" + quoteExecArgument(programPath) +
                     "\nX-GNOME-Autostart-enabled=true\nTerminal=false\n";
  return writeText(entryPath(folder, name), text);
}

bool removeAutostartEntry(const std::string& folder, const std::string& name) {
  // With no folder there can be no entry, which counts as removed.
  if (folder.empty())
    return true;
  const std::string path = entryPath(folder, name);
  // errno is read only when unlink fails; ENOENT means the entry was already gone, which meets the
  // promise.
  return unlink(path.c_str()) == 0 || errno == ENOENT;
}

}  // namespace arden
