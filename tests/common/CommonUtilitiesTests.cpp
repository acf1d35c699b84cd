/*
 * Checks the error list, the listener broadcaster, the stop event and the version conversion, each
 * test with objects of its own. The threaded broadcaster tests hold a notification open with a
 * mutex, a condition variable and flags, so that a removal happens at a known moment of the
 * delivery. Timing matters only where a test must show that something does not happen or that a
 * wait ends early or late enough.
 */
#include "common/ErrorReporter.h"
#include "common/StopEvent.h"
#include "common/ThreadSafeBroadcaster.h"
#include "common/VersionNumber.h"

#include <gtest/gtest.h>
#include <juce_core/juce_core.h>

#include <chrono>
#include <condition_variable>
#include <limits>
#include <mutex>
#include <thread>

namespace
{
// The dash stands for an empty list, both at the start and after clearing.
TEST(ErrorReporter, EmptyListReportsDashAndNewestOtherwise)
{
    ErrorReporter reporter;
    EXPECT_EQ(reporter.getLastError(), "-");
    reporter.addError("first");
    reporter.addError("second");
    EXPECT_EQ(reporter.getLastError(), "second");
    EXPECT_EQ(reporter.getErrors().size(), 2u);
    reporter.clearErrors();
    EXPECT_EQ(reporter.getLastError(), "-");
}

TEST(ErrorReporter, AddExceptionRecordsStdExceptionsAndPassesOthersOn)
{
    ErrorReporter reporter;
    // A null exception pointer carries no error and must leave the list empty.
    reporter.addException(nullptr);
    EXPECT_EQ(reporter.getLastError(), "-");

    reporter.addException(std::make_exception_ptr(std::runtime_error("port failed")));
    EXPECT_EQ(reporter.getLastError(), "port failed");

    // An int is not derived from std::exception, so it is thrown again to the caller and not
    // recorded: the count stays at 1.
    EXPECT_THROW(reporter.addException(std::make_exception_ptr(42)), int);
    EXPECT_EQ(reporter.getErrors().size(), 1u);
}

// The counter is not atomic. Tests that deliver on another thread join it before reading the
// count.
struct Listener
{
    int calls = 0;
};

TEST(ThreadSafeBroadcaster, RefusesDuplicatesAndAbsentRemovals)
{
    ThreadSafeBroadcaster<Listener*> broadcaster;
    Listener a, b;
    EXPECT_TRUE(broadcaster.addListener(&a));
    EXPECT_FALSE(broadcaster.addListener(&a));
    EXPECT_TRUE(broadcaster.addListener(&b));
    // A pointer that was never added is reported as absent, even when it is null.
    EXPECT_FALSE(broadcaster.removeListener(nullptr));

    broadcaster.call([](Listener* l) { ++l->calls; });
    EXPECT_EQ(a.calls, 1);
    EXPECT_EQ(b.calls, 1);

    EXPECT_TRUE(broadcaster.removeListener(&a));
    broadcaster.call([](Listener* l) { ++l->calls; });
    EXPECT_EQ(a.calls, 1);
    EXPECT_EQ(b.calls, 2);
}

TEST(ThreadSafeBroadcaster, ListenerMayRemoveItselfDuringDelivery)
{
    ThreadSafeBroadcaster<Listener*> broadcaster;
    Listener a, b;
    broadcaster.addListener(&a);
    broadcaster.addListener(&b);
    broadcaster.call(
        [&](Listener* l)
        {
            ++l->calls;
            // Removal from inside the callback must neither deadlock on the broadcaster's own
            // locking nor make the running delivery skip the other listener.
            broadcaster.removeListener(l);
        });
    // The sum leaves the order of the calls open.
    EXPECT_EQ(a.calls + b.calls, 2);
    EXPECT_EQ(broadcaster.getNumListeners(), 0u);
}

TEST(ThreadSafeBroadcaster, DisabledDeliversNothingOnAnyThread)
{
    ThreadSafeBroadcaster<Listener*> broadcaster;
    std::atomic<int> calls{0};
    Listener a;
    broadcaster.addListener(&a);
    broadcaster.setBroadcastEnabled(false);
    broadcaster.call([&](Listener*) { ++calls; });
    broadcaster.callOnNewThread([&](Listener*) { ++calls; });
    // Gives a thread that was started by mistake time to deliver before the count is checked.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(calls, 0);

    broadcaster.setBroadcastEnabled(true);
    std::atomic<bool> otherThread{false};
    const auto caller = std::this_thread::get_id();
    broadcaster.callOnNewThread(
        [&](Listener*)
        {
            // Stored before the counter goes up, because the polling loop ends as soon as it sees
            // the count and the flag is read right after.
            otherThread = std::this_thread::get_id() != caller;
            ++calls;
        });
    // Polls for about a second at least (500 times 2 ms) but stops at the first delivery, so a
    // slow thread start does not fail the test.
    for (int i = 0; i < 500 && calls == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    EXPECT_EQ(calls, 1);
    EXPECT_TRUE(otherThread);
    // Waits for the delivery thread to leave the broadcaster before it goes.
    EXPECT_TRUE(broadcaster.removeListener(&a));
}

// A component that removes itself while a delivery on another thread is under way must not be called
// by that delivery once it is gone.
TEST(ThreadSafeBroadcaster, DeliveryOnAnotherThreadSkipsAListenerRemovedBeforeItsTurn)
{
    ThreadSafeBroadcaster<Listener*> broadcaster;
    Listener first, second;
    // The order of adding matters: the delivery must reach the first listener, and stop there,
    // before the second has its turn.
    broadcaster.addListener(&first);
    broadcaster.addListener(&second);

    std::mutex mutex;
    std::condition_variable changed;
    bool inFirst = false, releaseFirst = false;
    std::thread delivery(
        [&]
        {
            broadcaster.call(
                [&](Listener* l)
                {
                    ++l->calls;
                    if (l != &first)
                        return;
                    std::unique_lock<std::mutex> lock(mutex);
                    inFirst = true;
                    changed.notify_all();
                    // Waiting gives up the mutex, which lets the main thread see inFirst and later
                    // set releaseFirst while this notification stays open.
                    changed.wait(lock, [&] { return releaseFirst; });
                });
        });
    {
        std::unique_lock<std::mutex> lock(mutex);
        changed.wait(lock, [&] { return inFirst; });
    }

    // This must return although the delivery is still held inside the first listener. If removal
    // waited for the whole delivery, the test would hang, as releaseFirst is set only afterwards.
    EXPECT_TRUE(broadcaster.removeListener(&second));
    {
        std::lock_guard<std::mutex> lock(mutex);
        releaseFirst = true;
    }
    changed.notify_all();
    // The delivery has to end before the counts are read, both for a final result and to avoid a
    // data race.
    delivery.join();

    EXPECT_EQ(first.calls, 1);
    EXPECT_EQ(second.calls, 0);
}

// A component removes itself in its destructor: removal must not return while another thread is still
// inside that component's notification, or the notification runs on a destroyed object.
TEST(ThreadSafeBroadcaster, RemovalWaitsForTheListenersNotificationOnAnotherThread)
{
    ThreadSafeBroadcaster<Listener*> broadcaster;
    Listener listener;
    broadcaster.addListener(&listener);

    std::mutex mutex;
    std::condition_variable changed;
    bool inside = false, release = false, finished = false, removed = false;
    std::thread delivery(
        [&]
        {
            broadcaster.call(
                [&](Listener*)
                {
                    std::unique_lock<std::mutex> lock(mutex);
                    inside = true;
                    changed.notify_all();
                    changed.wait(lock, [&] { return release; });
                    // Set under the mutex as the notification's last step, so the remover can tell
                    // whether removal returned too early.
                    finished = true;
                });
        });
    {
        std::unique_lock<std::mutex> lock(mutex);
        changed.wait(lock, [&] { return inside; });
    }

    std::thread remover(
        [&]
        {
            // Removal runs before the mutex is taken. Holding it here would keep the notification
            // from waking up, and both threads would wait for each other.
            EXPECT_TRUE(broadcaster.removeListener(&listener));
            std::lock_guard<std::mutex> lock(mutex);
            EXPECT_TRUE(finished) << "removal returned while the notification was still running";
            removed = true;
            changed.notify_all();
        });
    {
        // The remover stays blocked as long as the notification runs: give it the chance to go wrong.
        std::unique_lock<std::mutex> lock(mutex);
        // The result is the predicate's value at the end of the wait: false means that removal had
        // not returned after 50 ms. The wait frees the mutex meanwhile, so an early remover could
        // set its flag.
        EXPECT_FALSE(changed.wait_for(lock, std::chrono::milliseconds(50), [&] { return removed; }));
        release = true;
    }
    changed.notify_all();
    delivery.join();
    remover.join();
    EXPECT_TRUE(removed);
}

TEST(ThreadSafeBroadcaster, EmptyFunctionThrowsWhenSomebodyListens)
{
    ThreadSafeBroadcaster<Listener*> broadcaster;
    Listener a;
    // Somebody must be registered for the empty function to be invoked at all.
    broadcaster.addListener(&a);
    EXPECT_THROW(broadcaster.call({}), std::bad_function_call);
}

// A wait returns 0 when signalled and 1 when its time runs out. A signal sent before anyone waits
// is kept, and the first wait uses it up, so the second must last its full time.
TEST(StopEvent, EarlySignalReleasesExactlyOneWait)
{
    StopEvent event;
    event.signal();
    EXPECT_EQ(event.wait(1500), 0);

    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(event.wait(30), 1);
    // Leaves one millisecond of tolerance below the 30 requested.
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(29));
}

// A negative time counts as zero. The last wait shows that the earlier timeouts did not leave the
// event set.
TEST(StopEvent, ZeroWaitTimesOutAtOnceAndStaysClear)
{
    StopEvent event;
    EXPECT_EQ(event.wait(0), 1);
    EXPECT_EQ(event.wait(-5), 1);
    EXPECT_EQ(event.wait(1), 1);
}

TEST(StopEvent, SignalFromAnotherThreadWakesWaiterEarly)
{
    StopEvent event;
    std::thread signaller(
        [&]
        {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            event.signal();
        });
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(event.wait(5000), 0);
    // The limit lies far below the 5-second timeout yet well above the 10 ms delay, so it
    // separates a real wake-up from a timeout even on a busy machine.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
    signaller.join();
}

// Each component is multiplied by 100 for every component to its right: 1.2.3 gives 10000 + 200 +
// 3. A component that is not a plain number counts as zero but keeps its place, so 1.2b gives 100.
TEST(VersionNumber, ComponentsWeighPowersOfHundredFromTheRight)
{
    const struct
    {
        const char* text;
        uint64_t expected;
    } cases[] = {
        {"1.2.3", 10203},      {"1", 1},      {"1.0.12", 10012}, {"", 0}, {"1.2b", 100}, {"2.10", 210},
        {"3.0.0.35", 3000035}, {"1.-5", 100}, {"-7", 0},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(versionToNumber(juce::String(c.text)), c.expected);
    }
}

// Texts from the web service and the pedal: a version beyond 64 bits saturates instead of wrapping or
// converting an out-of-range double.
TEST(VersionNumber, VersionsBeyondSixtyFourBitsSaturate)
{
    constexpr uint64_t largest = std::numeric_limits<uint64_t>::max();
    juce::String zerosThenFive = "0";
    juce::String oneThenZeros = "1";
    // After 400 rounds the leading component weighs 100 to the power of 400, or 1e800, while a
    // double ends near 1.8e308. A zero multiplied by an infinite weight would give NaN, which the
    // text ending in 5 guards against.
    for (int i = 0; i < 400; ++i)
    {
        zerosThenFive += ".0";
        oneThenZeros += ".0";
    }
    zerosThenFive += ".5";

    const struct
    {
        juce::String text;
        uint64_t expected;
    } cases[] = {
        {"1.1.1.1.1.1.1.1.1.1.1", largest},   // eleven components: 1.01e20
        {"99999999999999999999999", largest}, // a digit run longer than 64 bits
        {"1.99999999999999999999999", largest},
        {"18446744073709551615", largest}, // the largest value itself
        {oneThenZeros, largest},           // a weight beyond the range of a double
        {zerosThenFive, 5},                // zero components at such weights add nothing
    };
    for (const auto& c : cases)
    {
        // The generated texts run to about 800 characters, so the trace shows only the first 40.
        SCOPED_TRACE(c.text.substring(0, 40).toStdString());
        EXPECT_EQ(versionToNumber(c.text), c.expected);
    }
}
} // namespace
