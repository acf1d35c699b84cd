/*
 * Checks where cached modules are kept, how a module is loaded from the cache, and what a record
 * holds after a failure. The first fixture uses a loader of its own, a temporary cache folder and
 * a server address that nothing answers, so a load succeeds only if the cache supplies the file.
 * The second fixture passes the same settings to the shared loader, which runs the loads that
 * records start themselves. Those tests follow a record through version changes: a new version
 * triggers a load, and a failed one falls back to the file already loaded.
 */
#include "devicemodel/VxmEffect.h"
#include "library/VxmLoader.h"
#include "standins/VxmFixtures.h"
#include "tests/support/TestSupport.h"

#include <juce_core/juce_core.h>

#include <gtest/gtest.h>

using namespace vxmfixtures;

namespace
{
// An address on 127.0.0.1 where nothing listens.
std::string closedLoopbackAddress()
{
    // Listening on port 0 makes the system pick a free port. The number has to be read before the
    // socket is closed; after that, connections to it are refused quickly instead of timing out.
    juce::StreamingSocket socket;
    socket.createListener(0, "127.0.0.1");
    const int port = socket.getBoundPort();
    socket.close();
    return "http://127.0.0.1:" + std::to_string(port) + "/";
}

class VxmModuleCacheTest : public testing::Test
{
protected:
    void SetUp() override
    {
        // The cache folder is shared by every loader, not part of the settings, so TearDown has to
        // reset it even though the loader belongs to this fixture.
        VxmLoader::setModuleCacheFolder(cache.get().getFullPathName().toStdString());
        VxmLoader::Settings settings;
        settings.errors = &errors;
        settings.serverBaseUrl = closedLoopbackAddress();
        loader.setSettings(settings);
    }

    void TearDown() override { VxmLoader::setModuleCacheFolder({}); }

    juce::File cacheFile(const std::string& baseName, uint64_t version)
    {
        return juce::File(VxmLoader::getVxmCacheFilePath(baseName, version));
    }

    void putInCache(const std::string& baseName, uint64_t version, const juce::MemoryBlock& data)
    {
        // A failure here ends only this helper; the calling test goes on and fails at its own
        // checks.
        ASSERT_TRUE(cacheFile(baseName, version).replaceWithData(data.getData(), data.getSize()));
    }

    testkit::ScopedTempFolder cache;
    ErrorReporter errors;
    // Declared last so that it is destroyed first, while the error reporter its settings point to
    // still exists.
    VxmLoader loader;
};

TEST_F(VxmModuleCacheTest, CacheFileIsBaseNameVersionAndLowerCaseExtension)
{
    const auto folder = cache.get().getFullPathName().toStdString() + "/";
    EXPECT_EQ(VxmLoader::getModuleCacheFolder(), folder);
    EXPECT_EQ(VxmLoader::getVxmCacheFilePath("ABC", 10203), folder + "ABC_10203.vx2");
    // Version 0 is written out like any other, so an unversioned module has a cache file of its
    // own.
    EXPECT_EQ(VxmLoader::getVxmCacheFilePath("ABC", 0), folder + "ABC_0.vx2");
    // A name that is not a plain file name gives an empty path, not one that could lie outside the
    // cache folder.
    for (const std::string bad : {"", "..", "../ABC", "a/b", "a\\b"})
    {
        SCOPED_TRACE(bad);
        EXPECT_EQ(VxmLoader::getVxmCacheFilePath(bad, 1), "");
    }
}

TEST_F(VxmModuleCacheTest, DefaultFolderIsTheLocalDataFolder)
{
    // SetUp chose the temporary folder; clearing it brings the default back.
    VxmLoader::setModuleCacheFolder({});
    const auto expected =
        juce::File::getSpecialLocation(juce::File::userApplicationDataDirectory).getFullPathName() + "/PX3/";
    EXPECT_EQ(VxmLoader::getModuleCacheFolder(), expected.toStdString());
}

TEST_F(VxmModuleCacheTest, ArchiveAddressPrefersTheCatalogue)
{
    auto settings = loader.getSettings();
    settings.serverBaseUrl = "http://127.0.0.1:9/base/";
    loader.setSettings(settings);
    EXPECT_EQ(loader.getArchiveAddress(), "http://127.0.0.1:9/base/archive/VXMM/VXMF3/");

    std::string catalogueUrl;
    // The string is captured by reference, so the assignment further down changes what the
    // callback returns without new settings. This shows that the address is asked for on every
    // call, and that an empty answer falls back to the server's address.
    settings.catalogueArchiveUrl = [&catalogueUrl] { return catalogueUrl; };
    loader.setSettings(settings);
    EXPECT_EQ(loader.getArchiveAddress(), "http://127.0.0.1:9/base/archive/VXMM/VXMF3/");
    catalogueUrl = "http://127.0.0.1:9/other/";
    EXPECT_EQ(loader.getArchiveAddress(), "http://127.0.0.1:9/other/");
}

TEST_F(VxmModuleCacheTest, CachedModuleLoadsWithoutDownload)
{
    putInCache("CMP", 10203, makeModuleFile(makeTypicalModule(0x0A000001, "Comp")));
    VxmEffect effect;
    effect.fileName = "CMP.zip";
    effect.version = 10203;
    // Loading must replace the parameters: if it appended to them, the count below would be 5 and
    // not 4.
    effect.parameters.push_back({"stale", "", false, false});

    EXPECT_TRUE(loader.loadVxmModule(&effect));
    EXPECT_EQ(effect.loadState.load(), VxmEffect::Loaded);
    EXPECT_EQ(effect.localPath, cacheFile("CMP", 10203).getFullPathName().toStdString());
    EXPECT_EQ(effect.parameters.size(), 4u);
    EXPECT_EQ(effect.name, "Comp");
    // A download attempt would have reported a missing connection, so an empty error list also
    // shows that the cache was enough.
    EXPECT_TRUE(errors.getErrors().empty()) << errors.getLastError();
}

TEST_F(VxmModuleCacheTest, FailedReadDeletesTheCacheFileAndMarksFailed)
{
    struct Case
    {
        std::string label;
        juce::MemoryBlock file;
        uint32_t expectedId;
        std::string error;
    };
    // This file is readable and valid; it fails only because its ID, 0x0A000002, is not the
    // 0x0A000003 the record expects. The other two cases expect 0, which skips the comparison.
    ModuleDescription wrongId;
    wrongId.effectId = 0x0A000002;
    const std::vector<Case> cases = {
        {"not a module file", juce::MemoryBlock("garbage!", 8), 0, "Invalid VXM file: "},
        {"empty file", juce::MemoryBlock(), 0, "VXM file: "},
        {"id mismatch", makeModuleFile(wrongId), 0x0A000003, "Invalid VXM effect ID of BAD.zip"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.label);
        const auto file = cacheFile("BAD", 7);
        // JUCE's replaceWithData deletes the file when given no bytes, so the empty file has to be
        // made with create.
        ASSERT_TRUE(c.file.getSize() > 0 ? file.replaceWithData(c.file.getData(), c.file.getSize())
                                         : file.create().wasOk());
        VxmEffect effect;
        effect.fileName = "BAD.zip";
        effect.version = 7;
        effect.expectedId = c.expectedId;
        effect.name = "Catalogue Name";

        EXPECT_FALSE(loader.loadVxmModule(&effect));
        EXPECT_EQ(effect.loadState.load(), VxmEffect::Failed);
        // The bad file is removed, so a later load cannot read it again.
        EXPECT_FALSE(file.exists());
        EXPECT_EQ(errors.getLastError().rfind(c.error, 0), 0u) << errors.getLastError();
        EXPECT_EQ(effect.name, "Catalogue Name") << "a failed record keeps what the catalogue gave it";
        // Even the file with the wrong ID was readable, yet nothing from it reaches the record:
        // the ID is checked before values are taken over.
        EXPECT_EQ(effect.effectId, 0u);
    }
}

TEST_F(VxmModuleCacheTest, BaseNamesThatAreNoPlainFileNamesAreRefused)
{
    // This is where "../EVIL" with version 1 would end up if the name were joined to the cache
    // folder unchecked.
    const auto outside = cache.get().getParentDirectory().getChildFile("EVIL_1.vx2");
    // The last name has nothing before its dot, so its base name is empty and is refused as well.
    for (const std::string name : {"../EVIL.zip", "sub/EVIL.zip", "..\\EVIL.zip", ".zip"})
    {
        SCOPED_TRACE(name);
        VxmEffect effect;
        effect.fileName = name;
        effect.version = 1;
        EXPECT_FALSE(loader.loadVxmModule(&effect));
        EXPECT_EQ(effect.loadState.load(), VxmEffect::Failed);
        EXPECT_EQ(errors.getLastError(), "Invalid VXM file name: " + name);
    }
    EXPECT_FALSE(outside.exists());
}

TEST_F(VxmModuleCacheTest, DownloadsAreRefusedInTheServerErrorState)
{
    auto settings = loader.getSettings();
    settings.isServerInError = [] { return true; };
    loader.setSettings(settings);

    std::string path = cacheFile("ANY", 1).getFullPathName().toStdString();
    // A direct call reports the error and throws. The module load below catches the same failure
    // and turns it into a false result and the Failed state.
    EXPECT_THROW(loader.downloadAndUnzip(loader.getArchiveAddress() + "ANY.zip", path), std::runtime_error);
    EXPECT_EQ(errors.getLastError(), "Unable to download - server is in an error state");

    VxmEffect effect;
    effect.fileName = "ANY.zip";
    effect.version = 1;
    EXPECT_FALSE(loader.loadVxmModule(&effect));
    EXPECT_EQ(effect.loadState.load(), VxmEffect::Failed);
    EXPECT_EQ(errors.getLastError(), "Unable to download - server is in an error state");
}

TEST_F(VxmModuleCacheTest, DownloadFailuresReachTheCaller)
{
    struct Case
    {
        std::string url, error;
    };
    const auto closed = closedLoopbackAddress();
    // Only the first address is tried and finds no connection. Those that are not web addresses
    // are refused with the address in the message, and for the empty one the message simply ends
    // after the colon.
    const std::vector<Case> cases = {
        {closed + "X.zip", "Unable to download - no connection"},
        {"file:///etc/passwd", "Unable to download file: file:///etc/passwd"},
        {"ftp://127.0.0.1/X.zip", "Unable to download file: ftp://127.0.0.1/X.zip"},
        {"", "Unable to download file: "},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.url);
        std::string path = cacheFile("X", 1).getFullPathName().toStdString();
        EXPECT_THROW(loader.downloadAndUnzip(c.url, path), std::runtime_error);
        EXPECT_EQ(errors.getLastError(), c.error);
        EXPECT_FALSE(juce::File(path).exists());
    }
}

//==============================================================================
// Loads started by the records themselves run on the shared loader.
class VxmSharedLoadTest : public VxmModuleCacheTest
{
protected:
    void SetUp() override
    {
        // The base class must run first: it sets the cache folder and fills the loader settings
        // that are copied below.
        VxmModuleCacheTest::SetUp();
        previous = VxmLoader::getShared().getSettings();
        auto settings = loader.getSettings();
        VxmLoader::getShared().setSettings(settings);
    }

    void TearDown() override
    {
        // Running loads are ended first, since they still report to this fixture's error reporter.
        // The base class comes last because it resets the cache folder those loads use.
        VxmLoader::getShared().cancelAndJoinLoads();
        VxmLoader::getShared().setSettings(previous);
        VxmModuleCacheTest::TearDown();
    }

    static bool waitLoaded(VxmEffect* effect)
    {
        // True means that the load has ended, whether it worked or not, so tests check loadState
        // next.
        return testkit::waitUntil([effect] { return effect->isLoaded(); });
    }

    VxmLoader::Settings previous;
};

TEST_F(VxmSharedLoadTest, StartLoadingReadsTheCacheOnItsOwnThread)
{
    putInCache("SH", 3, makeModuleFile(makeTypicalModule(0x03000001, "Shared")));
    VxmEffectList list;
    auto* effect = list.findOrCreate("SH.zip", 0);
    // The version has to be set before the start, since the load looks for a cache file named
    // after it, here SH_3.vx2.
    effect->version = 3;
    effect->startLoading();
    // A second start must do no harm, whether the first load is still running or has already
    // ended.
    effect->startLoading();
    ASSERT_TRUE(waitLoaded(effect));
    EXPECT_EQ(effect->loadState.load(), VxmEffect::Loaded);
    EXPECT_EQ(effect->name, "Shared");
}

TEST_F(VxmSharedLoadTest, NewCatalogueVersionReloadsInsteadOfRelabelling)
{
    auto v1 = makeTypicalModule(0x03000002, "Old", 2);
    // The newer module has no name of its own and differs in category and parameter count, so the
    // checks can tell which of the two files was read.
    auto v2 = makeTypicalModule(0x03000002, "", 5);
    v2.category = "NEWCAT";
    putInCache("UPG", 100, makeModuleFile(v1));
    putInCache("UPG", 200, makeModuleFile(v2));

    VxmEffectList list;
    auto* effect = list.findOrCreate("UPG.zip", 0);
    effect->version = 100;
    effect->versionText = "1.0";
    effect->startLoading();
    ASSERT_TRUE(waitLoaded(effect));
    EXPECT_EQ(effect->parameters.size(), 2u);

    // The catalogue writes the new version and starts the load again.
    effect->version = 200;
    effect->versionText = "2.0";
    // The state is still Loaded, but the loaded version is 100 and the record now says 200, so
    // this starts a real load.
    effect->startLoading();
    // The wait is useful only if isLoaded stays false until the new load has ended; otherwise the
    // checks below would see the values of version 100.
    ASSERT_TRUE(waitLoaded(effect));
    EXPECT_EQ(effect->loadState.load(), VxmEffect::Loaded);
    EXPECT_EQ(effect->parameters.size(), 5u);
    EXPECT_EQ(effect->category, "NEWCAT");
    EXPECT_EQ(effect->localPath, cacheFile("UPG", 200).getFullPathName().toStdString());
    EXPECT_EQ(effect->loadedVersion, 200u);
    EXPECT_TRUE(cacheFile("UPG", 100).existsAsFile()) << "the old version's cache file stays";
}

TEST_F(VxmSharedLoadTest, FailedReloadKeepsTheOldFileUnderItsOwnVersion)
{
    putInCache("KEEP", 100, makeModuleFile(makeTypicalModule(0x03000003, "Kept", 2)));
    VxmEffectList list;
    auto* effect = list.findOrCreate("KEEP.zip", 0);
    effect->version = 100;
    effect->versionText = "1.0";
    effect->startLoading();
    ASSERT_TRUE(waitLoaded(effect));
    // Copied, because the second load works on the same record and could change the field.
    const auto oldPath = effect->localPath;

    // Version 2.0 is neither cached nor downloadable.
    effect->version = 200;
    effect->versionText = "2.0";
    effect->startLoading();
    ASSERT_TRUE(waitLoaded(effect));
    // The record ends as Loaded, not Failed, because the file of version 1.0 is still usable.
    EXPECT_EQ(effect->loadState.load(), VxmEffect::Loaded);
    // Version and text go back together. If 200 stayed, the record would claim a version whose
    // file it does not have.
    EXPECT_EQ(effect->version, 100u);
    EXPECT_EQ(effect->versionText, "1.0");
    EXPECT_EQ(effect->localPath, oldPath);
    EXPECT_EQ(effect->parameters.size(), 2u);
    EXPECT_EQ(errors.getLastError(), "Unable to download - no connection");
}

TEST_F(VxmSharedLoadTest, FailedModuleIsNotRetriedForTheSameVersion)
{
    VxmEffectList list;
    auto* effect = list.findOrCreate("GONE.zip", 0);
    effect->version = 1;
    effect->startLoading();
    ASSERT_TRUE(waitLoaded(effect));
    EXPECT_EQ(effect->loadState.load(), VxmEffect::Failed);

    // The count is taken after the first failure, so a silent second attempt would show up as an
    // extra error.
    const auto errorCount = errors.getErrors().size();
    // The failed attempt was for version 1 and the record still says 1, so this call returns
    // without starting anything.
    effect->startLoading();
    EXPECT_EQ(effect->loadState.load(), VxmEffect::Failed);
    EXPECT_EQ(VxmLoader::getShared().getRunningLoadCount(), 0);
    EXPECT_EQ(errors.getErrors().size(), errorCount);

    // Only GONE_2.vx2 is put in the cache. The load works because the changed version makes the
    // earlier failure no longer apply.
    putInCache("GONE", 2, makeModuleFile(makeTypicalModule(0x03000004, "Back")));
    effect->version = 2;
    effect->startLoading();
    ASSERT_TRUE(waitLoaded(effect));
    EXPECT_EQ(effect->loadState.load(), VxmEffect::Loaded) << "another version is another file";
}
} // namespace
