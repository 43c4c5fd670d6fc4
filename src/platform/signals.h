// Process-wide signal handling.
#pragma once

namespace platform {
// Writes to a closed socket or pipe return an error instead of ending us.
void ignoreBrokenPipe();
// Blocks the interrupt and terminate signals in the calling thread (and the
// threads it starts later) and returns; waitForStopSignal then receives them.
void blockStopSignals();
// Waits until an interrupt or terminate signal arrives.
void waitForStopSignal();
}  // namespace platform
