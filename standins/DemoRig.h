#pragma once

#include "standins/DemoSite.h"
#include "standins/SimulatedPedal.h"
#include "standins/TestWebServer.h"
#include "standins/VirtualMidiBackend.h"

#include <juce_core/juce_core.h>

#include <memory>
#include <optional>

// What the application runs against when started for a demonstration: the simulated pedal (with its
// demo set-up) on a virtual MIDI port in place of the operating system's MIDI devices, and the demo web
// service on 127.0.0.1 in place of the maker's service and the probe site.
//
// Options: "--simulated-pedal" the pedal, "--demo-service" the web service, "--demo" both.
class DemoRig
{
public:
    struct Options
    {
        bool simulatedPedal = false;
        bool webService = false;

        bool any() const { return simulatedPedal || webService; }
    };

    static constexpr const char* simulatedPedalOption = "--simulated-pedal";
    static constexpr const char* webServiceOption = "--demo-service";
    static constexpr const char* demoOption = "--demo";

    static Options parse(const juce::StringArray& arguments);

    // Why the arguments cannot run as they stand, for the terminal; empty when they can. The demo's web
    // service takes the place of the addresses that --server-url= and --probe-url= would give.
    static juce::String refusal(const juce::StringArray& arguments);

    // Starts what the options ask for and points the device model and the server connection at it;
    // before either is first used. The picture is the model's picture on the demo service.
    DemoRig(Options options, const juce::MemoryBlock& modelPicture);
    ~DemoRig();

    DemoRig(const DemoRig&) = delete;
    DemoRig& operator=(const DemoRig&) = delete;

    bool hasPedal() const { return pedal != nullptr; }
    // The pedal's memory; none without a pedal.
    std::optional<PedalState> getPedalState() const;

    // The demo service's base address; empty without it.
    juce::String getServiceUrl() const;

    // One line for the terminal once the demo is up: what runs and how to quit.
    juce::String describe() const;

private:
    std::shared_ptr<VirtualMidiBackend> backend;
    std::unique_ptr<SimulatedPedal> pedal;
    std::unique_ptr<TestWebServer> service;
};
