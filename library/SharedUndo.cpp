/*
 * Hands every caller a pointer to the same static undo manager.
 */
#include "library/SharedUndo.h"

namespace SharedUndo
{
juce::UndoManager* getUndoManager()
{
    static juce::UndoManager manager(maxUnitsToKeep, minTransactionsToKeep);
    return &manager;
}
} // namespace SharedUndo
