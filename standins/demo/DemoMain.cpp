#include "devicemodel/PX.h"
#include "library/ServerConnection.h"
#include "standins/DemoRig.h"
#include "ui/MainContentComponent.h"
#include "ui/MainWindow.h"
#include "ui/PedalyxApplication.h"
#include "ui/Pictures.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

namespace
{
constexpr const char* stateFileOption = "--state-file=";
// Tests give each run a lock of its own, so a copy of the program running elsewhere on the machine
// does not turn their starts away (the lock is named after the application).
constexpr const char* instanceLockOption = "--instance-lock=";

juce::String optionValue(const juce::StringArray& arguments, const char* option)
{
    for (const auto& argument : arguments)
        if (argument.startsWith(option))
            return argument.fromFirstOccurrenceOf(option, false, false).unquoted();
    return {};
}

juce::MemoryBlock demoModelPicture()
{
    juce::MemoryOutputStream png;
    juce::PNGImageFormat().writeImageToStream(getPicture("device_pedal"), png);
    return png.getMemoryBlock();
}

// For the tests that drive the real program: writes what the window shows to a file several times a
// second, and runs the commands written to the file's ".command" companion ("quit", "about").
class StateReport : private juce::Timer
{
public:
    StateReport(juce::File file, const DemoRig* rig) : stateFile(std::move(file)), demo(rig) { startTimer(100); }

    void write(bool finished) const
    {
        auto* state = new juce::DynamicObject();
        state->setProperty("finished", finished);
        if (!finished)
            describeWindow(*state);
        if (demo != nullptr)
            if (const auto pedal = demo->getPedalState())
            {
                auto* modes = new juce::DynamicObject();
                modes->setProperty("asyncMode", pedal->asyncMode);
                modes->setProperty("syncMode", pedal->syncMode);
                modes->setProperty("audioEnabled", pedal->audioEnabled);
                state->setProperty("pedal", juce::var(modes));
            }

        const juce::TemporaryFile temporary(stateFile);
        if (temporary.getFile().replaceWithText(juce::JSON::toString(juce::var(state))))
            temporary.overwriteTargetFileWithTemporary();
    }

private:
    static void describeWindow(juce::DynamicObject& state)
    {
        auto* application = PedalyxApplication::getRunningInstance();
        auto* window = application != nullptr ? application->getMainWindow() : nullptr;
        auto* content = window != nullptr ? window->getMainContent() : nullptr;
        if (content == nullptr)
            return;

        state.setProperty("deviceState", (int)PX::getInstance()->getState());
        state.setProperty("serverStatus", (int)ServerConnection::getInstance().getStatus());
        state.setProperty("modelId", (int)PX::getInstance()->getModelId());

        auto& navBar = content->getNavBar();
        state.setProperty("selectedTab", navBar.getSelectedTab());
        juce::Array<juce::var> tabs;
        for (int i = 0; i < 4; ++i)
            tabs.add(navBar.getTabButton(i).isEnabled());
        state.setProperty("tabsEnabled", tabs);
        state.setProperty("ejectVisible", navBar.getEjectButton().isVisible());
        state.setProperty("reloadVisible", navBar.getReloadButton().isVisible());
        state.setProperty("devicePictureVisible", navBar.getDevicePicture().isVisible());
        state.setProperty("devicePictureValid", navBar.getDevicePicture().getImage().isValid());
        state.setProperty("modalComponents", juce::ModalComponentManager::getInstance()->getNumModalComponents());
        state.setProperty("windowWidth", window->getWidth());
        state.setProperty("windowHeight", window->getHeight());
    }

    void timerCallback() override
    {
        const auto commandFile = stateFile.withFileExtension(stateFile.getFileExtension() + ".command");
        if (commandFile.existsAsFile())
        {
            const auto command = commandFile.loadFileAsString().trim();
            commandFile.deleteFile();
            if (command == "quit")
                juce::JUCEApplicationBase::getInstance()->systemRequestedQuit();
            else if (command == "about")
                MainWindow::getApplicationCommandManager().invokeDirectly(AppCommandIds::about, true);
        }
        write(false);
    }

    const juce::File stateFile;
    const DemoRig* demo;
};

// The demo program: the stand-ins of the demo options in place before the window is built, and the
// state report and the instance lock of their own when a test asks for them.
class PedalyxDemo : public PedalyxApplication
{
public:
    const juce::String getApplicationName() override
    {
        const auto lock = optionValue(getCommandLineParameterArray(), instanceLockOption);
        return lock.isEmpty() ? PedalyxApplication::getApplicationName() : juce::String(applicationName) + " " + lock;
    }

    void initialise(const juce::String& commandLine) override
    {
        const auto arguments = getCommandLineParameterArray();
        const auto options = DemoRig::parse(arguments);
        if (options.any())
            demo = std::make_unique<DemoRig>(options, demoModelPicture());

        PedalyxApplication::initialise(commandLine);

        const auto statePath = optionValue(arguments, stateFileOption);
        if (statePath.isNotEmpty())
            report = std::make_unique<StateReport>(juce::File::getCurrentWorkingDirectory().getChildFile(statePath),
                                                   demo.get());
    }

    void shutdown() override
    {
        PedalyxApplication::shutdown();
        if (report != nullptr)
            report->write(true);
        report = nullptr;
    }

private:
    std::unique_ptr<DemoRig> demo;
    std::unique_ptr<StateReport> report;
};

juce::JUCEApplicationBase* createApplication()
{
    return new PedalyxDemo();
}
} // namespace

int main(int argc, char* argv[])
{
    juce::JUCEApplicationBase::createInstance = &createApplication;
    return juce::JUCEApplicationBase::main(argc, (const char**)argv);
}
