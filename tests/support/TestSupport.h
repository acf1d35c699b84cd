#pragma once

#include <juce_core/juce_core.h>

#include <chrono>
#include <functional>
#include <memory>

namespace testkit
{
// Points HOME (and the XDG folders under it) at a fresh temporary folder for the object's lifetime,
// so documents, application data and settings of the code under test stay sandboxed.
class ScopedTempHome
{
public:
    ScopedTempHome();
    ~ScopedTempHome();

    juce::File getHome() const { return home; }

private:
    juce::File home;
    juce::String previousHome;
};

// A fresh folder removed with the object.
class ScopedTempFolder
{
public:
    ScopedTempFolder();
    ~ScopedTempFolder();

    juce::File get() const { return folder; }
    juce::File getChild(const juce::String& name) const { return folder.getChildFile(name); }

private:
    juce::File folder;
};

// A program the tests start, as juce::ChildProcess starts one but with posix_spawn: nothing runs in the
// child before it executes the program. A forked child of a program with threads runs code of its own
// first, and when it allocates there it may wait forever for a lock that a thread which did not come
// along held at the fork (the sanitizers' allocators do), keeping this program's pipes open meanwhile.
class ChildProcess
{
public:
    enum StreamFlags
    {
        wantStdOut = 1,
        wantStdErr = 2
    };

    ChildProcess() = default;
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // The program is looked up on PATH and gets this program's environment. The streams not wanted go
    // to /dev/null; false when the program could not be started.
    bool start(const juce::StringArray& arguments, int streamFlags = wantStdOut | wantStdErr);
    bool isRunning();
    // Blocks until some output or its end is there; 0 at its end.
    int readProcessOutput(void* dest, int numBytes);
    juce::String readAllProcessOutput();
    bool waitForProcessToFinish(int timeoutMs);
    // The exit status once it has ended (128 + the signal when one ended it), else 0.
    juce::uint32 getExitCode();
    bool kill();

private:
    int childId = 0;
    int output = -1;
    bool ended = false;
    juce::uint32 exitCode = 0;
};

// A virtual X server of its own for the object's lifetime. The server picks a free display itself and
// writes its number once it listens, so servers started at the same time never take each other's.
class PrivateXServer
{
public:
    explicit PrivateXServer(const juce::String& screen = "1920x1080x24");
    ~PrivateXServer();

    // ":N"; empty when no server could be started.
    juce::String getName() const { return name; }

private:
    std::unique_ptr<ChildProcess> server;
    juce::String name;
};

// Runs the JUCE message loop on the calling (message) thread until the predicate holds or the time runs
// out. Returns the predicate's last value.
bool pumpMessagesUntil(const std::function<bool()>& predicate, int timeoutMs = 5000);

// Runs the message loop for the given time.
void pumpMessagesFor(int ms);

// Waits on any thread (without pumping) until the predicate holds or the time runs out.
bool waitUntil(const std::function<bool()>& predicate, int timeoutMs = 5000);
// A port on 127.0.0.1 that nothing listens on, below the range the system hands out for port 0, so that
// no server another test starts meanwhile can take it before this test uses or leaves it.
int unusedLoopbackPort();

} // namespace testkit
