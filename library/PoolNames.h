#pragma once

#include <juce_core/juce_core.h>

#include <string>

// Patch names are raw bytes from the pedal, from files and from bundles.

// The bytes as text: UTF-8 when they are valid UTF-8, otherwise one character per byte.
juce::String textFromPatchBytes(const std::string& bytes);

// The text as one legal file-name component: separators, reserved and control characters become "_",
// "." and ".." and names beginning with "." are mapped, an empty text gives "_", and the result keeps
// within maxBytes of UTF-8.
juce::String legalFileNameComponent(const juce::String& text, int maxBytes = 200);

// Whether a name taken from the pool index is one file inside its folder: not empty, not "." or "..",
// without a separator or a NUL.
bool isSingleFileName(const juce::String& name);
