/*
 * Tests the clip list against real clip files, using a connected device. The fixture connects
 * first and then builds the component; the tests cut clips from the selected patch into the
 * clipboard folder, register them and drive the list with synthetic mouse, key and drag events.
 * Results are compared in three places that have to agree: the component's clips, the index read
 * back from disk, and the clip files themselves. The row helpers settle after their events, so
 * that work passed on through the message loop is done before anything is checked. The header is
 * painted alone, without a device.
 */
#include "tests/ui/TileTestSupport.h"
#include "ui/ClipboardComponent.h"
#include "ui/Pictures.h"

#include <gtest/gtest.h>

namespace
{
using namespace tiletest;

// Holds one component at a time over the device that the base class connects. Tests may close and
// reopen it to play a restart, while the folder and the device live on.
class ClipboardTest : public ConnectedTest
{
protected:
    void SetUp() override
    {
        // The order matters: the clips are cut from the selected patch, so the device has to be
        // connected and editing before the list opens.
        connectAndEdit();
        // The web service's list of the pedal's model, as the connected pedal's own modules.
        device.setServerModuleLookup([this](uint32_t) -> std::optional<std::vector<VxmEffect*>>
                                     { return device.getEffectsCopy().effects; });
        open();
    }

    void TearDown() override
    {
        // Dialogs and menus go first, while the component that opened them still exists.
        closeDialogs();
        close();
    }

    void open()
    {
        // Built anew on every call, so the rows come from what an earlier component stored, not
        // from its memory.
        clipboard = std::make_unique<ClipboardComponent>(device);
        clipboard->setSize(410, 420);
        clipboard->addToDesktop(0);
        clipboard->setVisible(true);
        settle();
    }

    void close()
    {
        // Works when nothing is open as well, which lets a test close the list itself before
        // TearDown does it again. The window is taken off the desktop before the component is
        // destroyed.
        if (clipboard != nullptr)
            clipboard->removeFromDesktop();
        clipboard = nullptr;
    }

    juce::File folder() const { return ClipboardComponent::getClipboardFolder(); }

    // Cuts effects of the selected patch into a clip file in the clipboard folder, as the editor does.
    juce::File makeClip(const std::string& fileName, const std::string& name, uint8_t from, uint8_t to)
    {
        // The range leaves out its end: 0 to 2 cuts the effects 0 and 1 and shows up in the index
        // as usage 2, and 1 to 3 gives 2 as well.
        const auto file = device.createClip(folder().getChildFile(fileName), name, from, to);
        EXPECT_TRUE(file.existsAsFile());
        return file;
    }

    // What "Clips.db" holds on disk: the file names in order, and their usages.
    juce::StringArray indexOnDisk() const
    {
        // Reads the file itself instead of asking the component, so a change that was made in
        // memory but not saved fails the comparison. A row reads like "two.dqcp:2".
        juce::FileInputStream stream(folder().getChildFile("Clips.db"));
        const auto tree = juce::ValueTree::readFromStream(stream);
        juce::StringArray rows;
        for (int i = 0; i < tree.getNumChildren(); ++i)
            rows.add(tree.getChild(i).getProperty("filename").toString() + ":" +
                     tree.getChild(i).getProperty("usage").toString());
        return rows;
    }

    juce::StringArray names() const
    {
        juce::StringArray result;
        for (const auto& clip : clipboard->getClips())
            result.add(clip.name);
        return result;
    }

    // A point in a column of a row, in the row component's coordinates.
    juce::Point<float> inColumn(juce::Component& row, int columnId) const
    {
        // The header lays out the columns for the rows too, so its x position also holds inside a
        // row component. The flag makes the index count visible columns, as getColumnPosition
        // expects.
        const auto column =
            clipboard->getHeader().getColumnPosition(clipboard->getHeader().getIndexOfColumnId(columnId, true));
        return {static_cast<float>(column.getCentreX()), row.getHeight() / 2.0f};
    }

    juce::Component& row(int index)
    {
        // ASSERT macros cannot be used in a function that returns a value. A missing row is
        // therefore recorded as a failure, and the list stands in for it so that the caller still
        // gets a valid reference.
        auto* found = rowComponent(*clipboard, index);
        EXPECT_NE(found, nullptr);
        return found != nullptr ? *found : *clipboard;
    }

    void clickRow(int index, juce::ModifierKeys modifiers = juce::ModifierKeys::leftButtonModifier)
    {
        auto& rowComponent = row(index);
        // Aims at the number column, so a plain click stays away from the name cell, where a
        // double click opens the editor.
        const auto at = inColumn(rowComponent, ClipboardComponent::numberColumn);
        // As on a real release, the up event still names the button that was down.
        rowComponent.mouseDown(mouseAt(rowComponent, at, modifiers));
        rowComponent.mouseUp(mouseAt(rowComponent, at, modifiers, at));
        settle();
    }

    // Drags the selected row over the list and drops it at the point, in the list's coordinates.
    void dropSelectedAt(juce::Point<int> at)
    {
        // The list is both source and target here. The calls follow the order of a real drag:
        // interest, enter, move, drop. A failed ASSERT leaves only this helper, and the test goes
        // on.
        const juce::DragAndDropTarget::SourceDetails details(ClipboardComponent::dragDescription, clipboard.get(), at);
        ASSERT_TRUE(clipboard->isInterestedInDragSource(details));
        clipboard->itemDragEnter(details);
        clipboard->itemDragMove(details);
        clipboard->itemDropped(details);
        settle();
    }

    juce::Point<int> belowRow(int index) const
    {
        // Five pixels above the row's bottom edge is still inside the row but in its lower part,
        // which the list takes as the gap after it.
        return clipboard->getRowPosition(index, true).getBottomLeft().translated(20, -5);
    }

    std::unique_ptr<ClipboardComponent> clipboard;
};

// One long scenario: each stage starts from the rows the stage before left, so a step cannot be
// moved or removed without changing the expectations after it.
TEST_F(ClipboardTest, RowsAndTheIndexFollowEveryEditAndARestart)
{
    // Opening an empty clipboard is enough to create the index.
    EXPECT_TRUE(folder().getChildFile("Clips.db").existsAsFile());
    ASSERT_TRUE(clipboard->addClip(makeClip("one.dqcp", "ONE", 0, 1)));
    ASSERT_TRUE(clipboard->addClip(makeClip("two.dqcp", "TWO", 0, 2)));
    ASSERT_TRUE(clipboard->addClip(makeClip("three.dqcp", "THREE", 1, 3)));
    // This path lies outside the clipboard folder and no file was made there. The refusal must
    // leave both the rows and the index as they were, which the next checks show.
    EXPECT_FALSE(clipboard->addClip(home.getHome().getChildFile("elsewhere.dqcp")));
    EXPECT_EQ(names(), juce::StringArray({"ONE", "TWO", "THREE"}));
    EXPECT_EQ(indexOnDisk(), juce::StringArray({"one.dqcp:1", "two.dqcp:2", "three.dqcp:2"}));
    EXPECT_EQ(clipboard->getNumRows(), 3);

    // Rename in place: characters outside the set are refused, and no more than ten are taken.
    {
        auto& second = row(1);
        // A double click in the name column opens the editor over the row.
        second.mouseDoubleClick(mouseAt(second, inColumn(second, ClipboardComponent::nameColumn)));
        auto& nameEditor = clipboard->getNameEditor();
        ASSERT_TRUE(nameEditor.isVisible());
        auto* editor = nameEditor.getCurrentTextEditor();
        ASSERT_NE(editor, nullptr);
        EXPECT_EQ(editor->getText(), "TWO");
        editor->selectAll();
        // The refused characters are dropped before the length is cut. "NEW<>NAME*TOO LONG"
        // without <, > and * is "NEWNAMETOO LONG", whose first ten characters are "NEWNAMETOO".
        // Cutting first would leave just "NEWNAME".
        editor->insertTextAtCaret("NEW<>NAME*TOO LONG");
        EXPECT_EQ(editor->getText(), "NEWNAMETOO");
        editor->keyPressed(juce::KeyPress(juce::KeyPress::returnKey));
        settle();
        EXPECT_FALSE(nameEditor.isVisible());
    }
    EXPECT_EQ(names(), juce::StringArray({"ONE", "NEWNAMETOO", "THREE"}));
    ClipData reread;
    // The name lives in the clip file, so it is read back from there. The index holds file name
    // and usage, and a rename changes neither.
    ASSERT_TRUE(device.readClipFile(folder().getChildFile("two.dqcp"), reread));
    EXPECT_EQ(reread.name, "NEWNAMETOO");
    EXPECT_EQ(indexOnDisk(), juce::StringArray({"one.dqcp:1", "two.dqcp:2", "three.dqcp:2"}));

    // Delete the first through its menu; nothing stays selected for the editor to insert.
    clickRow(0);
    // Row 0 has to be selected before the deletion, or the checks for an empty selection below
    // would prove nothing.
    EXPECT_EQ(clipboard->getSelectedFilename(), "one.dqcp");
    clickRow(0, juce::ModifierKeys::rightButtonModifier);
    // The menu opens through the message loop, so wait until it is modal before sending keys to
    // it. Down highlights the first entry and Return chooses it.
    ASSERT_TRUE(testkit::pumpMessagesUntil([&] { return numModal() == 1; }, 2000));
    auto* menu = juce::ModalComponentManager::getInstance()->getModalComponent(0);
    menu->keyPressed(juce::KeyPress(juce::KeyPress::downKey));
    menu->keyPressed(juce::KeyPress(juce::KeyPress::returnKey));
    // The menu's result comes back asynchronously too; the row count tells when the deletion has
    // run.
    ASSERT_TRUE(testkit::pumpMessagesUntil([&] { return clipboard->getNumRows() == 2; }, 2000));
    EXPECT_FALSE(folder().getChildFile("one.dqcp").exists());
    EXPECT_EQ(names(), juce::StringArray({"NEWNAMETOO", "THREE"}));
    EXPECT_EQ(indexOnDisk(), juce::StringArray({"two.dqcp:2", "three.dqcp:2"}));
    EXPECT_EQ(clipboard->getSelectedFilename(), "");
    EXPECT_EQ(clipboard->getSelectedFile(), juce::File());
    EXPECT_EQ(clipboard->getSelectedUsage(), 0);
    EXPECT_FALSE(clipboard->isSelectedClipUsable());

    // Reorder: dropped just below itself nothing moves; below the next row it goes there.
    clickRow(0);
    // The gap below row 0 is where that row already ends, so the order stays.
    dropSelectedAt(belowRow(0));
    EXPECT_EQ(names(), juce::StringArray({"NEWNAMETOO", "THREE"}));
    // Select again, as the drop takes its row from the selection.
    clickRow(0);
    dropSelectedAt(belowRow(1));
    EXPECT_EQ(names(), juce::StringArray({"THREE", "NEWNAMETOO"}));
    EXPECT_EQ(indexOnDisk(), juce::StringArray({"three.dqcp:2", "two.dqcp:2"}));
    EXPECT_EQ(clipboard->getSelectedFilename(), "") << "the moved selection is dropped";
    EXPECT_FALSE(clipboard->isItemDragOver());
    EXPECT_EQ(clipboard->getInsertionRow(), -1);

    // A restart shows the same rows with their clips.
    close();
    open();
    EXPECT_EQ(names(), juce::StringArray({"THREE", "NEWNAMETOO"}));
    clickRow(1);
    EXPECT_EQ(clipboard->getSelectedFilename(), "two.dqcp");
    EXPECT_EQ(clipboard->getSelectedFile(), folder().getChildFile("two.dqcp"));
    EXPECT_EQ(clipboard->getSelectedClipName(), "NEWNAMETOO");
    EXPECT_EQ(clipboard->getSelectedUsage(), 2);
}

// Takes a file from outside the folder through the whole file drag, from the question of interest
// to the stored copy.
TEST_F(ClipboardTest, OneDroppedClipFileIsCopiedInAsTheLastRow)
{
    ASSERT_TRUE(clipboard->addClip(makeClip("first.dqcp", "FIRST", 0, 1)));
    const auto outside = home.getHome().getChildFile("From Desktop.dqcp");
    ASSERT_TRUE(device.createClip(outside, "DROPPED", 1, 2).existsAsFile());
    const auto other = home.getHome().getChildFile("notes.txt");
    other.replaceWithText("no clip");

    struct Case
    {
        juce::StringArray files;
        bool interested;
    };
    // A single clip file is welcome, the same file given twice is refused for the count, and a
    // text file is refused for its type.
    const std::vector<Case> cases{{{outside.getFullPathName()}, true},
                                  {{outside.getFullPathName(), outside.getFullPathName()}, false},
                                  {{other.getFullPathName()}, false}};
    for (const auto& c : cases)
        EXPECT_EQ(clipboard->isInterestedInFileDrag(c.files), c.interested) << c.files.joinIntoString(",");

    // Gives the drop a selection to clear.
    clickRow(0);
    const juce::StringArray files{outside.getFullPathName()};
    clipboard->fileDragEnter(files, 20, 60);
    EXPECT_TRUE(clipboard->isFileDragOver());
    clipboard->fileDragMove(files, 20, 50);
    clipboard->filesDropped(files, 20, 50);
    settle();

    EXPECT_FALSE(clipboard->isFileDragOver());
    EXPECT_EQ(clipboard->getSelectedFilename(), "");
    ASSERT_EQ(names(), juce::StringArray({"FIRST", "DROPPED"}));
    const auto index = indexOnDisk();
    ASSERT_EQ(index.size(), 2);
    // The copy keeps the base name and gets a suffix after an underscore. Its usage is 1, as the
    // clip was cut from 1 to 2.
    EXPECT_TRUE(index[1].matchesWildcard("From Desktop_*.dqcp:1", false)) << index[1];
    EXPECT_TRUE(outside.existsAsFile()) << "the dropped file itself stays where it was";
    // Cuts the row at its last colon, leaving the file name without the usage.
    EXPECT_TRUE(folder().getChildFile(index[1].upToLastOccurrenceOf(":", false, false)).existsAsFile());
}

TEST_F(ClipboardTest, LoadTextAndIconStripShowWhatTheClipNeeds)
{
    ASSERT_TRUE(clipboard->addClip(makeClip("load.dqcp", "LOAD", 0, 2)));
    ClipData missing;
    missing.effectIds = {0x09ABCDEF};
    // Clips cut from the patch hold modules the pedal has, so this one is built by hand: a copy of
    // the first clip with an id the pedal does not know. Its blocks are cut to one to match the
    // single effect id.
    const auto missingFile = device.writeClipFile(folder().getChildFile("missing.dqcp"),
                                                  [&]
                                                  {
                                                      ClipData clip = clipboard->getClips()[0];
                                                      clip.name = "MISSING";
                                                      clip.effectIds = {0x09ABCDEF};
                                                      clip.blocks.resize(1);
                                                      return clip;
                                                  }());
    ASSERT_TRUE(clipboard->addClip(missingFile));

    // A load in percent, while setCurrentUsage below takes a fraction of one.
    const float load = device.getClipDspUsage(clipboard->getClips()[0]);
    ASSERT_GT(load, 1.0f);
    clickRow(0);

    // Looks for two text colours in a small area of row 0 and returns them as (red, normal). The
    // tolerances allow for the soft edges of drawn text.
    const auto loadTextColours = [&]
    {
        const auto image = uitest::snapshot(*clipboard);
        const auto rowArea = clipboard->getRowPosition(0, true);
        const auto name = clipboard->getHeader().getColumnPosition(1);
        const juce::Rectangle<int> area(name.getX() + 12, rowArea.getY() + 42, 40, 16);
        const bool red = !uitest::findPixels(
                              image, area, [](juce::Colour c) { return uitest::near(c, juce::Colour(139, 0, 0), 30); })
                              .isEmpty();
        const bool normal =
            !uitest::findPixels(image, area,
                                [](juce::Colour c) { return uitest::near(c, juce::Colour(51, 64, 75), 12); })
                 .isEmpty();
        return std::make_pair(red, normal);
    };
    // The share still free beside the selected clip. With a load of 30 it is 0.70: a current usage
    // of 0.75 makes a total of 105 percent and red text, and 0.65 makes 95 and normal text.
    const float headroom = 1.0f - load / 100.0f;
    clipboard->setCurrentUsage(headroom + 0.05f);
    EXPECT_EQ(loadTextColours(), std::make_pair(true, false)) << "more than the pedal has";
    EXPECT_NEAR(clipboard->getTotalUsage(), 105.0f, 0.01f);
    clipboard->setCurrentUsage(headroom - 0.05f);
    EXPECT_EQ(loadTextColours(), std::make_pair(false, true));

    // A module the pedal does not have shows the empty-pedal placeholder; a known one its icon.
    const auto& strips = clipboard->getIconStrips();
    ASSERT_EQ(strips.size(), 2u);
    const auto placeholder = getPicture("missing_module");
    // Finds the placeholder's left edge in the centred strip. A quarter of the picture's width
    // further on is its middle if it is drawn at half size, hence the comparison with the centre
    // pixel of the full picture.
    const int x = (strips[1].getWidth() - 99) / 2 + 2;
    const auto shown = strips[1].getPixelAt(x + placeholder.getWidth() / 4, 67 / 2);
    EXPECT_TRUE(
        uitest::near(shown, placeholder.getPixelAt(placeholder.getWidth() / 2, placeholder.getHeight() / 2), 40));
    // For the known module it is enough that something was drawn: one pixel that is not
    // transparent.
    EXPECT_FALSE(uitest::findPixels(strips[0], strips[0].getBounds(), [](juce::Colour c) { return c.getAlpha() > 0; })
                     .isEmpty());
    saveArtefact(uitest::snapshot(*clipboard), "clipboard.png");
}

TEST(ClipboardHeader, PaintsOneTitleBarOverADarkBand)
{
    uitest::canvas(1, 1);
    ClipboardHeaderComponent header;
    header.addColumn("Number", 1, 50);
    header.setSize(407, 35);
    const auto image = uitest::snapshot(header);
    // The only column ends at x = 50, so x = 400 shows the bar behind the columns: the dark band
    // near the bottom edge, the title colour near the top.
    EXPECT_TRUE(uitest::near(image.getPixelAt(400, 33), juce::Colour(40, 47, 57), 2));
    EXPECT_TRUE(uitest::near(image.getPixelAt(400, 5), juce::Colour(54, 66, 79), 8));
}
} // namespace
