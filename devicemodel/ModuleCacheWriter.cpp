/*
 * Runs queued jobs one at a time, in order, on a thread started on demand, and replaces files
 * through a temporary. One mutex guards the queue and its flags; one condition variable tells
 * run() of new work and flush() of idleness. Jobs run without the mutex, so they may post more,
 * but a job must not call flush(), which would wait for that same job.
 */
#include "devicemodel/ModuleCacheWriter.h"

namespace
{
constexpr int bufferSize = 32768;
}

ModuleCacheWriter::~ModuleCacheWriter()
{
    stop();
}

bool ModuleCacheWriter::writeReplacing(const std::string& path, const juce::MemoryBlock& bytes)
{
    // The module cache is the user's: a new file replaces the old one only once it is whole.
    const juce::File target(juce::String::fromUTF8(path.c_str()));
    if (!target.getParentDirectory().createDirectory())
        return false;
    juce::TemporaryFile temporary(target);
    {
        // The scope closes the stream before the rename. Flushing before the status check lets a
        // late write error show.
        juce::FileOutputStream out(temporary.getFile(), bufferSize);
        if (!out.openedOk() || !out.write(bytes.getData(), bytes.getSize()))
            return false;
        out.flush();
        if (out.getStatus().failed())
            return false;
    }
    return temporary.overwriteTargetFileWithTemporary();
}

void ModuleCacheWriter::write(std::string path, juce::MemoryBlock bytes, std::function<void(bool)> done)
{
    post(
        [path = std::move(path), bytes = std::move(bytes), done = std::move(done)]
        {
            const bool written = writeReplacing(path, bytes);
            if (done)
                done(written);
        });
}

void ModuleCacheWriter::post(std::function<void()> job)
{
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (!stopped)
        {
            jobs.push_back(std::move(job));
            if (!thread.joinable())
                thread = std::thread([this] { run(); });
            changed.notify_all();
            return;
        }
    }
    // Reached only after stop(); the mutex is already released, so the job may itself post.
    job();
}

void ModuleCacheWriter::flush()
{
    std::unique_lock<std::mutex> lock(mutex);
    // busy covers the job that has left the queue but is still running.
    changed.wait(lock, [this] { return jobs.empty() && !busy; });
}

void ModuleCacheWriter::stop()
{
    {
        std::lock_guard<std::mutex> lock(mutex);
        stopping = true;
        stopped = true;
    }
    changed.notify_all();
    if (thread.joinable())
        thread.join();
}

void ModuleCacheWriter::run()
{
    juce::Thread::setCurrentThreadName("Module Cache Writer");
    std::unique_lock<std::mutex> lock(mutex);
    for (;;)
    {
        changed.wait(lock, [this] { return !jobs.empty() || stopping; });
        // An empty queue here means stopping is set, so queued jobs finish before the thread ends.
        if (jobs.empty())
            return;
        auto job = std::move(jobs.front());
        jobs.pop_front();
        busy = true;
        lock.unlock();
        job();
        lock.lock();
        busy = false;
        changed.notify_all();
    }
}
