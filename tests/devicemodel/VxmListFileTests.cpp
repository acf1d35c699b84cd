/*
 * Checks how a module list is read, filtered and edited, on list images that the fixtures build.
 * parseVxmListEntries walks the sections, selectVxmModuleEntries keeps the entries that may stand
 * for modules, and editVxmList returns a new image with flags that tell what changed and whether
 * the module's file is to be sent or unlinked. The top byte of an effect id is its category, which
 * decides the section an edit works in. Several edit tests compare whole images, so a stray change
 * outside the intended entry fails them.
 */
#include "devicemodel/VxmListFile.h"

#include "standins/VxmListFixtures.h"

#include <gtest/gtest.h>

#include <utility>

namespace fx = vxmlistfixtures;

namespace
{
// Gives the comparisons a type that gtest can compare and print byte by byte. An empty block gives
// an empty vector.
std::vector<uint8_t> bytesOf(const juce::MemoryBlock& block)
{
    const auto* data = static_cast<const uint8_t*>(block.getData());
    return std::vector<uint8_t>(data, data + block.getSize());
}

juce::MemoryBlock blockOf(const std::vector<uint8_t>& bytes)
{
    return juce::MemoryBlock(bytes.data(), bytes.size());
}

// Keeps file order and duplicates, so one comparison checks which entries were found, how many and
// in what order. Version, flags and tail are not part of it.
std::vector<std::pair<std::string, uint32_t>> namesAndIds(const std::vector<VxmListEntry>& entries)
{
    std::vector<std::pair<std::string, uint32_t>> result;
    for (const auto& entry : entries)
        result.emplace_back(getVxmEntryFileName(entry), entry.getEffectId());
    return result;
}

// Builds a module as editVxmList takes it, while fx::module builds an entry as it lies in a list.
// Both add .VX2 to the base name, so the same name can be given to either.
VxmListModule listModule(const std::string& baseName, const std::string& version, uint32_t effectId,
                         bool favourite = false)
{
    VxmListModule module;
    module.effectId = effectId;
    module.localFileName = baseName + ".VX2";
    module.versionText = version;
    module.favourite = favourite;
    return module;
}

// A pedal's list: drives (category 1) and two delays (category 2) with a free slot in between.
juce::MemoryBlock typicalList()
{
    // The two tails differ so that a test can tell which entry's bytes an edit has kept.
    auto drive = fx::module("DRIVE", "1.00", 0x01000010);
    drive.tail = {0x11, 0x22, 0x33};
    auto fuzz = fx::module("FUZZ", "1.10", 0x01000011, true);
    fuzz.tail = {0x44, 0x55, 0x66};
    // The last argument puts 8 zeros after the final end marker; the test that adds a category
    // counts back over them to find that marker.
    return fx::makeListFile(
        {{1, {drive, fuzz}},
         {2, {fx::module("DELAY", "2.00", 0x02000001), fx::module("ECHO", "1.01", 0x02000002)}, 18, 6}},
        8);
}

//==============================================================================
TEST(VxmListFile, ReaderTakesEveryEntryOfEverySectionInFileOrder)
{
    struct Case
    {
        const char* what;
        juce::MemoryBlock file;
        std::vector<std::pair<std::string, uint32_t>> expected;
    };

    const auto a = fx::module("A", "1.00", 0x01000001);
    const auto b = fx::module("B", "1.00", 0x01000002);
    const auto c = fx::module("C", "1.00", 0x01000003);
    const auto d = fx::module("D", "1.00", 0x02000001);
    const auto e = fx::module("E", "1.00", 0x02000002);
    // It has a name and a version, so only the id can make the reader skip it. B behind it must
    // still be found.
    auto zeroId = fx::module("ZERO", "1.00", 0);

    // The image ends with a 4-byte end marker. Taking off 4 + 10 bytes leaves 16 of the 26 bytes
    // of C's entry, too few to make an entry.
    auto truncated = bytesOf(fx::makeListFile({{1, {a, b, c}}}));
    truncated.resize(truncated.size() - 4 - 10); // no end marker, last entry cut

    // The number after a section's entries sets how many zeros follow the category. The first
    // entry has to be found behind 0, 1 or 57 of them, so the reader cannot count on a section
    // header of fixed size.
    std::vector<Case> cases = {
        {"two sections of three and two",
         fx::makeListFile({{1, {a, b, c}}, {2, {d, e}, 18, 22}}, 16),
         {{"A.VX2", 0x01000001},
          {"B.VX2", 0x01000002},
          {"C.VX2", 0x01000003},
          {"D.VX2", 0x02000001},
          {"E.VX2", 0x02000002}}},
        {"an entry with id 0 is skipped",
         fx::makeListFile({{1, {a, zeroId, b}}}),
         {{"A.VX2", 0x01000001}, {"B.VX2", 0x01000002}}},
        {"no zeros after the category", fx::makeListFile({{1, {a}, 0}}), {{"A.VX2", 0x01000001}}},
        {"one zero after the category", fx::makeListFile({{1, {a}, 1}}), {{"A.VX2", 0x01000001}}},
        {"many zeros after the category", fx::makeListFile({{1, {a}, 57}}), {{"A.VX2", 0x01000001}}},
        {"an empty section", fx::makeListFile({{1, {}}, {2, {d}}}), {{"D.VX2", 0x02000001}}},
        {"a cut file keeps the whole entries", blockOf(truncated), {{"A.VX2", 0x01000001}, {"B.VX2", 0x01000002}}},
        {"no section at all", blockOf(std::vector<uint8_t>(40, 0)), {}},
        {"shorter than a marker", blockOf({0x3E, 0x3E, 0x3E}), {}},
        {"empty", juce::MemoryBlock(), {}},
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(namesAndIds(parseVxmListEntries(c.file)), c.expected);
    }
}

TEST(VxmListFile, EntryFieldsReadUpToTheirPadding)
{
    // Nine letters and .VX2 fill the name, and 1.23 fills the 4 bytes of the version. A reader
    // that looked for a closing zero would run on from the name into the version.
    auto full = fx::module("ABCDEFGHI", "1.23", 0x0A0B0C0D, true); // 13 bytes of name, no zero left
    // The short name and version leave padding, which must not turn up in the returned strings.
    auto removed = fx::removedModule("X", "2", 0x05000001);
    const auto entries = parseVxmListEntries(fx::makeListFile({{0x0A, {full}}, {5, {removed}}}));

    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(getVxmEntryFileName(entries[0]), "ABCDEFGHI.VX2");
    EXPECT_EQ(getVxmEntryVersion(entries[0]), "1.23");
    EXPECT_EQ(entries[0].getEffectId(), 0x0A0B0C0Du);
    // The category is the top byte of the id: 0x0A0B0C0D gives 0x0A.
    EXPECT_EQ(entries[0].getCategory(), 0x0A);
    EXPECT_TRUE(entries[0].isFavourite());
    EXPECT_TRUE(entries[0].isPresent());

    EXPECT_EQ(getVxmEntryFileName(entries[1]), "X.VX2");
    EXPECT_EQ(getVxmEntryVersion(entries[1]), "2");
    EXPECT_FALSE(entries[1].isFavourite());
    EXPECT_FALSE(entries[1].isPresent());
}

TEST(VxmListFile, OnlyPlainModuleEntriesStandForModules)
{
    struct Case
    {
        std::string fileName;
        bool safe;
    };
    // Two names pass and twelve fail. The name must end in .VX2 in capitals with something before
    // it, and the part before it is refused for a path separator, a colon, another dot, a space, a
    // control byte or a byte above 7F.
    const std::vector<Case> cases = {
        {"COMP.VX2", true},   {"a_b-9.VX2", true}, {"../ETC.VX2", false}, {"A/B.VX2", false},       {"A\\B.VX2", false},
        {"C:.VX2", false},    {"A.B.VX2", false},  {".VX2", false},       {"COMP", false},          {"COMP.vx2", false},
        {"COMP.VX2X", false}, {"C D.VX2", false},  {"C\x01.VX2", false},  {"\xE9T\xC9.VX2", false},
    };

    // The free entry must drop out of the selection without a report, unlike an entry with a bad
    // name, which is reported.
    std::vector<fx::Entry> entries = {fx::freeEntry(0x01000099)};
    for (size_t i = 0; i < cases.size(); ++i)
    {
        // Filled by hand because fx::module would add .VX2 to names that lack it on purpose. The
        // ids run from 0x01000001 to 0x0100000E, so none is 0 and the reader skips none of them.
        fx::Entry entry;
        entry.fileName = cases[i].fileName;
        entry.version = "1.00";
        entry.effectId = 0x01000001 + static_cast<uint32_t>(i);
        entries.push_back(entry);

        SCOPED_TRACE(cases[i].fileName);
        EXPECT_EQ(isSafeVxmEntryFileName(cases[i].fileName), cases[i].safe);
    }

    const auto parsed = parseVxmListEntries(fx::makeListFile({{1, entries}}));
    // Reading does not filter: all 15 entries come through, bad names and the free one included.
    // Leaving them out is the work of selectVxmModuleEntries.
    ASSERT_EQ(parsed.size(), entries.size());
    EXPECT_TRUE(parsed.front().isFree());

    ErrorReporter errors;
    const auto modules = selectVxmModuleEntries(parsed, errors);

    std::vector<std::string> expectedNames;
    size_t unsafe = 0;
    for (const auto& c : cases)
    {
        if (c.safe)
            expectedNames.push_back(c.fileName);
        else
            ++unsafe;
    }
    std::vector<std::string> names;
    for (const auto& entry : modules)
        names.push_back(getVxmEntryFileName(entry));
    EXPECT_EQ(names, expectedNames);
    // One report for each of the twelve refused names. As an ASSERT it also keeps index 0 below in
    // range, and since reports follow file order, that first one is about ../ETC.VX2.
    ASSERT_EQ(errors.getErrors().size(), unsafe);
    EXPECT_NE(errors.getErrors()[0].find("../ETC.VX2"), std::string::npos);
    for (const auto& text : errors.getErrors())
        EXPECT_EQ(text.find('\x01'), std::string::npos) << "control bytes are shown escaped";
}

//==============================================================================
TEST(VxmListFile, AddingANewCategoryAppendsA78ByteSectionAfterTheLastEndMarker)
{
    const auto original = typicalList();
    const auto module = listModule("PHASER", "1.02", 0x07000005, true);

    // Category 7 comes from the id 0x07000005. The list has sections for 1 and 2 only, so the add
    // has to make one.
    const auto edit = editVxmList(original, module, VxmFxCmd::Add);

    ASSERT_EQ(edit.result, VxmListEdit::Result::Edited);
    EXPECT_TRUE(edit.newSection);
    // replace is set here too, although no old entry was overwritten, so newSection is what tells
    // this case from a replacement in place.
    EXPECT_TRUE(edit.replace);
    EXPECT_TRUE(edit.sendsModuleFile);
    EXPECT_FALSE(edit.shrank);
    EXPECT_EQ(edit.image.getSize(), original.getSize() + 78);
    EXPECT_EQ(vxmlist::newSectionSize, 78u);

    // Everything up to the last end marker stays; the new section follows it, then the old trailing zeros.
    auto expected = bytesOf(original);
    // Start of the last end marker: the image closes with its 4 bytes and then 8 zeros. Inserting
    // at lastEnd + 4 puts the new section between the two.
    const auto lastEnd = expected.size() - 8 - 4;
    auto added = fx::module("PHASER", "1.02", 0x07000005, true);
    // A new section has no neighbour to take a tail from, so the entry gets FF FF FF.
    added.tail = {0xFF, 0xFF, 0xFF};
    const auto section = fx::addedSectionBytes(7, added);
    expected.insert(expected.begin() + static_cast<std::ptrdiff_t>(lastEnd + 4), section.begin(), section.end());
    EXPECT_EQ(bytesOf(edit.image), expected);

    const auto entries = parseVxmListEntries(edit.image);
    ASSERT_EQ(entries.size(), 5u);
    EXPECT_EQ(getVxmEntryFileName(entries.back()), "PHASER.VX2");
    EXPECT_FALSE(entries.back().isFree());
    EXPECT_EQ(bytesOf(original), bytesOf(typicalList())) << "the caller's image is left alone";
}

TEST(VxmListFile, AddingPlacesTheEntryByWhatTheSectionHolds)
{
    struct Case
    {
        const char* what;
        juce::MemoryBlock list;
        VxmListModule module;
        VxmListEdit::Result result;
        ptrdiff_t growth;
        bool replace, restore, append;
        std::vector<std::pair<std::string, uint32_t>> entriesAfter;
    };

    auto freeFirst = fx::makeListFile({{3, {fx::freeEntry(0x03000009), fx::module("CHORUS", "1.00", 0x03000001)}}});
    auto removedOther = fx::makeListFile({{3, {fx::removedModule("CHORUS", "1.00", 0x03000001)}}});
    // The COMP section behind the empty one shows that the entry lands in section 3 and not in the
    // next section that holds something.
    auto emptySection = fx::makeListFile({{3, {}}, {4, {fx::module("COMP", "1.00", 0x04000001)}}});

    // Growth 0 means an entry was overwritten or nothing was done, and 26 means one entry more.
    // BOOST has the id 0x01000012, so it goes to the end of section 1, after FUZZ and before
    // DELAY, not to the end of the file. FUZZ is offered as 1.20 while the list holds 1.10, and
    // still counts as installed: Add does not update a version, Rewrite does.
    const std::vector<Case> cases = {
        {"a free first entry is replaced in place",
         freeFirst,
         listModule("FLANGER", "1.00", 0x03000002),
         VxmListEdit::Result::Edited,
         0,
         true,
         false,
         false,
         {{"FLANGER.VX2", 0x03000002}, {"CHORUS.VX2", 0x03000001}}},
        {"an installed first entry gets the new one appended",
         typicalList(),
         listModule("BOOST", "1.00", 0x01000012),
         VxmListEdit::Result::Edited,
         26,
         false,
         false,
         true,
         {{"DRIVE.VX2", 0x01000010},
          {"FUZZ.VX2", 0x01000011},
          {"BOOST.VX2", 0x01000012},
          {"DELAY.VX2", 0x02000001},
          {"ECHO.VX2", 0x02000002}}},
        {"a later installed entry of the module means nothing to do",
         typicalList(),
         listModule("FUZZ", "1.20", 0x01000011),
         VxmListEdit::Result::AlreadyInstalled,
         0,
         false,
         false,
         false,
         {{"DRIVE.VX2", 0x01000010}, {"FUZZ.VX2", 0x01000011}, {"DELAY.VX2", 0x02000001}, {"ECHO.VX2", 0x02000002}}},
        {"another module's removed entry is not taken over",
         removedOther,
         listModule("FLANGER", "1.00", 0x03000002),
         VxmListEdit::Result::Edited,
         26,
         false,
         false,
         true,
         {{"CHORUS.VX2", 0x03000001}, {"FLANGER.VX2", 0x03000002}}},
        {"an empty section of the category takes the entry",
         emptySection,
         listModule("FLANGER", "1.00", 0x03000002),
         VxmListEdit::Result::Edited,
         26,
         false,
         false,
         true,
         {{"FLANGER.VX2", 0x03000002}, {"COMP.VX2", 0x04000001}}},
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        const auto edit = editVxmList(c.list, c.module, VxmFxCmd::Add);
        EXPECT_EQ(edit.result, c.result);
        // Sizes are unsigned, so they are made signed before the subtraction; an image that had
        // shrunk would otherwise wrap round to a huge number.
        EXPECT_EQ(static_cast<ptrdiff_t>(edit.image.getSize()) - static_cast<ptrdiff_t>(c.list.getSize()), c.growth);
        EXPECT_EQ(edit.replace, c.replace);
        EXPECT_EQ(edit.restore, c.restore);
        EXPECT_EQ(edit.append, c.append);
        EXPECT_EQ(edit.sendsModuleFile, c.result == VxmListEdit::Result::Edited);
        EXPECT_FALSE(edit.newSection);
        EXPECT_EQ(namesAndIds(parseVxmListEntries(edit.image)), c.entriesAfter);
        if (edit.isEdited())
        {
            // Reading the new image at entryOffset shows that the offset points at the added entry
            // itself. It is read only after an edit that succeeded, since otherwise there is no
            // entry for it to point at.
            const auto entry = VxmListEntry::readAt(edit.image, edit.entryOffset);
            EXPECT_EQ(entry.getEffectId(), c.module.effectId);
            EXPECT_TRUE(entry.isPresent());
        }
    }

    // The removed entry of the other module keeps its present byte 0.
    const auto taken = editVxmList(removedOther, listModule("FLANGER", "1.00", 0x03000002), VxmFxCmd::Add);
    // namesAndIds shows no flags, so the present byte needs this look of its own. CHORUS is still
    // in front because FLANGER went in behind it.
    EXPECT_FALSE(parseVxmListEntries(taken.image).front().isPresent());
}

TEST(VxmListFile, NewEntriesCarryTheModuleAndTheNeighboursTail)
{
    // Appended after FUZZ, whose tail is 44 55 66.
    const auto appended = editVxmList(typicalList(), listModule("BOOST", "1.005", 0x01000012, true), VxmFxCmd::Add);
    ASSERT_TRUE(appended.isEdited());
    const auto entry = VxmListEntry::readAt(appended.image, appended.entryOffset);

    // All 26 bytes in order: name at 0 to 12, version at 13 to 16, favourite at 17, present at 18,
    // id at 19 to 22 with the low byte first, tail at 23 to 25. The version 1.005 has five
    // characters for four bytes, so 1.00 is stored.
    std::vector<uint8_t> expected = {'B',  'O',  'O',  'S',  'T', '.', 'V', 'X', '2', 0, 0, 0, 0, // name
                                     '1',  '.',  '0',  '0',                                       // version, cut
                                     1,    1,                                                     // favourite, present
                                     0x12, 0x00, 0x00, 0x01,                                      // id
                                     0x44, 0x55, 0x66};
    EXPECT_EQ(std::vector<uint8_t>(entry.bytes.begin(), entry.bytes.end()), expected);
    EXPECT_EQ(appended.entryFileName, "BOOST.VX2");
}

TEST(VxmListFile, RemoveThenAddRestoresTheEntryInPlace)
{
    const auto original = typicalList();
    // Version and favourite match the FUZZ entry of the list, so that adding it back can give the
    // very same bytes.
    const auto fuzz = listModule("FUZZ", "1.10", 0x01000011, true);

    const auto removed = editVxmList(original, fuzz, VxmFxCmd::Remove);
    ASSERT_TRUE(removed.isEdited());
    EXPECT_TRUE(removed.unlinksModuleFile);
    EXPECT_FALSE(removed.sendsModuleFile);
    EXPECT_EQ(removed.entryFileName, "FUZZ.VX2");
    EXPECT_EQ(removed.image.getSize(), original.getSize());

    const auto before = bytesOf(original);
    const auto after = bytesOf(removed.image);
    // Removing clears one byte and moves nothing. Name, id and tail stay in the list, which is
    // what lets a later add find the entry and restore it.
    for (size_t i = 0; i < before.size(); ++i)
    {
        if (i == removed.entryOffset + vxmlist::presentOffset)
            EXPECT_EQ(after[i], 0) << "present byte cleared";
        else
            EXPECT_EQ(after[i], before[i]) << "byte " << i;
    }
    EXPECT_EQ(parseVxmListEntries(removed.image).size(), 4u) << "the entry is kept";

    // Works on the image after the removal. In the original, FUZZ is still present and Add would
    // answer AlreadyInstalled.
    const auto restored = editVxmList(removed.image, fuzz, VxmFxCmd::Add);
    ASSERT_TRUE(restored.isEdited());
    EXPECT_TRUE(restored.restore);
    EXPECT_TRUE(restored.sendsModuleFile);
    EXPECT_EQ(restored.entryOffset, removed.entryOffset);
    EXPECT_EQ(bytesOf(restored.image), before);
}

TEST(VxmListFile, FavouriteAndRewriteChangeOnlyTheModulesEntry)
{
    const auto original = typicalList();
    const auto before = bytesOf(original);

    auto favourite = listModule("DELAY", "2.00", 0x02000001, true);
    const auto modified = editVxmList(original, favourite, VxmFxCmd::Modify);
    ASSERT_TRUE(modified.isEdited());
    EXPECT_FALSE(modified.sendsModuleFile);
    EXPECT_FALSE(modified.unlinksModuleFile);
    // DELAY starts as no favourite, so the images may differ in one byte only, which goes to 1.
    // The module itself is unchanged, hence no file to send or unlink.
    auto expected = before;
    expected[modified.entryOffset + vxmlist::favouriteOffset] = 1;
    EXPECT_EQ(bytesOf(modified.image), expected);

    // Rewritten with its newer version; DRIVE's tail 11 22 33 is kept.
    const auto rewritten = editVxmList(original, listModule("DRIVE", "1.20", 0x01000010), VxmFxCmd::Rewrite);
    ASSERT_TRUE(rewritten.isEdited());
    EXPECT_TRUE(rewritten.replace);
    EXPECT_TRUE(rewritten.sendsModuleFile);
    EXPECT_EQ(rewritten.image.getSize(), original.getSize());
    auto drive = fx::module("DRIVE", "1.20", 0x01000010);
    drive.tail = {0x11, 0x22, 0x33};
    const auto driveBytes = fx::entryBytes(drive);
    expected = before;
    // The entry is overwritten where it stood, with nothing inserted or taken out, so the entries
    // behind it keep their offsets.
    std::copy(driveBytes.begin(), driveBytes.end(), expected.begin() + static_cast<ptrdiff_t>(rewritten.entryOffset));
    EXPECT_EQ(bytesOf(rewritten.image), expected);
}

TEST(VxmListFile, EditsThatFindNothingLeaveTheListAsItWas)
{
    struct Case
    {
        const char* what;
        juce::MemoryBlock list;
        VxmListModule module;
        VxmFxCmd cmd;
        VxmListEdit::Result result;
    };

    // Its id is the very one asked for below, so only its being free can make the lookup fail.
    const auto withPlaceholder = fx::makeListFile({{3, {fx::freeEntry(0x03000009)}}});
    const auto noEndMarker = fx::makeListFile({{1, {fx::module("A", "1.00", 0x01000001)}, 18, 0, false}}, 4);
    // The id's top byte is 5 but the entry lies in section 2. An edit looks in the section of the
    // id's category, so it misses this entry although the id is in the file.
    const auto misfiled = fx::makeListFile({{2, {fx::module("ODD", "1.00", 0x05000001)}}});
    // A damaged list whose only end marker lies inside an entry's name: the section added after it would be
    // swallowed by the entry walk, so an add once grew the list without end.
    fx::Entry markerInName;
    markerInName.fileName = "X<<<";
    markerInName.version = "1.00";
    markerInName.effectId = 0x01000001;
    const auto swallowing = fx::makeListFile({{1, {markerInName}, 18, 0, false}}, 4);

    // NotFound covers ids that no module entry answers to; Malformed covers lists in which an add
    // has no sure place to write.
    const std::vector<Case> cases = {
        {"favourite of an unknown id", typicalList(), listModule("X", "1.00", 0x01000077), VxmFxCmd::Modify,
         VxmListEdit::Result::NotFound},
        {"remove of an unknown id", typicalList(), listModule("X", "1.00", 0x01000077), VxmFxCmd::Remove,
         VxmListEdit::Result::NotFound},
        {"rewrite of a module not in its category", misfiled, listModule("ODD", "1.10", 0x05000001), VxmFxCmd::Rewrite,
         VxmListEdit::Result::NotFound},
        {"a free placeholder is no module's entry", withPlaceholder, listModule("X", "1.00", 0x03000009),
         VxmFxCmd::Remove, VxmListEdit::Result::NotFound},
        {"a module with id 0 has no entry", typicalList(), listModule("X", "1.00", 0), VxmFxCmd::Add,
         VxmListEdit::Result::NotFound},
        {"a new section needs an end marker to follow", noEndMarker, listModule("X", "1.00", 0x09000001), VxmFxCmd::Add,
         VxmListEdit::Result::Malformed},
        {"an append needs the section's end marker", noEndMarker, listModule("B", "1.00", 0x01000002), VxmFxCmd::Add,
         VxmListEdit::Result::Malformed},
        {"a section is added at most once", swallowing, listModule("N", "1.00", 0x09000001), VxmFxCmd::Add,
         VxmListEdit::Result::Malformed},
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        const auto edit = editVxmList(c.list, c.module, c.cmd);
        EXPECT_EQ(edit.result, c.result);
        EXPECT_FALSE(edit.sendsModuleFile);
        EXPECT_FALSE(edit.unlinksModuleFile);
        // A failed edit still hands back the full list, not an empty image.
        EXPECT_EQ(bytesOf(edit.image), bytesOf(c.list));
    }
}
} // namespace
