#pragma once

#include "standins/PedalSetup.h"
#include "standins/TestWebServer.h"

#include <juce_core/juce_core.h>

#include <cstdint>
#include <string>
#include <vector>

// The documents of the demo web service: the version lists, the module catalogue with one model (the
// simulated pedal's) and its modules, the news index in both languages, an archive per module, the
// model's picture and a front page for the connectivity probe. Everything is made from the fixture
// builders, so the demo needs no file from outside the project.
namespace demosite
{
// The catalogue's modules: the demo pedal's and, not on it, more of every category, one of them made
// for another model (incompatible with the pedal). withUpdate lists the pedal's "OVERDRV" in a newer
// version than the pedal holds.
std::vector<pedalsetup::ModuleSpec> catalogueModules(bool withUpdate = false);

// The demo pedal's module list with one more entry, the catalogue's "CHORUS", removed from the pedal
// (its entry kept, its file gone). The patches stay as they are.
std::vector<pedalsetup::ModuleSpec> rigPedalModules();
void installRigModules(PedalState& state);

struct Contents
{
    uint32_t modelId = 0x6E;
    std::string modelName = "Halo Demo";
    std::string firmwareVersion = "1.00"; // listed as the newest firmware
    std::string applicationVersion;       // listed as the newest application; empty: none listed
    bool editor = true;
    bool patch = true;
    std::vector<pedalsetup::ModuleSpec> modules = catalogueModules();
    juce::MemoryBlock modelPicture; // PNG; none served when empty
};

// Path of the model's picture on the service.
inline constexpr const char* modelPicturePath = "/archive/VXMM/images/halo_demo.png";

// Puts every document on the server, with addresses made from its base URL.
void publish(TestWebServer& server, const Contents& contents);

// The documents' texts, for tests that serve them in their own way.
juce::String appVersionList(const std::string& applicationVersion);
juce::String modelVersionList(uint32_t modelId, const std::string& firmwareVersion);
juce::String catalogue(const Contents& contents, const juce::String& baseUrl);
juce::String newsIndex(const Contents& contents, const juce::String& baseUrl);
// The news index of a language ("en" or "ja"), whose entries open that language's news pages.
juce::String newsIndex(const Contents& contents, const juce::String& baseUrl, const juce::String& language);

// The patch bundles the news pages link, with the names of the patches in each.
struct PatchBundle
{
    juce::String path; // on the service, as requested (unescaped)
    std::vector<std::string> patchNames;
};
std::vector<PatchBundle> patchBundles();
// A bundle's address as the pages write it (escaped).
juce::String bundleUrl(const PatchBundle& bundle, const juce::String& baseUrl);
// The archive of a bundle: one patch file per name, built by the patch fixtures.
juce::MemoryBlock bundleArchive(const PatchBundle& bundle, const Contents& contents);

// The news pages of a language: paths on the service and the pages' texts. Each page shows its bundle
// links as blocks 64 px high, the first from 72 px below the page's top and the next 76 px further down.
inline constexpr int newsPageFirstLinkTop = 72;
inline constexpr int newsPageLinkPitch = 76;
inline constexpr int newsPageLinkHeight = 64;
juce::String newsPagePath(const juce::String& language, const juce::String& page);
} // namespace demosite
