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
    std::unique_ptr<juce::ChildProcess> server;
    juce::String name;
};

// Runs the JUCE message loop on the calling (message) thread until the predicate holds or the time runs
// out. Returns the predicate's last value.
bool pumpMessagesUntil(const std::function<bool()>& predicate, int timeoutMs = 5000);

// Runs the message loop for the given time.
void pumpMessagesFor(int ms);

// Waits on any thread (without pumping) until the predicate holds or the time runs out.
bool waitUntil(const std::function<bool()>& predicate, int timeoutMs = 5000);
} // namespace testkit
