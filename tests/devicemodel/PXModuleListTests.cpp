/*
 * Runs the device model against a simulated pedal and checks how the module list is read, brought
 * up to date and edited. A test builds a pedal from a list file and module files, puts local
 * records in the pool, calls the model, and compares the pedal's flash, the model's list image and
 * the records' status. The pedal's log of requests shows which files were looked up, unlinked or
 * written, and in what order. The add, remove and toggle calls return before their work is done,
 * so their tests wait for notifications, while writeVxmList gives its result directly.
 */
#include "common/VersionNumber.h"
#include "devicemodel/PX.h"
#include "devicemodel/VxmListFile.h"
#include "library/VxmLoader.h"
#include "standins/PedalSetup.h"
#include "standins/SimulatedPedal.h"
#include "standins/VirtualMidiBackend.h"
#include "standins/VxmFixtures.h"
#include "standins/VxmListFixtures.h"
#include "tests/devicemodel/ScopedModuleCache.h"
#include "tests/support/ModelTestKit.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace fx = vxmlistfixtures;
using pedalwire::MessagePattern;
using pedalwire::MidiBytes;

namespace
{
// The same name places the list in flash, finds it in the request log and aims a fault at its
// write.
const std::string listName = "FLST_SEQ.VT2";

// The module pool lives as long as the process, so every test takes ids and names no other test used.
uint32_t uniqueId(uint8_t category)
{
    // One counter serves all categories: a first call with category 1 gives 0x01004100, and a next
    // call with category 2 gives 0x02004101. The top byte is what startPedal reads back as the
    // category.
    static std::atomic<uint32_t> next{0x4100};
    return (uint32_t{category} << 24) | next++;
}

// Successive calls with "A" and "B" give "A0" and "B1". The modulo keeps the number to four digits
// at most, so a name could come round again after 10000 calls in one process.
std::string uniqueBase(const std::string& stem)
{
    static std::atomic<int> next{0};
    return stem + std::to_string(next++ % 10000);
}

MidiBytes bytesOf(const juce::MemoryBlock& block)
{
    const auto* data = static_cast<const uint8_t*>(block.getData());
    return MidiBytes(data, data + block.getSize());
}

juce::MemoryBlock blockOf(const MidiBytes& bytes)
{
    return juce::MemoryBlock(bytes.data(), bytes.size());
}

// startPedal and localModule both fall back on this when a test gives no bytes, so a pedal's file
// and a local file for the same id and name are built the same way.
MidiBytes moduleBytes(uint32_t effectId, const std::string& name)
{
    return bytesOf(vxmfixtures::makeModuleFile(vxmfixtures::makeTypicalModule(effectId, name)));
}

// Names in the requests of one file-system command: its bytes after F0 52 00 6E, then the name.
std::vector<std::string> namesIn(const std::vector<MidiBytes>& messages, const MidiBytes& command, size_t nameOffset)
{
    std::vector<std::string> names;
    for (const auto& message : messages)
    {
        // The length is checked first because std::equal would otherwise read past the end of a
        // short message. The four header bytes themselves are not compared.
        if (message.size() < 4 + command.size() || !std::equal(command.begin(), command.end(), message.begin() + 4))
            continue;
        std::string name;
        // The offset counts from the first command byte, so 4 is added for the header: offset 12
        // puts the name at index 16. The name ends at a zero, at F7 (the end of a SysEx message)
        // or where the message stops.
        for (size_t i = 4 + nameOffset; i < message.size() && message[i] != 0 && message[i] != 0xF7; ++i)
            name += static_cast<char>(message[i]);
        names.push_back(name);
    }
    return names;
}

// Open for writing: 60 20 01, nine zero bytes, the name.
std::vector<std::string> filesWritten(const std::vector<MidiBytes>& messages)
{
    return namesIn(messages, {0x60, 0x20, 0x01}, 12);
}

std::vector<std::string> filesUnlinked(const std::vector<MidiBytes>& messages)
{
    // Here the name follows the two command bytes directly, hence offset 2.
    return namesIn(messages, {0x60, 0x24}, 2);
}

// Matches by prefix, so whatever follows the name does not matter, and a longer name that begins
// with this one would match too.
MessagePattern openForWriting(const std::string& name)
{
    MidiBytes prefix{0xF0, 0x52, 0x00, 0x6E, 0x60, 0x20, 0x01, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    prefix.insert(prefix.end(), name.begin(), name.end());
    return MessagePattern::startingWith(prefix);
}

// Describes a list entry and, separately, the file behind it, so that a test can list a module as
// present with no file in flash. Tests fill it by position: changing the order of the bools would
// silently change what they set up.
struct PedalModule
{
    std::string base;
    std::string version;
    uint32_t effectId = 0;
    bool present = true;
    bool favourite = false;
    bool fileOnPedal = true;
    // When left empty, startPedal fills it with a generated module file, which the caller can then
    // compare with.
    MidiBytes file{};
};

// The device model over the virtual ports with a simulated pedal, as Connected, without the connect
// sequence; the module cache is a temporary folder.
class ModuleListTest : public testing::Test
{
protected:
    void SetUp() override { backend = std::make_shared<VirtualMidiBackend>(); }

    void TearDown() override
    {
        // The listener comes off first, and the model goes before the pedal, so anything the model
        // still sends while closing has a pedal to answer it. The guard covers a test that ends
        // before a model was made.
        if (model)
            model->removeListener(recorder.get());
        model.reset();
        pedal.reset();
    }

    // A pedal whose list file is the given one, holding the given module files.
    void startPedal(const juce::MemoryBlock& list, const std::map<std::string, MidiBytes>& files)
    {
        pedalsetup::Options options;
        // No patches or modules are asked for and the flash is emptied below, so the pedal's files
        // are exactly the list and the files passed in.
        options.patchCount = 0;
        options.modules = {};
        auto state = pedalsetup::build(options);
        state.flash.files.clear();
        state.flash.files[listName] = bytesOf(list);
        for (const auto& [name, bytes] : files)
            state.flash.files[name] = bytes;
        pedal = std::make_unique<SimulatedPedal>(*backend, std::move(state));

        // The pedal is on the backend before the model is built, so it can answer from the first
        // request. The recorder is attached last and hears nothing of the set-up.
        model = std::make_unique<testkit::ModelUnderTest>(testkit::modelOptions(backend));
        testkit::markConnected(*model);
        ASSERT_TRUE(model->getMidiManager().isInputOpen());
        recorder = std::make_unique<testkit::ModelRecorder>(model.get());
        model->addListener(recorder.get());
    }

    // A pedal whose list holds the modules by category, in order, with the files of those on the pedal.
    void startPedal(std::vector<PedalModule>& modules)
    {
        std::vector<fx::Section> sections;
        std::map<std::string, MidiBytes> files;
        for (auto& module : modules)
        {
            // Sections appear in the order in which their category is first met: ids of categories
            // 3, 1 and 3 would give a section 3 with two entries, then a section 1 with one.
            const auto category = module.effectId >> 24;
            auto section = std::find_if(sections.begin(), sections.end(),
                                        [&](const fx::Section& s) { return s.category == category; });
            if (section == sections.end())
            {
                sections.push_back({category, {}});
                // push_back may have moved the elements, so the iterator from the search is no
                // longer valid and is taken again.
                section = sections.end() - 1;
            }
            auto entry = fx::module(module.base, module.version, module.effectId, module.favourite);
            entry.present = module.present;
            section->entries.push_back(entry);

            if (module.file.empty())
                module.file = moduleBytes(module.effectId, module.base);
            if (module.fileOnPedal)
                files[module.base + ".VX2"] = module.file;
        }
        startPedal(fx::makeListFile(sections, 16), files);
    }

    // A pooled record the application already holds, with its module file on this computer unless
    // withFile is false.
    VxmEffect* localModule(const std::string& base, uint32_t effectId, const std::string& version,
                           const MidiBytes& file = {}, bool withFile = true)
    {
        // The pool record goes by a .zip name, the local file ends in .vx2 and the pedal's file in
        // .VX2; all share the base name. A name used before would give back the old record and
        // overwrite its fields, which is why bases come from uniqueBase.
        auto* module = pool.findOrCreate(base + ".zip", versionToNumber(juce::String(version)));
        module->effectId = effectId;
        module->name = base;
        module->version = versionToNumber(juce::String(version));
        module->versionText = version;
        // Set by hand, as no loader runs for this record. deviceStatus is left alone, and the
        // tests of failed writes rely on it still being New.
        module->loadState = VxmEffect::Loaded;
        const auto path = localFolder.getChild(juce::String(base) + ".vx2");
        if (withFile)
        {
            const auto bytes = file.empty() ? moduleBytes(effectId, base) : file;
            EXPECT_TRUE(path.replaceWithData(bytes.data(), bytes.size()));
        }
        // Set even when no file was written, which gives a record whose local file is missing.
        module->localPath = path.getFullPathName().toStdString();
        return module;
    }

    // Once the pedal has taken what reached it: a write's last request needs no answer.
    MidiBytes pedalList() const
    {
        backend->waitUntilIdle();
        return pedal->getFlashFile(listName).value_or(MidiBytes{});
    }
    // The model's own image of the list. It must equal pedalList() after a successful write and
    // stay unchanged after a failed one.
    MidiBytes modelList() const { return bytesOf(model->getModuleListImageCopy()); }

    // Both notifications of a finished list write: the usage count's and the write's own.
    bool waitForListWrites(int writes)
    {
        // Four edits therefore wait for eight notifications.
        const auto wanted = 2u * static_cast<size_t>(writes);
        return testkit::waitUntil([&] { return recorder->count("effectListChanged") >= wanted; }, 5000);
    }

    // Every error the model and its command manager recorded, one a line.
    std::string errorsText() const
    {
        std::string text;
        for (const auto& error : model->getErrors())
            text += error + "\n";
        for (const auto& error : model->getCommandManager().getErrors())
            text += error + "\n";
        return text;
    }

    // Searches the model's own errors only, not the command manager's, which errorsText() adds.
    bool hasErrorContaining(const std::string& text) const
    {
        for (const auto& error : model->getErrors())
            if (error.find(text) != std::string::npos)
                return true;
        return false;
    }

    // Members are destroyed from the bottom up, so the cache folder, the local files and the pool
    // outlive the model that uses them.
    ScopedModuleCache cacheFolder{ScopedModuleCache::Server::unreachable};
    testkit::ScopedTempFolder localFolder;
    VxmEffectList pool;
    std::shared_ptr<VirtualMidiBackend> backend;
    std::unique_ptr<SimulatedPedal> pedal;
    std::unique_ptr<testkit::ModelUnderTest> model;
    std::unique_ptr<testkit::ModelRecorder> recorder;
};

//==============================================================================
TEST_F(ModuleListTest, ListReadTakesModulesInFileOrderAndReadsUnknownOnesIntoTheCache)
{
    // Only b gets a local record; a and c must come from the pedal. Their files carry the names
    // Alpha and Gamma, unlike the base names, so the checks can tell a value taken from the file
    // from one taken from the list entry.
    const auto a = uniqueBase("A"), b = uniqueBase("B"), c = uniqueBase("C");
    const auto idA = uniqueId(1), idB = uniqueId(1), idC = uniqueId(2);
    auto* known = localModule(b, idB, "1.20");

    // A name that climbs out of its folder. Its file is in the pedal's flash as well, so the entry
    // drops out because of the name and not because a read fails.
    fx::Entry unsafe;
    unsafe.fileName = "../EVIL.VX2";
    unsafe.version = "1.00";
    unsafe.effectId = uniqueId(1);
    const auto fileA = moduleBytes(idA, "Alpha"), fileC = moduleBytes(idC, "Gamma");
    startPedal(fx::makeListFile({{1,
                                  {fx::module(a, "1.00", idA, true), fx::freeEntry(uniqueId(1)), unsafe,
                                   fx::removedModule(b, "1.20", idB)}},
                                 {2, {fx::module(c, "2.00", idC)}}},
                                16),
               {{a + ".VX2", fileA}, {c + ".VX2", fileC}, {"../EVIL.VX2", fileA}});

    model->getFxParamInfo();

    // Of the five entries the free one and the unsafe one drop out, which leaves a, b and c. The
    // removed b keeps its place.
    const auto effects = model->effectList();
    ASSERT_EQ(effects.size(), 3u);
    EXPECT_EQ(effects[0]->getBaseName({}), a);
    EXPECT_EQ(effects[1], known);
    EXPECT_EQ(effects[2]->getBaseName({}), c);

    struct Expected
    {
        VxmEffect* module;
        uint64_t version;
        std::string versionText;
        const char* name;
        const MidiBytes* file;
        bool favourite;
    };
    for (const auto& e : std::vector<Expected>{{effects[0], 100, "1.00", "Alpha", &fileA, true},
                                               {effects[2], 200, "2.00", "Gamma", &fileC, false}})
    {
        SCOPED_TRACE(e.name);
        EXPECT_EQ(e.module->version, e.version) << "a record made from an entry takes the entry's version";
        EXPECT_EQ(e.module->versionText, e.versionText);
        EXPECT_EQ(e.module->loadState.load(), VxmEffect::Loaded);
        EXPECT_EQ(e.module->name, e.name);
        EXPECT_EQ(e.module->deviceStatus, VxmEffect::OnDevice);
        EXPECT_EQ(e.module->favourite, e.favourite);
        // The cache path is derived from the base name and the numeric version, so 1.00 is looked
        // up as 100.
        const auto cached = VxmLoader::getVxmCacheFilePath(e.module->getBaseName({}), e.version);
        EXPECT_EQ(e.module->localPath, cached);
        juce::MemoryBlock stored;
        ASSERT_TRUE(juce::File(cached).loadFileAsData(stored));
        EXPECT_EQ(bytesOf(stored), *e.file);
    }
    EXPECT_EQ(known->deviceStatus, VxmEffect::Removed);

    EXPECT_TRUE(model->isModulesReadable());
    EXPECT_EQ(modelList(), pedalList());
    EXPECT_TRUE(hasErrorContaining("../EVIL.VX2"));
    // The list, then the two unknown modules: nothing is asked for the unsafe name or the free entry.
    EXPECT_EQ(namesIn(pedal->getReceived(), {0x60, 0x25}, 4),
              (std::vector<std::string>{listName, a + ".VX2", c + ".VX2"}));
}

TEST_F(ModuleListTest, UnknownModulesThatCannotBeReadLeaveTheListAndTheEditorUnavailable)
{
    // GONE is listed as present but has no file to find, while BAD is found and read but its bytes
    // are refused, so the two fail at different steps.
    std::vector<PedalModule> modules = {{uniqueBase("A"), "1.00", uniqueId(1)},
                                        {uniqueBase("GONE"), "1.00", uniqueId(1), true, false, false},
                                        {uniqueBase("BAD"), "1.00", uniqueId(2)},
                                        {uniqueBase("D"), "1.00", uniqueId(3)}};
    modules[2].file = MidiBytes(300, 0x5A); // no module file the reader accepts
    startPedal(modules);

    model->getFxParamInfo();

    // The module read after the refused one is still taken.
    const auto effects = model->effectList();
    ASSERT_EQ(effects.size(), 2u);
    EXPECT_EQ(effects[0]->getBaseName({}), modules[0].base);
    EXPECT_EQ(effects[1]->getBaseName({}), modules[3].base);
    EXPECT_EQ(effects[1]->loadState.load(), VxmEffect::Loaded);
    // The flag speaks for the whole list: the two modules that did load do not make it true.
    EXPECT_FALSE(model->isModulesReadable());
    EXPECT_FALSE(juce::File(VxmLoader::getVxmCacheFilePath(modules[2].base, 100)).exists());
    EXPECT_TRUE(juce::File(VxmLoader::getVxmCacheFilePath(modules[3].base, 100)).exists());
}

TEST_F(ModuleListTest, AModuleThatCannotBeWrittenToTheCacheLeavesTheListAndSaysWhy)
{
    std::vector<PedalModule> modules(1);
    modules[0].base = uniqueBase("A");
    modules[0].version = "1.00";
    modules[0].effectId = uniqueId(1);
    startPedal(modules);
    // A file where the cache folder would be: no cache file can be made.
    const auto blocker = localFolder.getChild("blocker");
    ASSERT_TRUE(blocker.replaceWithText("not a folder"));
    // The path runs through a regular file, so its folder cannot be created. The module itself can
    // still be read from the pedal; just the storing fails.
    VxmLoader::setModuleCacheFolder(blocker.getFullPathName().toStdString() + "/cache/");

    model->getFxParamInfo();

    // Known once the read returns: the connect reports nothing before its cache files are written.
    EXPECT_TRUE(model->effectList().empty());
    EXPECT_FALSE(model->isModulesReadable());
    EXPECT_TRUE(hasErrorContaining("Unable to write the module cache file"));
    EXPECT_EQ(blocker.loadFileAsString(), "not a folder");
}

TEST_F(ModuleListTest, AListThatIsMissingFailsTheRead)
{
    startPedal(fx::makeListFile({}), {});
    // The list is deleted once the model is connected, so the lookup of the list is the step that
    // fails.
    pedal->editState([](PedalState& state) { state.flash.files.clear(); });

    // An unreadable module is only recorded as an error, but without the list there is nothing to
    // go on with, so the call throws.
    EXPECT_THROW(model->getFxParamInfo(), std::runtime_error);
    // The read queued behind the failed find never leaves.
    EXPECT_TRUE(namesIn(pedal->getReceived(), {0x60, 0x20, 0x02}, 3).empty());
}

TEST_F(ModuleListTest, AnOutdatedInstalledModuleIsRewrittenOnceAndReported)
{
    // X is installed at 1.00 and known here at 1.10; R is marked removed at 1.00 and known here at
    // 1.30. Both are behind, so presence alone decides which one is rewritten.
    std::vector<PedalModule> modules = {{uniqueBase("X"), "1.00", uniqueId(3)},
                                        {uniqueBase("R"), "1.00", uniqueId(3), false, false, false}};
    // Without its own bytes the pedal's file would be generated from the same id and name as the
    // local one, and the later comparison with localBytes could not show that the file was
    // replaced.
    modules[0].file = moduleBytes(modules[0].effectId, "OldX");
    auto* outdated = localModule(modules[0].base, modules[0].effectId, "1.10");
    outdated->name = "  New X  ";
    auto* removed = localModule(modules[1].base, modules[1].effectId, "1.30");
    juce::MemoryBlock localBytes;
    ASSERT_TRUE(juce::File(outdated->localPath).loadFileAsData(localBytes));
    startPedal(modules);
    pedal->clearReceived();

    model->getFxParamInfo();

    // Both states are announced before getFxParamInfo returns, so they are read at once; the
    // update report may come later and is waited for.
    EXPECT_EQ(recorder->states(), (std::vector<DeviceState>{DeviceState::UpgradingFx, DeviceState::Connected}));
    ASSERT_TRUE(testkit::waitUntil([&] { return !recorder->updateReports().empty(); }, 3000));
    const auto updates = recorder->updateReports();
    ASSERT_EQ(updates.size(), 1u);
    ASSERT_EQ(updates[0].size(), 1u);
    EXPECT_EQ(updates[0][0].name, "New X");
    EXPECT_EQ(updates[0][0].deviceVersion, "1.00");
    EXPECT_EQ(updates[0][0].writtenVersion, "1.10");

    // The module file goes first, so the entry changes to 1.10 when the new file is already there.
    EXPECT_EQ(filesWritten(pedal->getReceived()), (std::vector<std::string>{modules[0].base + ".VX2", listName}));
    EXPECT_EQ(pedal->getFlashFile(modules[0].base + ".VX2"), bytesOf(localBytes));
    const auto entries = parseVxmListEntries(blockOf(pedalList()));
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(getVxmEntryVersion(entries[0]), "1.10");
    EXPECT_FALSE(entries[1].isPresent());
    EXPECT_EQ(getVxmEntryVersion(entries[1]), "1.00") << "a removed module is never rewritten";
    EXPECT_EQ(outdated->deviceStatus, VxmEffect::OnDevice);
    EXPECT_EQ(removed->deviceStatus, VxmEffect::Removed);
    EXPECT_EQ(modelList(), pedalList());
}

//==============================================================================
// A pedal with one module in each of categories 1 and 2, both known locally, after the list read.
class ModuleListEditTest : public ModuleListTest
{
protected:
    void SetUp() override
    {
        ModuleListTest::SetUp();
        modules = {{uniqueBase("A"), "1.00", uniqueId(1)}, {uniqueBase("B"), "1.00", uniqueId(2)}};
        for (auto& module : modules)
        {
            // The bytes are fixed before both uses, so the pedal and this computer hold identical
            // files for each module.
            module.file = moduleBytes(module.effectId, module.base);
            local.push_back(localModule(module.base, module.effectId, module.version, module.file));
        }
        startPedal(modules);
        model->getFxParamInfo();
        // This compares pointers: the list read must have taken the pooled records made above, not
        // new ones.
        ASSERT_EQ(model->effectList(), local);
        // Taken after the read and before any edit. With the log cleared next, a test sees only
        // its own requests.
        original = pedalList();
        pedal->clearReceived();
    }

    std::vector<PedalModule> modules;
    std::vector<VxmEffect*> local;
    MidiBytes original;
};

TEST_F(ModuleListEditTest, AddingAModuleOfANewCategoryGrowsThePedalsListBy78Bytes)
{
    // The pedal has no module of category 9, so the new entry comes last, at index 2.
    auto* added = localModule(uniqueBase("N"), uniqueId(9), "1.02");
    // Set first, so that the false seen after the add can only come from the add.
    model->setFxParamInfoLoaded(true);

    model->addVxmEffect(added);
    EXPECT_FALSE(model->isFxParamInfoLoaded());
    ASSERT_TRUE(waitForListWrites(1));

    EXPECT_EQ(pedalList().size(), original.size() + 78);
    EXPECT_EQ(modelList(), pedalList());
    const auto entries = parseVxmListEntries(blockOf(pedalList()));
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(getVxmEntryFileName(entries[2]), added->getLocalFileName());
    EXPECT_EQ(entries[2].getEffectId(), added->effectId);

    juce::MemoryBlock localBytes;
    ASSERT_TRUE(juce::File(added->localPath).loadFileAsData(localBytes));
    EXPECT_EQ(pedal->getFlashFile(added->getLocalFileName()), bytesOf(localBytes));
    EXPECT_EQ(added->deviceStatus, VxmEffect::OnDevice);
    EXPECT_EQ(model->effectList().back(), added);
    EXPECT_EQ(model->getFsFreeBytes(), pedal->getState().flash.freeBytes());
    // One flush covers both the module file and the list.
    EXPECT_EQ(pedal->getState().flash.flushCount, 1);
}

TEST_F(ModuleListEditTest, RemovingThenAddingRestoresTheEntryInPlace)
{
    auto* module = local[0];
    const auto file = module->getLocalFileName();

    // The result is the number of modules changed. The write is finished when the call returns, so
    // the pedal can be looked at without waiting for notifications.
    EXPECT_EQ(model->writeVxmList({module}, PX::FxCmd::Remove, 1, true), 1u);
    EXPECT_FALSE(pedal->getFlashFile(file).has_value());
    EXPECT_EQ(pedalList().size(), original.size());
    auto entries = parseVxmListEntries(blockOf(pedalList()));
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_FALSE(entries[0].isPresent()) << "the entry stays, marked removed";
    EXPECT_EQ(module->deviceStatus, VxmEffect::Removed);
    EXPECT_EQ(modelList(), pedalList());

    EXPECT_EQ(model->writeVxmList({module}, PX::FxCmd::Add, 1, true), 1u);
    // The list matches byte for byte because the entry is used again where it stood; an appended
    // one would change the order and the size.
    EXPECT_EQ(pedalList(), original);
    EXPECT_EQ(modelList(), original);
    EXPECT_EQ(pedal->getFlashFile(file), modules[0].file);
    EXPECT_EQ(module->deviceStatus, VxmEffect::OnDevice);
    EXPECT_EQ(model->effectList(), local);
}

TEST_F(ModuleListEditTest, TogglingAFavouriteWritesOnlyTheList)
{
    model->toggleVxmFavourite(local[1]->effectId);
    ASSERT_TRUE(waitForListWrites(1));

    const auto received = pedal->getReceived();
    // A rewrite shows up as an unlink and an open of the same name; no module file appears in
    // either log.
    EXPECT_EQ(filesWritten(received), std::vector<std::string>{listName});
    EXPECT_EQ(filesUnlinked(received), std::vector<std::string>{listName});
    EXPECT_TRUE(local[1]->favourite);
    const auto entries = parseVxmListEntries(blockOf(pedalList()));
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_FALSE(entries[0].isFavourite());
    EXPECT_TRUE(entries[1].isFavourite());
    EXPECT_EQ(modelList(), pedalList());

    // The log is cleared so that an earlier request cannot end the wait. The ids are fresh, so
    // neither call finds a module, and 100 ms without a message counts as nothing sent.
    pedal->clearReceived();
    model->toggleVxmFavourite(uniqueId(5));
    model->removeVxmEffect(uniqueId(5));
    EXPECT_FALSE(pedal->waitForMessage(MessagePattern::any(), 100).has_value()) << "an unknown id does nothing";
}

TEST_F(ModuleListEditTest, AddingAnInstalledModuleWritesNothing)
{
    // Both modules are present already, so the result is 0 and not 2: it counts changes, not the
    // modules passed in.
    EXPECT_EQ(model->writeVxmList({local[0], local[1]}, PX::FxCmd::Add, 2, true), 0u);
    EXPECT_TRUE(filesWritten(pedal->getReceived()).empty());
    EXPECT_EQ(pedalList(), original);
}

TEST_F(ModuleListEditTest, AModuleWithoutItsLocalFileIsAnErrorAndNothingIsWritten)
{
    // The record is complete except that its localPath names a file that was never written.
    auto* missing = localModule(uniqueBase("M"), uniqueId(1), "1.00", {}, false);

    EXPECT_EQ(model->writeVxmList({missing}, PX::FxCmd::Add, 1, true), 0u);

    EXPECT_TRUE(hasErrorContaining("Error: Invalid VXM file"));
    EXPECT_TRUE(hasErrorContaining("Unable to write VXM list"));
    EXPECT_TRUE(filesWritten(pedal->getReceived()).empty());
    EXPECT_EQ(pedalList(), original);
    EXPECT_EQ(modelList(), original);
    EXPECT_EQ(missing->deviceStatus, VxmEffect::New);
    EXPECT_EQ(model->effectList(), local);
}

TEST_F(ModuleListEditTest, AFailedWriteLeavesTheListAsItWas)
{
    struct Case
    {
        const char* what;
        std::function<void(SimulatedPedal&)> fault;
        bool spaceRefused;
    };
    // The faults strike at different points: the first leaves 200 bytes free, too few for the
    // module file, while the second lets the module file through and refuses the list.
    const std::vector<Case> cases = {
        {"the module file does not fit",
         [](SimulatedPedal& pedal)
         { pedal.editState([](PedalState& state) { state.flash.totalBytes = state.flash.usedBytes() + 200; }); },
         true},
        {"the list's write is refused once",
         [](SimulatedPedal& pedal)
         { pedal.addFault(SimulatedPedal::Fault::answeringError(openForWriting(listName), flashstatus::diskAccess)); },
         false},
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        // Each case starts with no faults, 4194304 bytes of flash and no errors. Otherwise the
        // first case's small flash, or its error text, would carry over into the second.
        pedal->clearFaults();
        pedal->editState([](PedalState& state) { state.flash.totalBytes = 4u * 1024u * 1024u; });
        c.fault(*pedal);
        model->clearErrors();
        auto* added = localModule(uniqueBase("F"), uniqueId(1), "1.00");

        EXPECT_EQ(model->writeVxmList({added}, PX::FxCmd::Add, 1, true), 0u);

        EXPECT_EQ(pedalList(), original) << errorsText();
        EXPECT_EQ(modelList(), original);
        EXPECT_EQ(added->deviceStatus, VxmEffect::New);
        EXPECT_EQ(model->effectList(), local);
        EXPECT_TRUE(hasErrorContaining("Unable to write VXM list"));
        if (c.spaceRefused)
        {
            EXPECT_TRUE(testkit::waitUntil([&] { return !recorder->values("fileSystemResult").empty(); }, 3000));
            EXPECT_EQ(recorder->values("fileSystemResult"), std::vector<int64_t>{0});
        }
    }
}

TEST_F(ModuleListEditTest, EditsReachThePedalInTheOrderTheyWereMade)
{
    auto* added = localModule(uniqueBase("N"), uniqueId(4), "1.00");

    // The four edits are queued without waiting for one another. Each toggle opens one file for
    // writing, the removal one and the add two (its file, then the list), five in all.
    model->toggleVxmFavourite(local[0]->effectId);
    model->removeVxmEffect(local[1]->effectId);
    model->addVxmEffect(added);
    model->toggleVxmFavourite(local[0]->effectId);
    ASSERT_TRUE(waitForListWrites(4));

    const auto received = pedal->getReceived();
    EXPECT_EQ(filesWritten(received),
              (std::vector<std::string>{listName, listName, added->getLocalFileName(), listName, listName}));
    // The removal unlinks the module's file before the list. The add unlinks the new file's name
    // too, although the pedal does not hold it yet.
    EXPECT_EQ(filesUnlinked(received), (std::vector<std::string>{listName, local[1]->getLocalFileName(), listName,
                                                                 added->getLocalFileName(), listName, listName}));
    EXPECT_FALSE(local[0]->favourite) << "toggled twice";
    EXPECT_EQ(local[1]->deviceStatus, VxmEffect::Removed);
    EXPECT_EQ(added->deviceStatus, VxmEffect::OnDevice);
    EXPECT_EQ(modelList(), pedalList());
    // Category 4 is new, so the list grows as it does for category 9. The removal takes nothing
    // off, because the removed entry stays.
    EXPECT_EQ(pedalList().size(), original.size() + 78);
}
} // namespace
