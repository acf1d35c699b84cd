#pragma once

#include <algorithm>
#include <atomic>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

// Listener list over a listener pointer type. The lock guards the list only: no lock is held while a
// listener runs, so a listener may add or remove listeners from inside its notification. A removed
// listener may still receive a notification from a copy taken just before its removal.
template <typename T>
class ThreadSafeBroadcaster
{
public:
    using Notification = std::function<void(T&)>;

    ThreadSafeBroadcaster() { enabled = true; }
    virtual ~ThreadSafeBroadcaster() = default;

    virtual bool addListener(T listener)
    {
        std::lock_guard<std::mutex> lock(listenerMutex);
        if (std::find(listeners.begin(), listeners.end(), listener) != listeners.end())
            return false;
        listeners.push_back(listener);
        return true;
    }

    virtual bool removeListener(T listener)
    {
        std::lock_guard<std::mutex> lock(listenerMutex);
        auto found = std::find(listeners.begin(), listeners.end(), listener);
        if (found == listeners.end())
            return false;
        listeners.erase(found);
        return true;
    }

    void call(const Notification& f)
    {
        if (!enabled)
            return;

        std::vector<T> copy;
        {
            std::lock_guard<std::mutex> lock(listenerMutex);
            copy = listeners;
        }

        for (auto& listener : copy)
            f(listener);
    }

    void callOnNewThread(Notification f)
    {
        if (!enabled)
            return;

        std::thread([this, f = std::move(f)] { call(f); }).detach();
    }

    size_t getNumListeners() const
    {
        std::lock_guard<std::mutex> lock(listenerMutex);
        return listeners.size();
    }

    void setBroadcastEnabled(bool shouldBeEnabled) { enabled = shouldBeEnabled; }
    bool isBroadcastEnabled() const { return enabled; }

protected:
    std::atomic<bool> enabled{false};

private:
    mutable std::mutex listenerMutex;
    std::vector<T> listeners;
};
