#pragma once

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <set>
#include <thread>

// The one lock of every writer of the pedal's module list (user edits and the connect-time rewrite),
// handed out in the order the writers asked for it. A writer that runs on a thread of its own draws its
// place on the caller's thread, so edits reach the pedal in the order the user made them. The thread that
// holds the lock may take it again (the rewrite runs inside the list read that found it).
class VxmListWriteQueue
{
    struct State;

public:
    // A place in the queue. Dropping a ticket that was never waited for gives its turn to the next one.
    class Ticket
    {
    public:
        ~Ticket();
        Ticket(const Ticket&) = delete;
        Ticket& operator=(const Ticket&) = delete;

    private:
        friend class VxmListWriteQueue;
        Ticket(std::shared_ptr<State> state, uint64_t number) : state(std::move(state)), number(number) {}

        std::shared_ptr<State> state;
        uint64_t number;
        bool used = false;
    };

    // Holding the lock; releases it when it ends.
    class Hold
    {
    public:
        Hold(Hold&& other) noexcept : state(std::move(other.state)) {}
        Hold& operator=(Hold&&) = delete;
        ~Hold();

    private:
        friend class VxmListWriteQueue;
        explicit Hold(std::shared_ptr<State> state) : state(std::move(state)) {}
        std::shared_ptr<State> state;
    };

    VxmListWriteQueue();

    std::shared_ptr<Ticket> draw();
    // Blocks until the ticket's turn. The ticket is used up.
    Hold wait(const std::shared_ptr<Ticket>& ticket);
    // Draws and waits; at once when this thread holds the lock already.
    Hold acquire();

    bool isHeldByThisThread() const;

private:
    struct State
    {
        std::mutex mutex;
        std::condition_variable turn;
        uint64_t next = 0;
        uint64_t serving = 0;
        bool held = false;
        std::thread::id owner;
        int depth = 0;
        std::set<uint64_t> abandoned;

        // With mutex held.
        void advance();
    };

    std::shared_ptr<State> state;
};
