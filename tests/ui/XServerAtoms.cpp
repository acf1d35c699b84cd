// A bare virtual X server has no window manager, so the atoms a window manager would create do not exist.
// JUCE uses some of them unchecked (it sets "WM_PROTOCOLS" on every window and reads "WM_STATE" to tell
// whether a window is minimised), and the failed request is fatal outside a JUCE application. Creating the atom before
// the framework opens its own connection keeps every window of the tests usable. The connection stays open for the
// whole run (when the last client leaves, the server resets and forgets its atoms) and is closed at exit.

#include <dlfcn.h>
#include <unistd.h>

#include <cstdlib>
#include <initializer_list>

namespace
{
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
        // A child forked without exec (the web view's helper) inherits the connection; closing it there would
        // break this process's use of it.
        if (display != nullptr && getpid() == owner)
            closeDisplay(display);
    }

    pid_t owner = getpid();

    using CloseDisplay = int (*)(void*);
    CloseDisplay closeDisplay = nullptr;
    void* display = nullptr;
} windowManagerAtoms;
} // namespace
