/*
 * Builds the event from a flag that stays set until a wait consumes it, so an early signal is not
 * lost.
 */
#include "common/StopEvent.h"

#include <chrono>

void StopEvent::signal()
{
    std::lock_guard<std::mutex> lock(mutex);
    if (!signalled)
    {
        signalled = true;
        condition.notify_all();
    }
}

int StopEvent::wait(int ms)
{
    std::unique_lock<std::mutex> lock(mutex);

    if (signalled.exchange(false))
        return 0;

    // Zero or negative times make the call a poll that never blocks on the condition.
    if (ms < 1)
        return 1;

    // One deadline for the whole wait, so spurious wake-ups never extend it.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    const bool woken = condition.wait_until(lock, deadline, [this] { return signalled.load(); });
    signalled = false;
    return woken ? 0 : 1;
}
