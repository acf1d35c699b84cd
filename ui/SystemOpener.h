#pragma once

#include <juce_core/juce_core.h>

// Opens a document or a web address with the desktop's default application. The target is handed to
// the opener program as one argument of its own, never through a shell, so nothing in it is read as
// a command.
namespace SystemOpener
{
// True when the opener program started.
bool open(const juce::String& target);

// The opener program: "xdg-open" on Linux, "open" on macOS. Tests point it at a program of their own;
// an empty text restores the default.
void setOpenerProgram(const juce::String& program);
juce::String getOpenerProgram();

// Collects openers that have ended; the rest are left to finish on their own.
void reapFinished();
} // namespace SystemOpener
