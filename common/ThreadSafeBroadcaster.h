#pragma once

#include <algorithm>
#include <atomic>
#include <condition_variable>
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
// skips a listener removed before its turn, and removeListener returns only once no other thread is
// still inside one of that listener's notifications, so a listener may be destroyed right after it is
// removed. A listener must therefore never wait for a thread that may be removing it.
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
        std::unique_lock<std::mutex> lock(listenerMutex);
        auto found = std::find(listeners.begin(), listeners.end(), listener);
        if (found == listeners.end())
            return false;
        listeners.erase(found);

        // A removal from inside the listener's own notification cannot wait for it to end.
        const auto self = std::this_thread::get_id();
        callEnded.wait(lock,
                       [&]
                       {
                           return std::none_of(running.begin(), running.end(),
                                               [&](const Running& entry)
                                               { return entry.listener == listener && entry.thread != self; });
                       });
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

        const auto self = std::this_thread::get_id();
        for (auto& listener : copy)
        {
            {
                std::lock_guard<std::mutex> lock(listenerMutex);
                if (std::find(listeners.begin(), listeners.end(), listener) == listeners.end())
                    continue;
                running.push_back({listener, self});
            }
            const RunningScope scope{*this, listener, self};
            f(listener);
        }
    }

    struct Running
    {
        T listener;
        std::thread::id thread;
    };

    // Takes one entry off the running calls as a notification ends, also when it throws.
    struct RunningScope
    {
        ThreadSafeBroadcaster& owner;
        T listener;
        std::thread::id thread;

        ~RunningScope()
        {
            // Notified under the lock: a remover that sees the entry gone may destroy the broadcaster.
            std::lock_guard<std::mutex> lock(owner.listenerMutex);
            auto& entries = owner.running;
            auto entry = std::find_if(entries.begin(), entries.end(),
                                      [&](const Running& r) { return r.listener == listener && r.thread == thread; });
            if (entry != entries.end())
                entries.erase(entry);
            owner.callEnded.notify_all();
        }
    };

    std::atomic<bool> deferrable{false};
    mutable std::mutex listenerMutex;
    std::condition_variable callEnded;
    std::vector<T> listeners;
    std::vector<Running> running;
};
