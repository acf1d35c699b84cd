#pragma once

#include <juce_data_structures/juce_data_structures.h>

// The one undo history of the library side (patch pool, the pedal's patch list, the group dialog and
// the Undo command). It keeps at most 10 units but always one transaction, and every library action
// counts 10 units, so in effect only the newest transaction can be undone. Message thread only.
namespace SharedUndo
{
inline constexpr int maxUnitsToKeep = 10;
inline constexpr int minTransactionsToKeep = 1;

// Made on first call, destroyed at process exit.
juce::UndoManager* getUndoManager();
} // namespace SharedUndo
