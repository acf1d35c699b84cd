#include "devicemodel/PX.h"
#include "library/ServerConnection.h"
#include "standins/DemoRig.h"
#include "ui/MainContentComponent.h"
#include "ui/MainWindow.h"
#include "ui/PedalyxApplication.h"
#include "ui/Pictures.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <atomic>
#include <iostream>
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

// Notes when the window is first drawn: a transparent pixel in its corner is painted with it.
class FirstPaintProbe : public juce::Component
{
public:
    explicit FirstPaintProbe(std::atomic<juce::int64>& paintedAt) : firstPaint(paintedAt)
    {
        setInterceptsMouseClicks(false, false);
        setAlwaysOnTop(true);
        setBounds(0, 0, 1, 1);
    }

    void paint(juce::Graphics&) override
    {
        juce::int64 none = 0;
        firstPaint.compare_exchange_strong(none, juce::Time::currentTimeMillis());
    }

private:
    std::atomic<juce::int64>& firstPaint;
};

// Notes when the pedal is first shown connected. Never destroyed: the device model's notification
// threads may still call it while the program ends.
class ConnectedClock : public PedalyxDeviceDelegate
{
public:
    static ConnectedClock& get()
    {
        static auto* clock = []
        {
            auto* made = new ConnectedClock();
            PX::getInstance()->addListener(made);
            return made;
        }();
        return *clock;
    }

    juce::int64 getConnectedMs() const { return connectedMs.load(); }

private:
    void deviceStateChanged() override
    {
        juce::int64 none = 0;
        if (PX::getInstance()->getState() == DeviceState::Connected)
            connectedMs.compare_exchange_strong(none, juce::Time::currentTimeMillis());
    }

    std::atomic<juce::int64> connectedMs{0};
};

// For the tests and benchmarks that drive the real program: writes what the window shows to a file
// several times a second, with the times (milliseconds since 1970) of the first paint and of the first
// connected pedal, and runs the commands written to the file's ".command" companion ("quit", "about",
// "tab N").
class StateReport : private juce::Timer
{
public:
    StateReport(juce::File file, const DemoRig* rig) : stateFile(std::move(file)), demo(rig), paintProbe(firstPaintMs)
    {
        ConnectedClock::get();
        if (auto* content = mainContent())
            content->addAndMakeVisible(paintProbe);
        startTimer(100);
    }

    void write(bool finished) const
    {
        auto* state = new juce::DynamicObject();
        state->setProperty("finished", finished);
        state->setProperty("firstPaintMs", firstPaintMs.load());
        state->setProperty("connectedMs", ConnectedClock::get().getConnectedMs());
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
    static MainContentComponent* mainContent()
    {
        auto* application = PedalyxApplication::getRunningInstance();
        auto* window = application != nullptr ? application->getMainWindow() : nullptr;
        return window != nullptr ? window->getMainContent() : nullptr;
    }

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
            else if (command.startsWith("tab "))
                if (auto* content = mainContent())
                {
                    const int tab = command.fromFirstOccurrenceOf("tab ", false, false).getIntValue();
                    if (tab >= 0 && tab < 4)
                        content->getNavBar().getTabButton(tab).triggerClick();
                }
        }
        write(false);
    }

    const juce::File stateFile;
    const DemoRig* demo;
    std::atomic<juce::int64> firstPaintMs{0};
    FirstPaintProbe paintProbe;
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

        // Said once the message loop runs, that is once the window is on the screen.
        if (demo != nullptr)
            juce::MessageManager::callAsync([line = demo->describe()]
                                            { std::cout << line.toStdString() << std::endl; });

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
    juce::StringArray arguments;
    for (int i = 1; i < argc; ++i)
        arguments.add(juce::CharPointer_UTF8(argv[i]));
    if (const auto refusal = DemoRig::refusal(arguments); refusal.isNotEmpty())
    {
        std::cerr << refusal.toStdString() << std::endl;
        return 2;
    }

    juce::JUCEApplicationBase::createInstance = &createApplication;
    return juce::JUCEApplicationBase::main(argc, (const char**)argv);
}
