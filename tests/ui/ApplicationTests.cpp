// Starts the real program under the test's X display, against the simulated pedal and the demo web
// service, and reads what it shows from the state file it writes for tests.

#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <functional>
#include <juce_gui_basics/juce_gui_basics.h>

namespace
{
// A virtual X server of the test's own, so that programs started by tests running at the same time
// never share a screen.
class PrivateDisplay : public testkit::PrivateXServer
{
public:
    PrivateDisplay() : testkit::PrivateXServer("1600x1000x24") {}
};

using ApplicationTest = testing::Test;

// The program allows one instance per lock name; each run of a test has a name of its own, so tests
// running at the same time, and a copy of the program the user runs, never turn each other away.
juce::String instanceLockOption()
{
    static const auto name = "test-" + juce::String(juce::Time::currentTimeMillis()) + "-" +
                             juce::String::toHexString(juce::Random::getSystemRandom().nextInt64());
    return "--instance-lock=" + name;
}

class RunningApplication
{
public:
    explicit RunningApplication(const juce::StringArray& options)
    {
        stateFile = folder.getChild("state.json");
        if (display.getName().isEmpty())
            return;
        juce::StringArray command{"env", "DISPLAY=" + display.getName(), PEDALYX_APP_PATH};
        command.addArray(options);
        command.add(instanceLockOption());
        command.add("--state-file=" + stateFile.getFullPathName());
        started = process.start(command, 0);
    }

    ~RunningApplication()
    {
        if (started && process.isRunning())
            process.kill();
    }

    bool isStarted() const { return started; }

    juce::var readState() const { return juce::JSON::parse(stateFile.loadFileAsString()); }

    // Waits (without sleeping longer than a poll) until the state file satisfies the predicate.
    bool waitForState(const std::function<bool(const juce::var&)>& predicate, int timeoutMs)
    {
        return testkit::waitUntil(
            [&]
            {
                const auto state = readState();
                return state.isObject() && predicate(state);
            },
            timeoutMs);
    }

    void sendCommand(const juce::String& command)
    {
        stateFile.withFileExtension(stateFile.getFileExtension() + ".command").replaceWithText(command);
    }

    bool waitForExit(int timeoutMs) { return process.waitForProcessToFinish(timeoutMs); }

    juce::uint32 getExitCode() { return process.getExitCode(); }

    juce::Image screenshot()
    {
        const auto shot = folder.getChild("screen.png");
        juce::ChildProcess import;
        if (!import.start(
                juce::StringArray{"import", "-display", display.getName(), "-window", "root", shot.getFullPathName()},
                0) ||
            !import.waitForProcessToFinish(15000))
            return {};
        // Kept beside the build for a person to look at.
        shot.copyFileTo(juce::File::getSpecialLocation(juce::File::currentExecutableFile)
                            .getSiblingFile("application-" + juce::String(++shots) + ".png"));
        return juce::ImageFileFormat::loadFrom(shot);
    }

    // A loaded machine may repaint a state change well after the state file shows it: take shots until
    // one shows what the test waits for, and return the last.
    juce::Image screenshotShowing(const std::function<bool(const juce::Image&)>& shows, int timeoutMs = 10000)
    {
        const auto deadline = juce::Time::getMillisecondCounter() + (juce::uint32)timeoutMs;
        for (;;)
        {
            auto shot = screenshot();
            if ((shot.isValid() && shows(shot)) || juce::Time::getMillisecondCounter() >= deadline)
                return shot;
            testkit::pumpMessagesFor(200);
        }
    }

    PrivateDisplay display;
    testkit::ScopedTempFolder folder;
    juce::File stateFile;

private:
    juce::ChildProcess process;
    bool started = false;
    static inline int shots = 0;
};

int deviceState(const juce::var& state)
{
    return (int)state.getProperty("deviceState", -1);
}

// How many pixels of the area are much lighter than the page, as its texts and pictures are.
int countLightPixels(const juce::Image& image, juce::Rectangle<int> area)
{
    int count = 0;
    area = area.getIntersection(image.getBounds());
    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
            if (image.getPixelAt(x, y).getBrightness() > 0.45f)
                ++count;
    return count;
}

// Where the placeholder's texts and picture would be: the window is centred on the screen, and its
// page starts below the menu bar and the navigation bar.
juce::Rectangle<int> placeholderArea(const juce::Image& shot, const juce::var& state)
{
    const int windowHeight = (int)state.getProperty("windowHeight", 724);
    const int left = (shot.getWidth() - 1280) / 2;
    const int pageTop = (shot.getHeight() - windowHeight) / 2 + (windowHeight - 602);
    return {left + 280, pageTop + 200, 700, 200};
}

constexpr int connected = 3;
constexpr int offline = 0;

TEST_F(ApplicationTest, ConnectsTheSimulatedPedalShowsItsTabsAndQuitsCleanly)
{
    RunningApplication app({"--demo"});
    ASSERT_TRUE(app.isStarted());

    ASSERT_TRUE(app.waitForState([](const juce::var& s) { return deviceState(s) == connected; }, 30000))
        << app.stateFile.loadFileAsString();
    ASSERT_TRUE(app.waitForState([](const juce::var& s) { return (bool)s.getProperty("ejectVisible", false); }, 5000));
    ASSERT_TRUE(
        app.waitForState([](const juce::var& s) { return (int)s.getProperty("serverStatus", -1) == 2; }, 10000));

    const auto state = app.readState();
    EXPECT_EQ((int)state.getProperty("serverStatus", -1), 2);
    EXPECT_EQ((int)state.getProperty("modelId", 0), 0x6E);
    EXPECT_TRUE((bool)state.getProperty("devicePictureVisible", false));
    EXPECT_TRUE((bool)state.getProperty("devicePictureValid", false));
    // Connected outside the editor: the pedal in both remote modes.
    EXPECT_TRUE((bool)state.getProperty("pedal", {}).getProperty("asyncMode", false));
    EXPECT_TRUE((bool)state.getProperty("pedal", {}).getProperty("syncMode", false));
    EXPECT_EQ((int)state.getProperty("selectedTab", -1), 0);
    EXPECT_FALSE((bool)state.getProperty("reloadVisible", true));
    EXPECT_EQ((int)state.getProperty("windowWidth", 0), 1280);
    const auto* tabs = state.getProperty("tabsEnabled", {}).getArray();
    ASSERT_NE(tabs, nullptr);
    ASSERT_EQ(tabs->size(), 4);
    // The demo catalogue allows both pages for its model.
    for (const auto& enabled : *tabs)
        EXPECT_TRUE((bool)enabled);

    // A connected pedal: the page paints no placeholder.
    const auto shot = app.screenshotShowing([&](const juce::Image& image)
                                            { return countLightPixels(image, placeholderArea(image, state)) < 50; });
    ASSERT_TRUE(shot.isValid());
    EXPECT_LT(countLightPixels(shot, placeholderArea(shot, state)), 50);

    app.sendCommand("quit");
    ASSERT_TRUE(app.waitForExit(15000));
    EXPECT_EQ(app.getExitCode(), 0u);

    const auto final = app.readState();
    EXPECT_TRUE((bool) final.getProperty("finished", false));
    const auto pedal = final.getProperty("pedal", {});
    ASSERT_TRUE(pedal.isObject());
    // Quitting leaves both of the pedal's remote modes.
    EXPECT_FALSE((bool)pedal.getProperty("asyncMode", true));
    EXPECT_FALSE((bool)pedal.getProperty("syncMode", true));
}

TEST_F(ApplicationTest, QuitsWhileADialogIsOpen)
{
    RunningApplication app({"--demo"});
    ASSERT_TRUE(app.isStarted());
    ASSERT_TRUE(app.waitForState([](const juce::var& s) { return deviceState(s) == connected; }, 30000));

    app.sendCommand("about");
    ASSERT_TRUE(
        app.waitForState([](const juce::var& s) { return (int)s.getProperty("modalComponents", 0) == 1; }, 5000));
    app.sendCommand("quit");
    ASSERT_TRUE(app.waitForExit(15000));
    EXPECT_EQ(app.getExitCode(), 0u);
    EXPECT_TRUE((bool)app.readState().getProperty("finished", false));
}

TEST_F(ApplicationTest, ASecondStartEndsAndLeavesTheFirstRunning)
{
    RunningApplication first({"--demo"});
    ASSERT_TRUE(first.isStarted());
    ASSERT_TRUE(first.waitForState([](const juce::var& s) { return deviceState(s) == connected; }, 30000));

    juce::ChildProcess second;
    ASSERT_TRUE(second.start(
        juce::StringArray{"env", "DISPLAY=" + first.display.getName(), PEDALYX_APP_PATH, instanceLockOption()}, 0));
    EXPECT_TRUE(second.waitForProcessToFinish(15000));

    testkit::pumpMessagesFor(300);
    EXPECT_EQ(deviceState(first.readState()), connected);
    EXPECT_FALSE((bool)first.readState().getProperty("finished", true));

    first.sendCommand("quit");
    ASSERT_TRUE(first.waitForExit(15000));
    EXPECT_EQ(first.getExitCode(), 0u);
}

TEST_F(ApplicationTest, WithoutAPedalShowsNoDeviceFound)
{
    RunningApplication app({"--demo-service"});
    ASSERT_TRUE(app.isStarted());
    ASSERT_TRUE(
        app.waitForState([](const juce::var& s) { return (int)s.getProperty("serverStatus", -1) == 2; }, 30000));
    // Give the first poll its chance to find (no) pedal.
    ASSERT_TRUE(app.waitForState([](const juce::var& s) { return s.hasProperty("deviceState"); }, 5000));
    testkit::pumpMessagesFor(300);
    const auto state = app.readState();
    EXPECT_EQ(deviceState(state), offline);
    EXPECT_FALSE((bool)state.getProperty("ejectVisible", true));
    EXPECT_FALSE((bool)state.getProperty("devicePictureVisible", true));

    const auto shot = app.screenshotShowing([&](const juce::Image& image)
                                            { return countLightPixels(image, placeholderArea(image, state)) > 1000; });
    ASSERT_TRUE(shot.isValid());
    EXPECT_GT(countLightPixels(shot, placeholderArea(shot, state)), 1000);

    app.sendCommand("quit");
    ASSERT_TRUE(app.waitForExit(15000));
    EXPECT_EQ(app.getExitCode(), 0u);
}
} // namespace
