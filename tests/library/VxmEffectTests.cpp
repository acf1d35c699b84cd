/*
 * Checks the effect record on its own and the pool that lists share. Lists hold plain pointers to
 * records owned by one common pool, so two lists that ask for the same base name get the same
 * record. The pool lives as long as at least one list does and is emptied with the last, which is
 * why tests must not let a list outlive them. Later tests cover look-up by name, ID and version,
 * use from several threads, and the states in which starting a load does nothing.
 */
#include "devicemodel/VxmEffect.h"
#include "library/VxmLoader.h"

#include <gtest/gtest.h>

#include <set>
#include <thread>

namespace
{
TEST(VxmEffectRecord, StartsEmptyAndNewAndIdle)
{
    VxmEffect effect;
    EXPECT_TRUE(effect.fileName.empty());
    EXPECT_EQ(effect.effectId, 0u);
    EXPECT_EQ(effect.version, 0u);
    EXPECT_EQ(effect.iconSize, 0u);
    EXPECT_EQ(effect.iconBytes, nullptr);
    EXPECT_EQ(effect.deviceStatus, VxmEffect::New);
    EXPECT_EQ(effect.loadState.load(), VxmEffect::Idle);
    EXPECT_FALSE(effect.favourite);
    EXPECT_FALSE(effect.isLoaded());
    EXPECT_EQ(effect.getIcon(), nullptr);
}

TEST(VxmEffectRecord, BaseNameIsTheTextBeforeTheLastDot)
{
    struct Case
    {
        std::string fileName, text, expected;
    };
    // The given text is used when there is one; when it is empty, the record's own file name takes
    // its place. Only the last dot counts, so "A.B.C" gives "A.B", and ".hidden" has nothing
    // before its dot and gives an empty name.
    const std::vector<Case> cases = {
        {"", "A.B.C", "A.B"}, {"", "ABC.zip", "ABC"}, {"", "NoDot", "NoDot"},
        {"", ".hidden", ""},  {"OWN.VX2", "", "OWN"}, {"OWN", "", "OWN"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.fileName + " / " + c.text);
        VxmEffect effect;
        effect.fileName = c.fileName;
        EXPECT_EQ(effect.getBaseName(c.text), c.expected);
    }
}

TEST(VxmEffectRecord, DisplayNameFallsBackToBaseNameAndTrimsOnRequest)
{
    struct Case
    {
        std::string name, fileName;
        bool trim;
        std::string expected;
    };
    // Only an empty name falls back to the file name. A name of three spaces counts as given and
    // is trimmed down to nothing. Trimming also applies after the fallback: " Pad .zip" gives "
    // Pad " and then "Pad".
    const std::vector<Case> cases = {
        {"  Comp  ", "X.zip", true, "Comp"}, {"  Comp  ", "X.zip", false, "  Comp  "},
        {"\tComp\n", "X.zip", true, "Comp"}, {"", "GateX.VX2", true, "GateX"},
        {"", " Pad .zip", true, "Pad"},      {"   ", "X.zip", true, ""},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE("[" + c.name + "] " + c.fileName);
        VxmEffect effect;
        effect.name = c.name;
        effect.fileName = c.fileName;
        EXPECT_EQ(effect.getDisplayName(c.trim), c.expected);
    }
}

TEST(VxmEffectRecord, LocalFileNameIsBaseNameWithUpperCaseExtension)
{
    VxmEffect effect;
    effect.fileName = "Comp1.zip";
    // The extension is replaced if there is one and added if there is none, so both forms lead to
    // the same local name.
    EXPECT_EQ(effect.getLocalFileName(), "Comp1.VX2");
    effect.fileName = "Comp1";
    EXPECT_EQ(effect.getLocalFileName(), "Comp1.VX2");
}

TEST(VxmEffectRecord, OnlyPlainFileNamesAreAccepted)
{
    // Names that could lead out of a folder are refused, as are "?", "#" and control characters,
    // while spaces and inner dots are fine. The last case needs its explicit length of 3, because
    // a plain literal would end at the zero byte and test only "x".
    const std::vector<std::pair<std::string, bool>> cases = {
        {"COMP", true},  {"Comp_2-b.x", true}, {"A B", true},  {"", false},     {".", false},
        {"..", false},   {"../x", false},      {"a/b", false}, {"a\\b", false}, {"C:x", false},
        {"/etc", false}, {"x?y", false},       {"x#y", false}, {"x\ny", false}, {std::string("x\0y", 3), false},
    };
    for (const auto& [text, plain] : cases)
    {
        SCOPED_TRACE(text);
        EXPECT_EQ(VxmEffect::isPlainFileName(text), plain);
    }
}

// Each pool test keeps its lists in this scope, so the pool is empty before and after it.
class VxmPoolTest : public testing::Test
{
protected:
    // A list left over from elsewhere would keep old records in the pool and upset the counts, so
    // the test stops here.
    void SetUp() override { ASSERT_EQ(VxmEffectList::getLiveListCount(), 0) << "a list outlived its test"; }
    // Lists local to a test body are destroyed before this runs, so the pool must be empty by now.
    void TearDown() override { EXPECT_EQ(VxmEffectList::getPoolSize(), 0u); }
};

TEST_F(VxmPoolTest, TwoListsGetTheSameRecordForOneBaseName)
{
    VxmEffectList first, second;
    bool created = false;
    auto* a = first.findOrCreate("ABC.zip", 0, &created);
    EXPECT_TRUE(created);
    // The flag is still true from the first call, so this also shows that a hit writes false and
    // does not just leave the flag alone.
    auto* b = second.findOrCreate("ABC.VX2", 0, &created);
    EXPECT_FALSE(created);
    EXPECT_EQ(a, b);
    EXPECT_EQ(b->fileName, "ABC.zip") << "the record keeps its file name until the caller writes it";
    EXPECT_EQ(first.effects, std::vector<VxmEffect*>{a});
    EXPECT_EQ(second.effects, std::vector<VxmEffect*>{a});

    // The extension plays no part in the match: "ABC.zip", "ABC.VX2" and "ABC" all mean the same
    // record.
    second.findOrCreate("ABC", 0);
    EXPECT_EQ(second.effects.size(), 1u) << "a record already in the list is not added twice";
    EXPECT_EQ(VxmEffectList::getPoolSize(), 1u);
}

TEST_F(VxmPoolTest, FindOrCreateMatchesVersionOnlyWhenOneIsAsked)
{
    VxmEffectList list;
    auto* record = list.findOrCreate("DLY.zip", 0);
    // The caller writes the version; findOrCreate uses its version argument only for matching.
    record->version = 10203;

    EXPECT_EQ(list.findOrCreate("DLY.zip", 10203), record);
    EXPECT_EQ(list.findOrCreate("DLY.zip", 0), record);
    bool created = false;
    // 10300 does not match the stored 10203, so a second record with the same file name appears.
    // Its version stays 0 until the caller sets it, and until then a search for 10300 would not
    // find it.
    auto* other = list.findOrCreate("DLY.zip", 10300, &created);
    EXPECT_TRUE(created);
    EXPECT_NE(other, record);
    EXPECT_EQ(other->version, 0u);
    EXPECT_EQ(other->fileName, "DLY.zip");
}

TEST_F(VxmPoolTest, LookUpByEmptyNameMatchesFirstRecordSearched)
{
    VxmEffectList list;
    auto* first = list.findOrCreate("ONE.zip", 0);
    list.findOrCreate("TWO.zip", 0);
    // An empty name does not create a record here. It matches whichever record is searched first,
    // so callers should not expect a null result or a new record from it.
    EXPECT_EQ(list.findOrCreate("", 0), first);
    EXPECT_EQ(list.findByName("", 0), first);
}

TEST_F(VxmPoolTest, FindByIdHonoursVersionAndPoolHitsJoinTheList)
{
    VxmEffectList maker;
    auto* record = maker.findOrCreate("CHO.zip", 0);
    record->effectId = 0x05000010;
    record->version = 200;

    VxmEffectList other;
    // A miss returns null and leaves the list as it was, although the pool holds a record with
    // this ID under another version.
    EXPECT_EQ(other.findById(0x05000010, 100), nullptr);
    EXPECT_TRUE(other.effects.empty());
    // The record is found in the pool and added to this list on the way; the next look-up finds it
    // in the list and does not add it again.
    EXPECT_EQ(other.findById(0x05000010, 200), record);
    EXPECT_EQ(other.effects, std::vector<VxmEffect*>{record});
    EXPECT_EQ(other.findById(0x05000010, 0), record);
    EXPECT_EQ(other.effects.size(), 1u);
    EXPECT_EQ(other.findById(0x05000011, 0), nullptr);
}

TEST_F(VxmPoolTest, FindByNameSearchesListThenPool)
{
    VxmEffectList maker;
    auto* record = maker.findOrCreate("REV.zip", 0);
    record->version = 7;

    VxmEffectList other;
    // The name matches but version 8 does not equal 7, so this counts as a miss.
    EXPECT_EQ(other.findByName("REV.VX2", 8), nullptr);
    EXPECT_EQ(other.findByName("REV.VX2", 7), record);
    EXPECT_EQ(other.effects, std::vector<VxmEffect*>{record});
    EXPECT_EQ(other.findByName("NONE.zip", 0), nullptr);
}

TEST_F(VxmPoolTest, FindLocalSeesOnlyTheListItself)
{
    VxmEffectList maker;
    auto* record = maker.findOrCreate("EQ.zip", 0);
    record->effectId = 42;

    VxmEffectList other;
    // The record is in the shared pool, yet this search does not go there. Use findById to reach
    // records made through another list.
    EXPECT_EQ(other.findLocal(42), nullptr);
    EXPECT_EQ(maker.findLocal(42), record);
}

TEST_F(VxmPoolTest, PoolLivesUntilTheLastListAndStartsAgainAfterwards)
{
    {
        auto list = std::make_unique<VxmEffectList>();
        EXPECT_GE(VxmEffectList::getPoolCapacity(), 500u);
        auto* record = list->findOrCreate("KEEP.zip", 0);

        // Copying shares the record pointers and also raises the count of live lists, so the pool
        // survives when the original goes.
        VxmEffectList copy(*list);
        EXPECT_EQ(copy.effects, list->effects);
        EXPECT_EQ(VxmEffectList::getLiveListCount(), 2);

        list.reset();
        EXPECT_EQ(VxmEffectList::getPoolSize(), 1u) << "a copy is a live list too";
        EXPECT_EQ(copy.findByName("KEEP.zip", 0), record);
        EXPECT_EQ(record->fileName, "KEEP.zip");
    }
    EXPECT_EQ(VxmEffectList::getPoolSize(), 0u);
    EXPECT_EQ(VxmEffectList::getLiveListCount(), 0);

    // A first list after the pool has ended sets it up again with its reserved room, but without
    // the old records: "KEEP.zip" has to be created anew.
    VxmEffectList fresh;
    EXPECT_GE(VxmEffectList::getPoolCapacity(), 500u);
    bool created = false;
    fresh.findOrCreate("KEEP.zip", 0, &created);
    EXPECT_TRUE(created);
}

TEST_F(VxmPoolTest, PoolGrowsPastItsFirstCapacity)
{
    VxmEffectList list;
    // 600 records exceed the 500 that the other test requires as the least starting capacity.
    for (int i = 0; i < 600; ++i)
        list.findOrCreate("M" + std::to_string(i) + ".zip", 0);
    EXPECT_EQ(VxmEffectList::getPoolSize(), 600u);
    EXPECT_EQ(list.effects.size(), 600u);
    EXPECT_EQ(list.findByName("M599", 0)->fileName, "M599.zip");
}

TEST_F(VxmPoolTest, ConcurrentLookUpsMakeOneRecordPerName)
{
    // This list keeps the pool alive throughout. Without it the pool could end between two
    // threads' lists, and the stored pointers would then be compared after their records were
    // gone.
    VxmEffectList keeper;
    constexpr int threadCount = 8;
    constexpr int names = 50;
    // The outer vector has its full size before the threads start, and each thread appends only to
    // its own element, so no lock is needed here.
    std::vector<std::vector<VxmEffect*>> seen(threadCount);
    {
        std::vector<std::thread> threads;
        for (int t = 0; t < threadCount; ++t)
        {
            threads.emplace_back(
                [t, &seen]
                {
                    VxmEffectList list;
                    for (int i = 0; i < names; ++i)
                        seen[static_cast<size_t>(t)].push_back(list.findOrCreate("N" + std::to_string(i) + ".zip", 0));
                });
        }
        for (auto& thread : threads)
            thread.join();
    }
    // Eight threads asked for 50 names each, 400 look-ups in total, and only 50 records may
    // result.
    EXPECT_EQ(VxmEffectList::getPoolSize(), static_cast<size_t>(names));
    for (int t = 1; t < threadCount; ++t)
        EXPECT_EQ(seen[static_cast<size_t>(t)], seen[0]);
}

TEST_F(VxmPoolTest, StartLoadingDoesNothingOnceStartedLoadedOrFailed)
{
    VxmEffectList list;
    auto* record = list.findOrCreate("BUSY.zip", 0);
    record->version = 5;

    // The states are set by hand, so any running load seen below could only come from startLoading
    // itself.
    record->loadState = VxmEffect::Loading;
    record->startLoading();
    EXPECT_EQ(VxmLoader::getShared().getRunningLoadCount(), 0);
    EXPECT_EQ(record->loadState.load(), VxmEffect::Loading);
    EXPECT_FALSE(record->isLoaded());

    // The state goes with a file loaded for version 5, the same as the record's version, so there
    // is nothing left to load.
    record->loadState = VxmEffect::Loaded;
    record->hasLoadedFile = true;
    record->loadedVersion = 5;
    record->startLoading();
    EXPECT_EQ(record->loadState.load(), VxmEffect::Loaded);
    EXPECT_TRUE(record->isLoaded());

    // A failed attempt at the current version also counts as ended: isLoaded returns true and no
    // new attempt begins.
    record->loadState = VxmEffect::Failed;
    record->loadAttempted = true;
    record->attemptedVersion = 5;
    record->startLoading();
    EXPECT_EQ(record->loadState.load(), VxmEffect::Failed);
    EXPECT_TRUE(record->isLoaded());

    // States set by others, without a file or an attempt of this record's own, are left alone too.
    VxmEffect manual;
    manual.version = 9;
    manual.loadState = VxmEffect::Loaded;
    manual.startLoading();
    EXPECT_EQ(manual.loadState.load(), VxmEffect::Loaded);
    manual.loadState = VxmEffect::Failed;
    manual.startLoading();
    EXPECT_EQ(manual.loadState.load(), VxmEffect::Failed);
    EXPECT_EQ(VxmLoader::getShared().getRunningLoadCount(), 0);
}
} // namespace
