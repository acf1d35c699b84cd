/*
 * Records incoming MIDI for tests: the delivering thread appends each message under a mutex and
 * signals a condition variable, while the test thread blocks in waitForCount and then reads
 * copies.
 */
#pragma once

#include <juce_audio_devices/juce_audio_devices.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

namespace testkit
{
// A MIDI input callback that keeps every message with the thread it arrived on.
class RecordingMidiCallback : public juce::MidiInputCallback
{
public:
    struct Arrival
    {
        std::vector<uint8_t> bytes;
        std::thread::id thread;
        // Kept exactly as passed in, which may be null.
        juce::MidiInput* source;
    };

    void handleIncomingMidiMessage(juce::MidiInput* source, const juce::MidiMessage& message) override
    {
        const auto* data = message.getRawData();
        {
            std::lock_guard<std::mutex> lock(mutex);
            arrivals.push_back({{data, data + message.getRawDataSize()}, std::this_thread::get_id(), source});
        }
        // Signalled after the lock is released, so a woken waiter can take the mutex at once.
        changed.notify_all();
    }

    std::vector<Arrival> getArrivals() const
    {
        std::lock_guard<std::mutex> lock(mutex);
        return arrivals;
    }

    std::vector<std::vector<uint8_t>> getMessages() const
    {
        std::lock_guard<std::mutex> lock(mutex);
        std::vector<std::vector<uint8_t>> messages;
        for (const auto& a : arrivals)
            messages.push_back(a.bytes);
        return messages;
    }

    size_t size() const
    {
        std::lock_guard<std::mutex> lock(mutex);
        return arrivals.size();
    }

    // Returns true at count or more, also when they arrived before the call, and false once the
    // time runs out. A test that needs an exact number must check size() as well.
    bool waitForCount(size_t count, int timeoutMs = 2000) const
    {
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return arrivals.size() >= count; });
    }

private:
    mutable std::mutex mutex;
    mutable std::condition_variable changed;
    std::vector<Arrival> arrivals;
};
} // namespace testkit
