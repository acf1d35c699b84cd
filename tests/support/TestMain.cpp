#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>
#include <juce_events/juce_events.h>

#include <cstdlib>

// Every test program runs with JUCE initialised on its main thread (which is the message thread) and
// with HOME inside a temporary folder, so no test touches the real user's files.
int main(int argc, char** argv)
{
    testing::InitGoogleTest(&argc, argv);

    testkit::ScopedTempHome home;
    juce::ScopedJuceInitialiser_GUI juce;

    const int result = RUN_ALL_TESTS();
    juce::MessageManager::getInstance()->runDispatchLoopUntil(10);
    return result;
}
