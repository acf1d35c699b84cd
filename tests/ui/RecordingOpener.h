/*
 * Puts a shell script in the place of the system's opener program for as long as the object lives,
 * so that a test can read back the arguments SystemOpener passed.
 */
#pragma once

#include "tests/support/TestSupport.h"
#include "ui/SystemOpener.h"

// An opener that writes each argument it gets on a line of its own.
class RecordingOpener
{
public:
    RecordingOpener()
    {
        script = folder.getChild("opener.sh");
        output = folder.getChild("arguments.txt");
        script.replaceWithText("#!/bin/sh\nprintf '%s\\n' \"$@\" > '" + output.getFullPathName() + "'\n", false, false,
                               "\n");
        script.setExecutePermission(true);
        SystemOpener::setOpenerProgram(script.getFullPathName());
    }
    ~RecordingOpener() { SystemOpener::setOpenerProgram({}); }

    juce::StringArray waitForArguments()
    {
        // The script runs in a process of its own, so its output is polled for; without any, the
        // list comes back empty.
        testkit::waitUntil([&] { return output.existsAsFile() && output.getSize() > 0; }, 3000);
        juce::StringArray lines;
        output.readLines(lines);
        lines.removeEmptyStrings();
        // Removed so that the next call waits for fresh output.
        output.deleteFile();
        return lines;
    }

    testkit::ScopedTempFolder folder;
    juce::File script, output;
};
