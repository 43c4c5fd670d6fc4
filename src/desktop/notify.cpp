/*
 * Shows a notification in two ways: the UI hint is set at once on the calling thread, and a
 * desktop card is shown from a background task named "notify". The task writes the bundled card
 * script into the config directory and runs it with a Python interpreter found on the search path,
 * so no card appears when neither interpreter exists.
 */
#include "desktop/notify.h"

#include "core/assets.h"
#include "core/config.h"
#include "core/hint.h"
#include "core/tasks.h"
#include "platform/paths.h"
#include "platform/process.h"

std::string cardScriptPath() { return platform::joinPath(configDir(), "notify_overlay.py"); }

// python3 is tried before python, so python3 wins when both are on the path.
std::string cardInterpreter() {
    if (platform::onSearchPath("python3")) return "python3";
    if (platform::onSearchPath("python")) return "python";
    return {};
}

void showDesktopToast(const std::string& title, const std::string& message) {
    std::string path = cardScriptPath();
    (void)platform::makeDirs(configDir(), 0700);
    // Written beside and renamed into place, so a card starting at the same
    // moment never reads half a script.
    (void)platform::writeFileAtomic(path, assets::find("notify_overlay.py"), 0755);
    std::string interp = cardInterpreter();
    // Without an interpreter the card is skipped silently; the hint was already set by notify.
    if (interp.empty()) return;
    (void)platform::runHidden(interp, {path, title, message, "5"}, {});
}

void notify(const std::string& title, const std::string& message) {
    // With no title only the hint is set and no card is shown.
    if (title.empty()) {
        setUIHint(message);
        return;
    }
    if (message.empty()) {
        setUIHint(title);
        // A title alone becomes the card's message under a fixed title; the lambda copies the
        // string because the task can outlive the caller's arguments.
        startTask("notify", [title]() { showDesktopToast("青禾飞递", title); });
        return;
    }
    setUIHint(title + " · " + message);
    // The hint carries the full message, but the card gets only clipPreview's shortened form of
    // it.
    std::string card = clipPreview(message);
    startTask("notify", [title, card]() { showDesktopToast(title, card); });
}
