/*
 * Handles the start-up output. serviceMode reads FERROLINK_NO_UI, and launchUI and
 * requestShowWindow both check it before opening anything on this machine.
 */
#include "ui/launch.h"

#include <chrono>
#include <cstdio>
#include <thread>

#include "core/config.h"
#include "core/host_identity.h"
#include "core/status.h"
#include "core/tasks.h"
#include "desktop/shell.h"
#include "platform/paths.h"

bool serviceMode() {
    std::string v = platform::envVar("FERROLINK_NO_UI");
    return v == "1" || v == "true";
}

// Empty here, so requestShowWindow only starts a task that returns at once.
void openLinuxAppWindow() {}

void requestShowWindow() {
    if (serviceMode()) return;
    startTask("show-window", openLinuxAppWindow);
}

void launchUI() {
    std::string lan = localURL();
    std::printf("青禾飞递 v%s\n", kVersion);
    std::printf("界面地址:   %s\n", kLocalUIURL);
    std::printf("局域网地址: %s\n", lan.c_str());
    std::printf("接收目录:   %s\n", recvDir().c_str());
    if (serviceMode()) {
        std::printf("服务模式：不打开本机窗口。其他设备浏览器访问  %s/ui\n", lan.c_str());
    } else {
        startTask("open-ui", []() {
            // The 600 ms pause runs on the task, so launchUI itself returns without waiting.
            std::this_thread::sleep_for(std::chrono::milliseconds(600));
            openURL(kLocalUIURL);
        });
        std::printf("已在浏览器打开界面: %s\n", kLocalUIURL);
    }
    // Flushes so the banner appears at once even when stdout is buffered, for example when it is a
    // pipe.
    std::fflush(stdout);
}
