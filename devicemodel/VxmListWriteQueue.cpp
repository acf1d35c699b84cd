/*
 * Admits threads in ticket order: draw hands out numbers, wait blocks until serving reaches the
 * ticket's number, and the last Hold to end calls advance. Tickets and holds share ownership of
 * one State, so it can outlive the queue. Its mutex guards the counters and the owner.
 */
#include "devicemodel/VxmListWriteQueue.h"

void VxmListWriteQueue::State::advance()
{
    held = false;
    owner = {};
    depth = 0;
    ++serving;
    // Passes over dropped tickets: after 4, with 5 and 6 abandoned, serving becomes 7.
    while (abandoned.erase(serving) > 0)
        ++serving;
    // Wakes all waiters, since notify_one might pick a thread whose number is not up.
    turn.notify_all();
}

VxmListWriteQueue::Ticket::~Ticket()
{
    if (used)
        return;
    std::lock_guard<std::mutex> lock(state->mutex);
    if (number == state->serving && !state->held)
        state->advance();
    else if (number > state->serving)
        state->abandoned.insert(number);
}

VxmListWriteQueue::Hold::~Hold()
{
    // A moved-from Hold has no state and releases nothing.
    if (!state)
        return;
    std::lock_guard<std::mutex> lock(state->mutex);
    if (--state->depth == 0)
        state->advance();
}

VxmListWriteQueue::VxmListWriteQueue() : state(std::make_shared<State>())
{
}

std::shared_ptr<VxmListWriteQueue::Ticket> VxmListWriteQueue::draw()
{
    std::lock_guard<std::mutex> lock(state->mutex);
    return std::shared_ptr<Ticket>(new Ticket(state, state->next++));
}

VxmListWriteQueue::Hold VxmListWriteQueue::wait(const std::shared_ptr<Ticket>& ticket)
{
    std::unique_lock<std::mutex> lock(state->mutex);
    ticket->used = true;
    const auto number = ticket->number;
    state->turn.wait(lock, [&] { return state->serving == number && !state->held; });
    state->held = true;
    state->owner = std::this_thread::get_id();
    state->depth = 1;
    return Hold(state);
}

VxmListWriteQueue::Hold VxmListWriteQueue::acquire()
{
    {
        std::lock_guard<std::mutex> lock(state->mutex);
        if (state->held && state->owner == std::this_thread::get_id())
        {
            ++state->depth;
            return Hold(state);
        }
    }
    // The mutex must be free again here, because draw and wait both lock it.
    return wait(draw());
}

bool VxmListWriteQueue::isHeldByThisThread() const
{
    std::lock_guard<std::mutex> lock(state->mutex);
    return state->held && state->owner == std::this_thread::get_id();
}
