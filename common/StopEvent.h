#pragma once

#include <atomic>
#include <condition_variable>
#include <mutex>

// Auto-reset wake-up event: one signal releases one wait, also when it came before the wait.
class StopEvent
{
public:
    void signal();

    // Returns 1 when the time ran out, 0 when the event was signalled. Always leaves the event clear.
    int wait(int ms);

private:
    std::mutex mutex;
    std::condition_variable condition;
    std::atomic<bool> signalled{false};
};
