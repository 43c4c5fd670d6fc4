// The desktop shell: opening URLs, files and folders, revealing a file,
// the clipboard, start at logon and firewall rules. Missing tools are
// ignored silently, except where a result is asked for.
#pragma once
#include <string>

#include "core/result.h"

void openURL(const std::string& url);          // not waited for
void openLocal(const std::string& path);       // not waited for
void openFolder(const std::string& dir);       // creates it first; not waited for
void revealLocal(const std::string& path);     // not waited for
void copyToClipboard(const std::string& text); // waits for the tool
bool autoStartEnabled();
Status setAutoStart(bool on);
void ensureFirewallRule();

// The autostart entry's path (for tests and the page).
std::string autoStartEntryPath();
// The entry's text for a program path: a freedesktop .desktop file whose
// Exec= names the program quoted.
std::string autoStartEntryText(const std::string& program_path);
