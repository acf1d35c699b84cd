/*
 * Passes a file or web address to the system's own opener. On Windows the shell does it directly;
 * elsewhere a helper process is started and kept in a shared list until it has ended. One mutex
 * guards that list and the configurable program name. Ended helpers are collected at the next
 * open, or when reapFinished is called.
 */
#include "ui/SystemOpener.h"

#include <algorithm>
#include <memory>
#include <mutex>
#include <vector>

namespace SystemOpener
{
namespace
{
struct Openers
{
    std::mutex mutex;
    juce::String program;
    std::vector<std::unique_ptr<juce::ChildProcess>> running;
};

Openers& openers()
{
    // Built on first use, which the language makes thread-safe.
    static Openers instance;
    return instance;
}

juce::String defaultProgram()
{
#if JUCE_MAC
    return "open";
#else
    return "xdg-open";
#endif
}
} // namespace

void setOpenerProgram(const juce::String& program)
{
    auto& o = openers();
    std::lock_guard<std::mutex> lock(o.mutex);
    o.program = program;
}

juce::String getOpenerProgram()
{
    auto& o = openers();
    std::lock_guard<std::mutex> lock(o.mutex);
    // An empty name selects the platform's default, so setting an empty string undoes an override.
    return o.program.isNotEmpty() ? o.program : defaultProgram();
}

void reapFinished()
{
    auto& o = openers();
    std::lock_guard<std::mutex> lock(o.mutex);
    // isRunning collects an ended child, so none is left behind as a zombie.
    o.running.erase(std::remove_if(o.running.begin(), o.running.end(),
                                   [](const std::unique_ptr<juce::ChildProcess>& p) { return !p->isRunning(); }),
                    o.running.end());
}

bool open(const juce::String& target)
{
    if (target.isEmpty())
        return false;

#if JUCE_WINDOWS
    // The shell's document opener takes the target as data, not as a command line.
    return juce::URL::isProbablyAWebsiteURL(target) ? juce::URL(target).launchInDefaultBrowser()
                                                    : juce::File(target).startAsProcess();
#else
    // Called before the lock below is taken, as is getOpenerProgram: both lock the same
    // non-recursive mutex and would deadlock inside it.
    reapFinished();

    auto process = std::make_unique<juce::ChildProcess>();
    // The target is one argument of its own, so spaces in a path do not split it. The 0 means no
    // output is captured.
    if (!process->start(juce::StringArray{getOpenerProgram(), target}, 0))
        return false;

    auto& o = openers();
    std::lock_guard<std::mutex> lock(o.mutex);
    o.running.push_back(std::move(process));
    // True means the helper was started, not that it managed to open the target.
    return true;
#endif
}
} // namespace SystemOpener
