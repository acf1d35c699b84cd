/*
 * Sets a request's outcome once and hands out its future under one mutex, so racing callers cannot
 * set the promise twice.
 */
#include "devicelink/CommandRequest.h"

bool RequestPromise::fulfil(CommandState state)
{
    std::lock_guard<std::mutex> lock(mutex);
    if (fulfilled)
        return false;
    fulfilled = true;
    promise.set_value(state);
    return true;
}

std::future<CommandState> RequestPromise::getFuture()
{
    std::lock_guard<std::mutex> lock(mutex);
    return promise.get_future();
}
