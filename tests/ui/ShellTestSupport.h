#pragma once

#include "devicemodel/PX.h"
#include "library/AppSettings.h"
#include "library/ServerConnection.h"
#include "standins/DemoSite.h"
#include "standins/SimulatedPedal.h"
#include "standins/TestWebServer.h"
#include "standins/VirtualMidiBackend.h"
#include "tests/support/ModelTestKit.h"
#include "tests/support/QuietWait.h"
#include "tests/support/TestSupport.h"
#include "tests/ui/UiTestSupport.h"
#include "ui/MainWindow.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>

namespace shelltest
{
inline ServerConnection::Options fastServerOptions(const juce::String& baseUrl)
{
    ServerConnection::Options options;
    options.endpoints.serverBaseUrl = baseUrl;
    options.endpoints.probeUrl = baseUrl;
    options.endpoints.makerSiteUrl = baseUrl;
    options.monitorPeriodMs = 200;
    // The probe is not what these tests look at, and one that fails opens the "No Connection" notice over
    // the page: a busy machine (a sanitizer build among other tests) may take seconds to answer it.
    options.probeTimeoutMs = 10000;
    options.downloadTimeoutMs = 3000;
    return options;
}

// Everything the shell's components talk to, fresh for each test: settings and local data in a
// temporary home, the simulated pedal on a virtual port, a device model over it with short time
// limits, the demo web service on 127.0.0.1 and a server connection pointed at it (not started).
class ShellTest : public uitest::LookAndFeelTest
{
protected:
    ShellTest()
        : backend(std::make_shared<VirtualMidiBackend>(PX::portName)), pedal(*backend),
          device(testkit::modelOptions(backend))
    {
        ServerConnection::setLocalDataFolder(home.getHome().getChildFile("localdata"));
        AppSettings::open(AppSettings::getFileOptions());
        setAppLanguageSource([] { return AppSettings::getLanguage(AppSettings::missingLanguage); });

        service.start(0);
        contents.modelPicture = pictureBytes();
        demosite::publish(service, contents);
        server = std::make_unique<ServerConnection>(fastServerOptions(service.getBaseUrl()));
    }

    ~ShellTest() override
    {
        closeDialogs();
        server->stop();
        device.Stop();
        AppSettings::close();
        ServerConnection::setLocalDataFolder({});
        if (MainWindow::hasApplicationCommandManager())
            MainWindow::deleteApplicationCommandManager();
    }

    static juce::MemoryBlock pictureBytes()
    {
        juce::Image picture(juce::Image::ARGB, 40, 20, true);
        juce::Graphics(picture).fillAll(juce::Colours::orange);
        juce::MemoryOutputStream png;
        juce::PNGImageFormat().writeImageToStream(picture, png);
        return png.getMemoryBlock();
    }

    // Replaces the catalogue the server connection knows.
    void useCatalogue(const demosite::Contents& catalogueContents)
    {
        server->processServerInfo(demosite::catalogue(catalogueContents, service.getBaseUrl()), false);
    }

    static void closeDialogs()
    {
        juce::ModalComponentManager::getInstance()->cancelAllModalComponents();
        // The dialogs go on the message thread; what their going posts runs after them.
        EXPECT_TRUE(testkit::pumpMessagesUntil([] { return numModal() == 0; }, 5000));
        pumpPosted();
    }

    static int numModal() { return juce::ModalComponentManager::getInstance()->getNumModalComponents(); }

    // Waits until the pedal and the device model are quiet, then pumps until everything posted to the
    // message thread before a marker has run (the queue is first in, first out).
    void settle()
    {
        EXPECT_TRUE(testkit::waitUntilQuiet(*backend, device)) << "the pedal or the model is still busy";
        pumpPosted();
    }

    // A reaction may post a step of its own (a dialog launched, a repaint): a few markers in turn let
    // those run too.
    static void pumpPosted(int rounds = 3)
    {
        for (int round = 0; round < rounds; ++round)
        {
            auto done = std::make_shared<std::atomic<bool>>(false);
            juce::MessageManager::callAsync([done] { *done = true; });
            EXPECT_TRUE(testkit::pumpMessagesUntil([&] { return done->load(); }, 5000));
        }
    }

    testkit::ScopedTempHome home;
    std::shared_ptr<VirtualMidiBackend> backend;
    SimulatedPedal pedal;
    testkit::ModelUnderTest device;
    TestWebServer service;
    demosite::Contents contents;
    std::unique_ptr<ServerConnection> server;
};
} // namespace shelltest
