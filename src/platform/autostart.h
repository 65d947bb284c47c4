#pragma once

// Starting a program with the user's session: an XDG autostart entry
// "<autostart folder>/<name>.desktop" whose Exec line runs the program.

#include <string>

namespace arden {

// $XDG_CONFIG_HOME/autostart, else $HOME/.config/autostart; empty when neither is known.
std::string defaultAutostartFolder();
// The program path of the entry's Exec line, or empty when the entry is missing or unreadable.
std::string readAutostartEntry(const std::string& folder, const std::string& name);
// Writes the entry (creating the folder); the path is quoted for the Exec line. False, with
// nothing written, for a path the entry cannot hold (see execArgumentWritable).
bool writeAutostartEntry(const std::string& folder,
                         const std::string& name,
                         const std::string& programPath);
// True when the entry is gone afterwards.
bool removeAutostartEntry(const std::string& folder, const std::string& name);

// Exec-line quoting of one argument and its reverse (first argument of an Exec value).
std::string quoteExecArgument(const std::string& argument);
// False for an argument with a control character other than line feed, tab and carriage return,
// which a desktop entry's string value cannot express.
bool execArgumentWritable(const std::string& argument);
std::string firstExecArgument(const std::string& execValue);

}  // namespace arden
