#include "tests/support/TestSupport.h"

#include <juce_events/juce_events.h>

#include <cstdlib>
#include <thread>

namespace testkit
{
namespace
{
juce::File makeUniqueTempFolder(const juce::String& prefix)
{
    auto folder =
        juce::File::getSpecialLocation(juce::File::tempDirectory)
            .getNonexistentChildFile(prefix + juce::String(juce::Random::getSystemRandom().nextInt()), "", false);
    folder.createDirectory();
    return folder;
}

void setEnv(const char* name, const juce::String& value)
{
    if (value.isEmpty())
        unsetenv(name);
    else
        setenv(name, value.toRawUTF8(), 1);
}
} // namespace

ScopedTempHome::ScopedTempHome() : home(makeUniqueTempFolder("pedalyx-home-"))
{
    previousHome = juce::SystemStats::getEnvironmentVariable("HOME", {});
    setEnv("HOME", home.getFullPathName());
    home.getChildFile(".config").createDirectory();
    home.getChildFile("Documents").createDirectory();
}

ScopedTempHome::~ScopedTempHome()
{
    setEnv("HOME", previousHome);
    home.deleteRecursively();
}

ScopedTempFolder::ScopedTempFolder() : folder(makeUniqueTempFolder("pedalyx-test-"))
{
}

ScopedTempFolder::~ScopedTempFolder()
{
    folder.deleteRecursively();
}

bool pumpMessagesUntil(const std::function<bool()>& predicate, int timeoutMs)
{
    jassert(juce::MessageManager::getInstance()->isThisTheMessageThread());
    const auto deadline = juce::Time::getMillisecondCounterHiRes() + timeoutMs;
    while (!predicate())
    {
        if (juce::Time::getMillisecondCounterHiRes() >= deadline)
            return predicate();
        juce::MessageManager::getInstance()->runDispatchLoopUntil(5);
    }
    return true;
}

void pumpMessagesFor(int ms)
{
    juce::MessageManager::getInstance()->runDispatchLoopUntil(ms);
}

bool waitUntil(const std::function<bool()>& predicate, int timeoutMs)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!predicate())
    {
        if (std::chrono::steady_clock::now() >= deadline)
            return predicate();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}
PrivateXServer::PrivateXServer(const juce::String& screen)
{
    auto candidate = std::make_unique<juce::ChildProcess>();
    if (!candidate->start(juce::StringArray{"Xvfb", "-displayfd", "1", "-screen", "0", screen, "-nolisten", "tcp"},
                          juce::ChildProcess::wantStdOut))
        return;
    juce::String written;
    char buffer[32];
    while (!written.containsChar('\n'))
    {
        const int read = candidate->readProcessOutput(buffer, (int)sizeof(buffer));
        if (read <= 0)
            break;
        written += juce::String(buffer, (size_t)read);
    }
    const auto number = written.trim();
    if (number.isEmpty() || !number.containsOnly("0123456789") || !candidate->isRunning())
    {
        candidate->kill();
        return;
    }
    server = std::move(candidate);
    name = ":" + number;
}

PrivateXServer::~PrivateXServer()
{
    if (server == nullptr)
        return;
    server->kill();
    server->waitForProcessToFinish(5000);
    // Killed, the server leaves its lock and socket behind.
    juce::File("/tmp/.X" + name.substring(1) + "-lock").deleteFile();
    juce::File("/tmp/.X11-unix/X" + name.substring(1)).deleteFile();
}
} // namespace testkit
