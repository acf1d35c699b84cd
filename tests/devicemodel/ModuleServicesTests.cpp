#include "devicemodel/ModuleServices.h"
#include "devicemodel/VxmEffect.h"

#include <gtest/gtest.h>
#include <juce_core/juce_core.h>

#include <vector>

namespace
{
// Stands in for the library's services and records which loads the device model asks for.
class RecordingServices : public ModuleServices
{
public:
    void startLoadThread(VxmEffect* effect) override { started.push_back(effect); }
    void cancelAndJoinLoads() override {}
    void parseVxm(const juce::MemoryBlock&, VxmEffect*) override {}
    std::string getVxmCacheFilePath(const std::string&, uint64_t) override { return {}; }
    std::optional<std::vector<VxmEffect*>> findServerModules(uint32_t) override { return std::nullopt; }
    std::optional<std::string> findServerModelName(uint32_t) override { return std::nullopt; }

    std::vector<VxmEffect*> started;
};

// Installs other services for one test and puts the wired ones back afterwards.
class ModuleServicesTest : public testing::Test
{
protected:
    void TearDown() override { ModuleServices::install(wired); }

    ModuleServices* const wired = ModuleServices::getInstalled();
};

TEST_F(ModuleServicesTest, RecordLoadsGoThroughTheInstalledServicesOnce)
{
    RecordingServices services;
    ModuleServices::install(&services);

    VxmEffect effect;
    effect.fileName = "COMP.zip";
    effect.version = 2;
    effect.startLoading();
    effect.startLoading(); // already loading: not started twice

    ASSERT_EQ(services.started, std::vector<VxmEffect*>{&effect});
    EXPECT_EQ(effect.loadState.load(), VxmEffect::Loading);
    EXPECT_FALSE(effect.isLoaded());
}

TEST_F(ModuleServicesTest, WithoutServicesALoadEndsFailedAtOnceInsteadOfWaitingForever)
{
    ModuleServices::install(nullptr);

    VxmEffect effect;
    effect.fileName = "COMP.zip";
    effect.version = 2;
    effect.startLoading();

    EXPECT_EQ(effect.loadState.load(), VxmEffect::Failed);
    EXPECT_TRUE(effect.isLoaded());

    // Installed later, the services load the same version no more (a failed version is not tried again),
    // but a new version of the record they do.
    RecordingServices services;
    ModuleServices::install(&services);
    effect.startLoading();
    EXPECT_TRUE(services.started.empty());
    effect.version = 3;
    effect.startLoading();
    EXPECT_EQ(services.started, std::vector<VxmEffect*>{&effect});
}
} // namespace
