#pragma once

#include <algorithm>
#include <atomic>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

// While one lives on a thread, deferrable broadcasters queue the notifications made on that thread, and
// the outermost one delivers them, in order, as it ends: after the locks taken inside its scope are
// released. The command manager opens one around the handling of each incoming message, so listeners
// never run under its routing lock or a handler's gate.
class NotificationDeferral
{
public:
    NotificationDeferral() { ++depth(); }
    ~NotificationDeferral()
    {
        if (--depth() == 0)
            deliver();
    }
    NotificationDeferral(const NotificationDeferral&) = delete;
    NotificationDeferral& operator=(const NotificationDeferral&) = delete;

    static bool isActive() { return depth() > 0; }
    static void defer(std::function<void()> notification) { queue().push_back(std::move(notification)); }

private:
    static int& depth()
    {
        thread_local int value = 0;
        return value;
    }
    static std::vector<std::function<void()>>& queue()
    {
        thread_local std::vector<std::function<void()>> pending;
        return pending;
    }
    static void deliver()
    {
        // A notification may queue more only in a nested scope of its own; those are delivered there.
        auto pending = std::move(queue());
        queue().clear();
        for (auto& notification : pending)
            notification();
    }
};

// Listener list over a listener pointer type. The lock guards the list only: no lock is held while a
// listener runs, so a listener may add or remove listeners from inside its notification. A delivery
// skips a listener removed before its turn; one it has already begun to call on another thread may
// still be running when removeListener returns (removal does not wait, as a listener may be waiting
// for the remover's thread).
template <typename T> class ThreadSafeBroadcaster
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
        if (deferrable && NotificationDeferral::isActive())
        {
            NotificationDeferral::defer([this, f] { callNow(f); });
            return;
        }
        callNow(f);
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

    // Whether notifications made inside a NotificationDeferral wait for its end. Set before first use.
    void setDeferrable(bool shouldDefer) { deferrable = shouldDefer; }

protected:
    std::atomic<bool> enabled{false};

private:
    void callNow(const Notification& f)
    {
        std::vector<T> copy;
        {
            std::lock_guard<std::mutex> lock(listenerMutex);
            copy = listeners;
        }

        for (auto& listener : copy)
        {
            {
                std::lock_guard<std::mutex> lock(listenerMutex);
                if (std::find(listeners.begin(), listeners.end(), listener) == listeners.end())
                    continue;
            }
            f(listener);
        }
    }

    std::atomic<bool> deferrable{false};
    mutable std::mutex listenerMutex;
    std::vector<T> listeners;
};
