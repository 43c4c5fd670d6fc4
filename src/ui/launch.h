// The launch of the web page at the end of start-up, and service mode.
#pragma once
#include <string>

inline constexpr const char* kLocalUIURL = "http://127.0.0.1:8899/ui";

// FERROLINK_NO_UI is exactly "1" or "true".
bool serviceMode();
// Asks the interface to come forward; the service has no window, so this only
// runs the (empty) native-window hook outside service mode.
void requestShowWindow();
void openLinuxAppWindow();
// Prints the banner, opens the page (unless in service mode) and returns;
// the caller then blocks.
void launchUI();
