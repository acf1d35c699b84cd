/*
 * Registers the PedalyxApplication factory before entering JUCE's main, which needs it to create
 * the application object.
 */
#include "ui/PedalyxApplication.h"

#include <juce_gui_basics/juce_gui_basics.h>

namespace
{
juce::JUCEApplicationBase* createApplication()
{
    return new PedalyxApplication();
}
} // namespace

int main(int argc, char* argv[])
{
    juce::JUCEApplicationBase::createInstance = &createApplication;
    return juce::JUCEApplicationBase::main(argc, (const char**)argv);
}
