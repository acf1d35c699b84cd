#pragma once

#include <juce_core/juce_core.h>

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

// Writes module files into the module cache on a thread of its own, so that reading modules from the
// pedal never waits for the disk (nor for the parsing of what was read, which runs there first). Each
// file replaces the one at its path only once it is whole (a temporary file renamed over it). The
// thread starts with the first job and ends with stop().
class ModuleCacheWriter
{
public:
    ModuleCacheWriter() = default;
    // Writes what is still queued, then joins the thread.
    ~ModuleCacheWriter();

    ModuleCacheWriter(const ModuleCacheWriter&) = delete;
    ModuleCacheWriter& operator=(const ModuleCacheWriter&) = delete;

    // done runs on the writer thread once the file is written (true) or could not be (false).
    void write(std::string path, juce::MemoryBlock bytes, std::function<void(bool)> done);
    // Runs the job on the writer thread, in turn with the writes.
    void post(std::function<void()> job);
    // Returns once everything queued before the call is written (or run) and its done has run.
    void flush();
    // Runs what is queued and joins the thread; later jobs run on the caller's thread.
    void stop();

    // The atomic replacement itself, on the calling thread.
    static bool writeReplacing(const std::string& path, const juce::MemoryBlock& bytes);

private:
    void run();

    std::mutex mutex;
    std::condition_variable changed;
    std::deque<std::function<void()>> jobs;
    bool busy = false;
    bool stopping = false;
    bool stopped = false;
    std::thread thread;
};
