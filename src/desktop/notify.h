// Notifications: the UI hint plus a small card in the top-right corner of the
// screen, drawn by our Tk script (assets/notify_overlay.py) in a process of
// its own per card, with notify-send as its fallback.
#pragma once
#include <string>
#include <vector>

void notify(const std::string& title, const std::string& message);
// Writes the card script and starts one card; runs on notify's task.
void showDesktopToast(const std::string& title, const std::string& message);

// The path of the card script and the command that shows a card (for tests).
std::string cardScriptPath();
// The interpreter used for cards: python3, else python; "" when neither.
std::string cardInterpreter();
