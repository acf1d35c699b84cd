#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>
#include <juce_events/juce_events.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <dlfcn.h>
#include <pthread.h>
#include <unistd.h>

#include <cstdlib>
#include <initializer_list>
#include <memory>

#if defined(PEDALYX_TSAN_SUPPRESSIONS)
#include "TsanSuppressions.h"

// Read by ThreadSanitizer as the program starts; any report it does not suppress fails the program.
extern "C" const char* __tsan_default_suppressions()
{
    return tsanSuppressions;
}

// Programs the tests start (the demo program) take the same suppressions from their environment.
static void passSuppressionsToChildren(const juce::File& folder)
{
    const auto file = folder.getChildFile("tsan.supp");
    if (file.replaceWithText(tsanSuppressions, false, false, "\n"))
        setenv("TSAN_OPTIONS", ("suppressions=" + file.getFullPathName()).toRawUTF8(), 1);
}
#endif

namespace
{
// An X server of this test program's own, when the environment asks for one: tests that move the
// pointer or take the keyboard focus through the display then never meet another program's windows.
class OwnDisplay
{
public:
    OwnDisplay()
    {
        const char* wanted = std::getenv("PEDALYX_TEST_OWN_DISPLAY");
        if (wanted == nullptr || juce::String(wanted) != "1")
            return;
        server = std::make_unique<testkit::PrivateXServer>();
        if (server->getName().isNotEmpty())
            setenv("DISPLAY", server->getName().toRawUTF8(), 1);
    }

private:
    std::unique_ptr<testkit::PrivateXServer> server;
};

// A bare virtual X server has no window manager, so the atoms a window manager would create do not exist.
// JUCE uses some of them unchecked (it sets "WM_PROTOCOLS" on every window and reads "WM_STATE" to tell
// whether a window is minimised), and the failed request is fatal outside a JUCE application. Creating the atom before
// the framework opens its own connection keeps every window of the tests usable. The connection stays open for the
// whole run (when the last client leaves, the server resets and forgets its atoms) and is closed at exit.

struct WindowManagerAtoms
{
    WindowManagerAtoms()
    {
        if (std::getenv("DISPLAY") == nullptr)
            return;
        void* x11 = dlopen("libX11.so.6", RTLD_NOW | RTLD_LOCAL);
        if (x11 == nullptr)
            return;
        using OpenDisplay = void* (*)(const char*);
        using InternAtom = unsigned long (*)(void*, const char*, int);
        using Flush = int (*)(void*);
        auto openDisplay = reinterpret_cast<OpenDisplay>(dlsym(x11, "XOpenDisplay"));
        auto internAtom = reinterpret_cast<InternAtom>(dlsym(x11, "XInternAtom"));
        auto flush = reinterpret_cast<Flush>(dlsym(x11, "XFlush"));
        closeDisplay = reinterpret_cast<CloseDisplay>(dlsym(x11, "XCloseDisplay"));
        if (openDisplay == nullptr || internAtom == nullptr || flush == nullptr || closeDisplay == nullptr)
            return;
        display = openDisplay(nullptr);
        if (display != nullptr)
        {
            for (const char* name :
                 {"WM_PROTOCOLS", "WM_TAKE_FOCUS", "WM_DELETE_WINDOW", "_NET_WM_PING", "WM_CHANGE_STATE", "WM_STATE",
                  "_NET_WM_WINDOW_TYPE", "_NET_WM_STATE", "_NET_WM_STATE_HIDDEN"})
                internAtom(display, name, 0);
            flush(display);
        }
    }

    ~WindowManagerAtoms()
    {
        if (display != nullptr)
            closeDisplay(display);
    }

    using CloseDisplay = int (*)(void*);
    CloseDisplay closeDisplay = nullptr;
    void* display = nullptr;
};
// The framework's web view starts its web engine in a child of this program. It runs the engine in the
// forked child itself unless the program is an application, and a child forked from a program with
// threads may find a lock held by a thread that did not come along (the engine's own allocator then spins
// forever). Seen as an application for the moment of each fork, the program makes the child execute it
// afresh, as the application does, and main below hands the child to the web engine.
juce::JUCEApplicationBase* noApplication()
{
    return nullptr;
}

// A child that still ends with exit() (its execution failed) would run this program's static destructors
// there, which may crash, and a child that does not exit normally leaves the framework waiting for it
// forever. Such a child leaves at once instead.
pid_t testProgram = 0;

void leaveAtOnceInAChild()
{
    if (getpid() != testProgram)
        _exit(0);
}

// The child must not allocate before it executes: a thread that did not come along may have held the
// allocator's lock (the sanitizers' own allocators never let it go, and the child spins there for good,
// keeping the pipes it shares with this program open). The handler is therefore registered here, in this
// program, before each fork, so that it is the last one the child has and runs first.
void beforeFork()
{
    juce::JUCEApplicationBase::createInstance = &noApplication;
    std::atexit(leaveAtOnceInAChild);
}

void afterForkInParent()
{
    juce::JUCEApplicationBase::createInstance = nullptr;
}
} // namespace

// Every test program runs with JUCE initialised on its main thread (which is the message thread) and
// with HOME inside a temporary folder, so no test touches the real user's files.
int main(int argc, char** argv)
{
    // The web view's engine, in a child started as above: the framework's own entry hands it over.
    if (argc >= 2 && juce::String(argv[1]) == "--juce-gtkwebkitfork-child")
        return juce::JUCEApplicationBase::main(argc, const_cast<const char**>(argv));

    testing::InitGoogleTest(&argc, argv);
    testProgram = getpid();
    pthread_atfork(beforeFork, afterForkInParent, nullptr);

    testkit::ScopedTempHome home;
#if defined(PEDALYX_TSAN_SUPPRESSIONS)
    passSuppressionsToChildren(home.getHome());
#endif
    OwnDisplay display;
    WindowManagerAtoms atoms;
    juce::ScopedJuceInitialiser_GUI juce;

    const int result = RUN_ALL_TESTS();
    // A fade a test left running (a dropped drag's image) ends, and its window goes, while the display
    // is open; the framework's late clean-up would close that window on a closed display.
    testkit::pumpMessagesUntil([] { return !juce::Desktop::getInstance().getAnimator().isAnimating(); }, 5000);
    juce::Desktop::getInstance().getAnimator().cancelAllAnimations(false);
    juce::MessageManager::getInstance()->runDispatchLoopUntil(10);
    return result;
}
