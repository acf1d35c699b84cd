#pragma once

#include <juce_core/juce_core.h>

#include <memory>

// A virtual X server of the test's own, so that programs started by tests running at the same time
// never share a screen.
class PrivateDisplay
{
public:
    PrivateDisplay()
    {
        // The server picks a free display itself and writes its number once it listens, so servers
        // started by tests at the same time never take each other's.
        auto candidate = std::make_unique<juce::ChildProcess>();
        if (!candidate->start(
                juce::StringArray{"Xvfb", "-displayfd", "1", "-screen", "0", "1600x1000x24", "-nolisten", "tcp"},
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

    ~PrivateDisplay()
    {
        if (server == nullptr)
            return;
        server->kill();
        server->waitForProcessToFinish(5000);
        // Killed, the server leaves its lock and socket behind.
        juce::File("/tmp/.X" + name.substring(1) + "-lock").deleteFile();
        juce::File("/tmp/.X11-unix/X" + name.substring(1)).deleteFile();
    }

    // Empty when no server could be started.
    juce::String getName() const { return name; }

private:
    std::unique_ptr<juce::ChildProcess> server;
    juce::String name;
};
