// Starts the real program under the test's X display, against the simulated pedal and the demo web
// service, and reads what it shows from the state file it writes for tests.

#include "library/HttpFetcher.h"
#include "standins/DemoSite.h"
#include "standins/TestWebServer.h"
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
    // environment: further NAME=value entries for the program; streams: testkit::ChildProcess's flags for the
    // output the test reads (none by default).
    explicit RunningApplication(const juce::StringArray& options, const juce::StringArray& environment = {},
                                int streams = 0)
    {
        stateFile = folder.getChild("state.json");
        if (display.getName().isEmpty())
            return;
        juce::StringArray command{"env", "DISPLAY=" + display.getName()};
        command.addArray(environment);
        command.add(PEDALYX_APP_PATH);
        command.addArray(options);
        command.add(instanceLockOption());
        command.add("--state-file=" + stateFile.getFullPathName());
        started = process.start(command, streams);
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

    // What the program wrote to the streams asked for, up to its end.
    juce::String readAllOutput() { return process.readAllProcessOutput(); }

    juce::Image screenshot()
    {
        const auto shot = folder.getChild("screen.png");
        testkit::ChildProcess import;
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
    testkit::ChildProcess process;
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

// The effect table's header strip: the top 30 px of the page over the first 600 px.
juce::Rectangle<int> tableHeaderArea(const juce::Image& shot, const juce::var& state)
{
    const int windowHeight = (int)state.getProperty("windowHeight", 724);
    const int left = (shot.getWidth() - 1280) / 2;
    const int pageTop = (shot.getHeight() - windowHeight) / 2 + (windowHeight - 602);
    return {left, pageTop, 600, 30};
}

int countHeaderPixels(const juce::Image& image, juce::Rectangle<int> area)
{
    int count = 0;
    area = area.getIntersection(image.getBounds());
    const juce::Colour header(54, 66, 79);
    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
        {
            const auto c = image.getPixelAt(x, y);
            if (std::abs(c.getRed() - header.getRed()) <= 6 && std::abs(c.getGreen() - header.getGreen()) <= 6 &&
                std::abs(c.getBlue() - header.getBlue()) <= 6)
                ++count;
        }
    return count;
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
    // The picture is downloaded and decoded off the message thread, and shown when it is in.
    ASSERT_TRUE(
        app.waitForState([](const juce::var& s) { return (bool)s.getProperty("devicePictureValid", false); }, 10000));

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

    // A connected pedal: the Effect page shows its table, whose header strip runs along the page's top.
    const auto shot = app.screenshotShowing([&](const juce::Image& image)
                                            { return countHeaderPixels(image, tableHeaderArea(image, state)) > 4000; });
    ASSERT_TRUE(shot.isValid());
    EXPECT_GT(countHeaderPixels(shot, tableHeaderArea(shot, state)), 4000);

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

TEST_F(ApplicationTest, EveryPageOfTheDemoShowsTheConnectedPedal)
{
    RunningApplication app({"--demo"});
    ASSERT_TRUE(app.isStarted());
    ASSERT_TRUE(app.waitForState([](const juce::var& s) { return deviceState(s) == connected; }, 30000))
        << app.stateFile.loadFileAsString();

    // What a user sees on each page, kept beside the build as "page-<name>.png".
    const char* names[] = {"effect", "patch", "editor", "news"};
    for (int tab = 0; tab < 4; ++tab)
    {
        SCOPED_TRACE(names[tab]);
        app.sendCommand("tab " + juce::String(tab));
        ASSERT_TRUE(app.waitForState([tab](const juce::var& s) { return (int)s.getProperty("selectedTab", -1) == tab; },
                                     10000));
        testkit::pumpMessagesFor(500); // the page's first paint after the switch
        const auto shot = app.screenshot();
        ASSERT_TRUE(shot.isValid());
        EXPECT_EQ(deviceState(app.readState()), connected) << "the pedal stays connected on every page";
        juce::File file = juce::File::getSpecialLocation(juce::File::currentExecutableFile)
                              .getSiblingFile("page-" + juce::String(names[tab]) + ".png");
        juce::FileOutputStream out(file);
        if (out.openedOk())
        {
            out.setPosition(0);
            out.truncate();
            juce::PNGImageFormat().writeImageToStream(shot, out);
        }
    }

    app.sendCommand("quit");
    ASSERT_TRUE(app.waitForExit(15000));
    EXPECT_EQ(app.getExitCode(), 0u);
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

    testkit::ChildProcess second;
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
// Python's own web server, serving a folder on 127.0.0.1: a server the project did not write.
class PythonWebServer
{
public:
    PythonWebServer(const juce::File& root, int port) : url("http://127.0.0.1:" + juce::String(port) + "/")
    {
        started = process.start(juce::StringArray{"python3", "-m", "http.server", juce::String(port), "--bind",
                                                  "127.0.0.1", "--directory", root.getFullPathName()},
                                0);
        HttpFetcher fetcher;
        HttpFetcher::Request request;
        request.url = juce::URL(url);
        request.timeoutMs = 500;
        answering = started && testkit::waitUntil([&] { return fetcher.get(request).statusCode == 200; }, 10000);
    }

    ~PythonWebServer() { stop(); }

    void stop()
    {
        if (process.isRunning())
            process.kill();
        process.waitForProcessToFinish(5000);
    }

    bool isAnswering() const { return answering; }

    const juce::String url;

private:
    testkit::ChildProcess process;
    bool started = false;
    bool answering = false;
};

int serverStatus(const juce::var& state)
{
    return (int)state.getProperty("serverStatus", -1);
}

constexpr int online = 2;
constexpr int noConnection = 3;

TEST_F(ApplicationTest, AgainstPythonsWebServerStartsOfflineFetchesWhenItComesAndLaterStartsFromTheCache)
{
    // The demo's documents as files, with addresses on a port the Python server takes over.
    testkit::ScopedTempFolder documents;
    const int port = testkit::unusedLoopbackPort();
    {
        TestWebServer addresses;
        ASSERT_TRUE(addresses.start(port));
        demosite::Contents contents;
        contents.modelPicture = []
        {
            juce::Image picture(juce::Image::ARGB, 60, 20, true);
            juce::Graphics(picture).fillAll(juce::Colours::orange);
            juce::MemoryOutputStream png;
            juce::PNGImageFormat().writeImageToStream(picture, png);
            return png.getMemoryBlock();
        }();
        demosite::publish(addresses, contents);
        ASSERT_TRUE(addresses.exportDocuments(documents.get()));
    }
    const auto base = "http://127.0.0.1:" + juce::String(port) + "/";
    const juce::StringArray options{"--simulated-pedal", "--server-url=" + base, "--probe-url=" + base};
    testkit::ScopedTempFolder home;
    const juce::StringArray environment{"HOME=" + home.get().getFullPathName(),
                                        "XDG_CONFIG_HOME=" + home.getChild(".config").getFullPathName()};
    const auto cache = home.getChild(".config/PX3/cache");

    // First start with the service down and nothing cached: the pedal connects all the same.
    {
        RunningApplication app(options, environment);
        ASSERT_TRUE(app.isStarted());
        ASSERT_TRUE(app.waitForState([](const juce::var& s) { return deviceState(s) == connected; }, 30000))
            << app.stateFile.loadFileAsString();
        EXPECT_EQ(serverStatus(app.readState()), noConnection);
        EXPECT_FALSE(cache.getChildFile("AllVXM3.lst").exists());

        // The service comes up: its documents are fetched and cached.
        PythonWebServer python(documents.get(), port);
        ASSERT_TRUE(python.isAnswering());
        ASSERT_TRUE(app.waitForState([](const juce::var& s) { return serverStatus(s) == online; }, 30000))
            << app.stateFile.loadFileAsString();
        EXPECT_EQ(deviceState(app.readState()), connected);

        app.sendCommand("quit");
        ASSERT_TRUE(app.waitForExit(15000));
    }
    for (const char* name : {"AppVersion.lst", "ModelVersion2.lst", "AllVXM3.lst", "news/PX3Newsnav_e.txt"})
        EXPECT_EQ(cache.getChildFile(name).loadFileAsString(),
                  documents.getChild(juce::String("archive/VXMM/") + name).loadFileAsString())
            << name;

    // A start with the service there: the picture comes over the wire and is cached.
    const auto picture = cache.getChildFile(juce::String(demosite::modelPicturePath).substring(1));
    {
        PythonWebServer python(documents.get(), port);
        ASSERT_TRUE(python.isAnswering());
        RunningApplication app(options, environment);
        ASSERT_TRUE(app.waitForState(
            [](const juce::var& s)
            {
                return deviceState(s) == connected && serverStatus(s) == online &&
                       (bool)s.getProperty("devicePictureValid", false);
            },
            30000))
            << app.stateFile.loadFileAsString();
        app.sendCommand("quit");
        ASSERT_TRUE(app.waitForExit(15000));
    }
    juce::MemoryBlock served, cached;
    documents.getChild(juce::String(demosite::modelPicturePath).substring(1)).loadFileAsData(served);
    picture.loadFileAsData(cached);
    EXPECT_EQ(cached, served);

    // The service gone again: everything comes from the cache, the picture included.
    {
        RunningApplication app(options, environment);
        ASSERT_TRUE(app.waitForState(
            [](const juce::var& s)
            { return deviceState(s) == connected && (bool)s.getProperty("devicePictureValid", false); },
            30000))
            << app.stateFile.loadFileAsString();
        EXPECT_EQ(serverStatus(app.readState()), noConnection);
        app.sendCommand("quit");
        ASSERT_TRUE(app.waitForExit(15000));
    }
}

TEST_F(ApplicationTest, TheDemoSaysOnceThatItIsUpAndHowToQuit)
{
    RunningApplication app({"--demo"}, {}, testkit::ChildProcess::wantStdOut);
    ASSERT_TRUE(app.isStarted());
    ASSERT_TRUE(app.waitForState([](const juce::var& s) { return deviceState(s) == connected; }, 30000));
    app.sendCommand("quit");
    ASSERT_TRUE(app.waitForExit(15000));
    EXPECT_EQ(app.getExitCode(), 0u);

    juce::StringArray lines;
    lines.addLines(app.readAllOutput().trim());
    ASSERT_EQ(lines.size(), 1) << lines.joinIntoString("\n");
    for (const auto* said : {"demo is up", "simulated pedal", "demo web service at http://127.0.0.1:", "to quit"})
        EXPECT_TRUE(lines[0].contains(said)) << lines[0];
}

TEST_F(ApplicationTest, TheDemoRefusesAddressesOfAnotherServiceAndSaysWhy)
{
    struct Case
    {
        juce::StringArray options;
        const char* said;
    };
    const std::vector<Case> cases{
        {{"--demo", "--server-url=http://127.0.0.1:9/"}, "--server-url cannot be used with --demo"},
        {{"--demo-service", "--probe-url=http://127.0.0.1:9/"}, "--probe-url cannot be used with --demo-service"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.options.joinIntoString(" "));
        juce::StringArray command{PEDALYX_APP_PATH};
        command.addArray(c.options);
        testkit::ChildProcess process;
        ASSERT_TRUE(process.start(command, testkit::ChildProcess::wantStdErr));
        const auto said = process.readAllProcessOutput();
        ASSERT_TRUE(process.waitForProcessToFinish(15000));
        EXPECT_EQ(process.getExitCode(), 2u);
        EXPECT_TRUE(said.contains(c.said)) << said;
    }
}
} // namespace
