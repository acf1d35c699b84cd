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
    auto folder = juce::File::getSpecialLocation(juce::File::tempDirectory)
                      .getNonexistentChildFile(prefix + juce::String(juce::Random::getSystemRandom().nextInt()), "",
                                               false);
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
} // namespace testkit
