// Ferrolink (青禾飞递): start-up order, signals and the hand-over of port 8899.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "core/config.h"
#include "core/tasks.h"
#include "desktop/notify.h"
#include "desktop/shell.h"
#include "http/startup.h"
#include "platform/signals.h"
#include "relay/identity.h"
#include "relay/relay_loop.h"
#include "store/storage_layout.h"
#include "ui/launch.h"
#include "update/update_check.h"

int main() {
    platform::ignoreBrokenPipe();
    // Every thread started from here on inherits the blocked mask, so only
    // the watcher below receives the interrupt and terminate signals.
    platform::blockStopSignals();

    loadConfig();
    setupDirs();
    ensureFirewallRule();
    ensureDeviceIdentity();

    startTask("signal-watch", []() {
        platform::waitForStopSignal();
        std::fflush(stdout);
        std::_Exit(0);
    });

    auto started = http::startHTTP();
    if (started.outcome == http::StartOutcome::HandedOver) {
        // Other threads are running: leave without running static destructors.
        std::fflush(stdout);
        std::_Exit(0);
    }
    if (started.outcome == http::StartOutcome::Failed) {
        notify("青禾飞递", "启动失败: " + started.error);
        std::fflush(stdout);
        std::_Exit(1);
    }

    startWanLoops();
    startTask("startup-notice", []() {
        std::this_thread::sleep_for(std::chrono::milliseconds(800));
        notify("青禾飞递", "已在运行, 手机可自动发现此电脑");
    });
    startTask("update-auto-check", autoCheckUpdate);

    launchUI();
    for (;;) std::this_thread::sleep_for(std::chrono::hours(24));
}
