// Saves the patch pool's index over and over, alternating between two trees, until it is killed.
// Arguments: the home folder to use, and a marker file written once the first saves are done.
#include "devicemodel/PX.h"
#include "library/PatchPoolStore.h"
#include "standins/VirtualMidiBackend.h"

#include <cstdlib>

int main(int argc, char** argv)
{
    if (argc < 3)
        return 2;
    setenv("HOME", argv[1], 1);

    juce::ScopedJuceInitialiser_GUI juce;
    DeviceOptions options;
    options.backend = std::make_shared<VirtualMidiBackend>();
    PX device(options);
    juce::UndoManager undo(10, 1);
    PatchPoolStore store(device, &undo);
    store.loadPool();

    const juce::File marker(juce::String::fromUTF8(argv[2]));
    juce::ValueTree root = store.getPoolTree();
    for (int round = 0;; ++round)
    {
        // Tree "A" holds 20 patches, tree "B" 400: the two indexes differ in length and content.
        root.removeAllChildren(nullptr);
        const bool large = round % 2 == 1;
        root.setProperty("GroupCount", large ? 2 : 1, nullptr);
        for (int i = 0; i < (large ? 400 : 20); ++i)
        {
            juce::ValueTree patch("Patch");
            patch.setProperty("name", "P" + juce::String(i), nullptr);
            patch.setProperty("filename", "P" + juce::String(i) + ".dqpt", nullptr);
            root.appendChild(patch, nullptr);
        }
        if (!store.savePool())
            return 1;
        if (round == 10)
            marker.replaceWithText("saving");
    }
}
