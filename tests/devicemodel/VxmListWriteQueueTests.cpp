/*
 * Checks that VxmListWriteQueue grants its lock in the order in which tickets were drawn. draw
 * takes a place in the line, wait turns a ticket into a Hold when its turn comes, acquire gives a
 * Hold directly, and the lock is given up when the Hold goes. A holder that locks again and
 * tickets dropped unused are covered too.
 */
#include "devicemodel/VxmListWriteQueue.h"

#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

namespace
{
TEST(VxmListWriteQueue, WritersRunOneAtATimeInTheOrderTheyDrewTheirPlaces)
{
    VxmListWriteQueue queue;
    constexpr int writers = 8;

    // Holding the lock keeps every writer waiting until all have started, in reverse order of their draws.
    auto blocker = std::make_unique<VxmListWriteQueue::Hold>(queue.acquire());

    std::vector<std::shared_ptr<VxmListWriteQueue::Ticket>> tickets;
    for (int i = 0; i < writers; ++i)
        tickets.push_back(queue.draw());

    std::mutex orderMutex;
    std::vector<int> order;
    std::atomic<int> inside{0};
    std::atomic<int> mostInside{0};
    std::atomic<int> started{0};

    std::vector<std::thread> threads;
    for (int i = writers - 1; i >= 0; --i)
    {
        // The index is copied because the loop changes it, and the ticket moves in so that its
        // thread owns it.
        threads.emplace_back(
            [&, i, ticket = std::move(tickets[static_cast<size_t>(i)])]() mutable
            {
                ++started;
                auto hold = queue.wait(ticket);
                const int now = ++inside;
                // Raises mostInside to now without losing a higher value from another thread: a
                // failed exchange reloads seen, and the loop stops once seen has reached now.
                int seen = mostInside;
                while (now > seen && !mostInside.compare_exchange_weak(seen, now))
                {
                }
                {
                    // Keeps the vector sound even if the queue lets two writers in, so that such a
                    // failure shows in the checks below.
                    std::lock_guard<std::mutex> lock(orderMutex);
                    order.push_back(i);
                }
                std::this_thread::yield();
                // Counts down while hold is still alive. After the release the next writer could
                // be in already, and the count would read 2.
                --inside;
            });
    }

    ASSERT_TRUE(testkit::waitUntil([&] { return started == writers; }, 2000));
    blocker.reset();
    for (auto& thread : threads)
        thread.join();

    std::vector<int> expected;
    for (int i = 0; i < writers; ++i)
        expected.push_back(i);
    EXPECT_EQ(order, expected);
    EXPECT_EQ(mostInside, 1);
}

TEST(VxmListWriteQueue, TheHolderMayTakeTheLockAgain)
{
    VxmListWriteQueue queue;
    auto outer = queue.acquire();
    {
        auto inner = queue.acquire();
        EXPECT_TRUE(queue.isHeldByThisThread());
    }
    EXPECT_TRUE(queue.isHeldByThisThread()) << "the inner hold does not release the outer one";

    std::atomic<bool> otherGotIt{false};
    std::thread other(
        [&]
        {
            auto hold = queue.acquire();
            otherGotIt = true;
        });
    // Meant to time out: 50 ms without success is taken as the other thread being kept out.
    EXPECT_FALSE(testkit::waitUntil([&] { return otherGotIt.load(); }, 50));
    {
        // Moving the hold into this block releases the lock at its closing brace, while outer is
        // still in scope.
        auto released = std::move(outer);
    }
    other.join();
    EXPECT_TRUE(otherGotIt);
    EXPECT_FALSE(queue.isHeldByThisThread());
}

TEST(VxmListWriteQueue, ADroppedTicketDoesNotHoldUpTheOnesAfterIt)
{
    struct Case
    {
        const char* what;
        bool dropWhileHeld;
    };
    for (const auto& c : std::vector<Case>{{"dropped while its turn has come", false}, {"dropped while waiting", true}})
    {
        SCOPED_TRACE(c.what);
        VxmListWriteQueue queue;
        std::unique_ptr<VxmListWriteQueue::Hold> first;
        if (c.dropWhileHeld)
            first = std::make_unique<VxmListWriteQueue::Hold>(queue.acquire());

        auto dropped = queue.draw();
        auto later = queue.draw();
        // Dropped before first is released, so with the lock held its turn has not come yet;
        // without it, first is empty and its reset does nothing.
        dropped.reset();
        first.reset();

        std::atomic<bool> done{false};
        std::thread writer(
            [&]
            {
                auto hold = queue.wait(later);
                done = true;
            });
        EXPECT_TRUE(testkit::waitUntil([&] { return done.load(); }, 2000));
        writer.join();
    }
}
} // namespace
