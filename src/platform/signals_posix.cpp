/*
 * Sets up signals for the process: SIGPIPE is ignored, and INT and TERM are blocked so that
 * sigwait in waitForStopSignal receives them instead of their default handling.
 */
#include "platform/signals.h"

#include <signal.h>

namespace platform {

void ignoreBrokenPipe() { ::signal(SIGPIPE, SIG_IGN); }

void blockStopSignals() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

void waitForStopSignal() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    int sig = 0;
    while (sigwait(&set, &sig) != 0) {
    }
}

}  // namespace platform
