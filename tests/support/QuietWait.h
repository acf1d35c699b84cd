#pragma once

#include "devicemodel/PX.h"
#include "standins/VirtualMidiBackend.h"
#include "tests/support/TestSupport.h"

namespace testkit
{
// Waits until the virtual port carries nothing and the device model has no follow-up work, seen on a
// few polls in a row (a follow-up may just be handing a request on). False when the time ran out.
inline bool waitUntilQuiet(const VirtualMidiBackend& backend, const PX& device, int timeoutMs = 5000)
{
    int quietPolls = 0;
    return waitUntil(
        [&]
        {
            const bool now = backend.waitUntilIdle() && device.isQuiet() && backend.waitUntilIdle();
            quietPolls = now ? quietPolls + 1 : 0;
            return quietPolls >= 3;
        },
        timeoutMs);
}
} // namespace testkit
