/*
 * Drives the two property dialogs through real key events and button clicks, then checks the
 * dialog result and the data behind it. Each test builds a group tree or a patch, opens a dialog
 * on it through ShownDialog, focuses a field, sends keys to the window and pumps messages until a
 * result arrives. In these tests 1 means a change was accepted, and 0 means cancelled or accepted
 * with nothing changed. The fixture supplies the settings, the device on a virtual MIDI backend
 * and the undo history the dialogs work with.
 */
#include "devicemodel/PX.h"
#include "devicemodel/PatchData.h"
#include "library/AppSettings.h"
#include "standins/PatchFixtures.h"
#include "standins/VirtualMidiBackend.h"
#include "tests/support/TestSupport.h"
#include "tests/ui/UiTestSupport.h"
#include "ui/PXDialogComponent.h"
#include "ui/PatchGroupPropertiesComponent.h"
#include "ui/PatchPropertiesComponent.h"

#include <gtest/gtest.h>

namespace
{
// Keys as the window delivers them to the focused component.
void typeKeys(juce::Component& window, const juce::String& text)
{
    // The third argument is the character a text editor inserts; the key code alone would type
    // nothing. The peer passes keys to the focused component, so callers grab the focus first.
    for (auto c : text)
        window.getPeer()->handleKeyPress(juce::KeyPress(static_cast<int>(c), {}, c));
}

void pressKey(juce::Component& window, int keyCode)
{
    window.getPeer()->handleKeyPress(juce::KeyPress(keyCode));
}

// A dialog shown as the pool shows it, whose result the test reads.
struct ShownDialog
{
    ShownDialog(juce::Component* content, const juce::String& title, int width, int height)
    {
        window = launchDialog(content, title, width, height);
        // The modal manager delivers the value from the message loop, so result changes only while
        // messages are pumped.
        juce::ModalComponentManager::getInstance()->attachCallback(
            window, juce::ModalCallbackFunction::create([this](int value) { result = value; }));
        // Focus and key events need a window that is on screen. The SafePointer turns null if the
        // window is deleted, hence the null check.
        testkit::pumpMessagesUntil([&] { return window != nullptr && window->isShowing(); });
    }
    ~ShownDialog() { juce::ModalComponentManager::getInstance()->cancelAllModalComponents(); }

    bool waitForResult()
    {
        return testkit::pumpMessagesUntil([&] { return result >= 0; });
    }

    juce::Component::SafePointer<juce::DialogWindow> window;
    // Negative until the dialog ends, which is what waitForResult tests for.
    int result = -1;
};

class PoolDialogTest : public uitest::LookAndFeelTest
{
protected:
    // Members are constructed before this body runs, so home is already in place when the settings
    // options are worked out.
    PoolDialogTest() { AppSettings::open(AppSettings::getFileOptions()); }
    // JUCE dismisses cancelled dialogs from the message loop, so the short pump lets that happen
    // while the settings, device and undo history still exist.
    ~PoolDialogTest() override
    {
        juce::ModalComponentManager::getInstance()->cancelAllModalComponents();
        testkit::pumpMessagesFor(30);
        AppSettings::close();
    }

    static DevicePatch makePatch(const std::string& name, const std::string& comment)
    {
        standins::PatchDescription description;
        description.name = name;
        description.englishComment = comment;
        description.effectIds = {0, 0};
        DevicePatch patch;
        // EXPECT rather than ASSERT, because ASSERT returns void and cannot be used in a function
        // with a return value.
        EXPECT_TRUE(parsePatchData(standins::buildPatchBlock(description), patch));
        return patch;
    }

    testkit::ScopedTempHome home;
    PX device{[]
              {
                  DeviceOptions options;
                  options.backend = std::make_shared<VirtualMidiBackend>();
                  return options;
              }()};
    // Room for 10 units, but at least one transaction stays however large it is, so only the
    // latest step can be relied on.
    juce::UndoManager undo{10, 1};
};

TEST_F(PoolDialogTest, GroupRenameTypedIntoTheDialogDropsFileNameBreakersAndIsOneUndoStep)
{
    juce::ValueTree group("PatchGroup");
    group.setProperty("name", "Live", nullptr);
    for (int i = 0; i < 3; ++i)
        group.appendChild(juce::ValueTree("Patch"), nullptr);
    juce::ValueTree other("Other");
    // Leaves a transaction open that holds x = 1. If the rename joined it, the undo further down
    // would remove x as well and the last check would read 0.
    undo.beginNewTransaction();
    other.setProperty("x", 1, &undo);

    auto* content = new PatchGroupPropertiesComponent(group, &undo);
    ShownDialog dialog(content, "Patch Group Properties", 352, 176);
    EXPECT_EQ(content->getCountLabel().getText(), "3");
    EXPECT_FALSE(content->hasDeviceRow());

    content->getNameEditor().grabKeyboardFocus();
    content->getNameEditor().selectAll();
    // The slash and colon are dropped during typing, so the field already reads "abc" before
    // Return is pressed.
    typeKeys(*dialog.window, "a/b:c");
    EXPECT_EQ(content->getNameEditor().getText(), "abc");
    pressKey(*dialog.window, juce::KeyPress::returnKey);
    ASSERT_TRUE(dialog.waitForResult());
    EXPECT_EQ(dialog.result, 1);
    EXPECT_EQ(group["name"].toString(), "abc");

    // The rename began a transaction of its own: one undo takes only it back.
    ASSERT_TRUE(undo.undo());
    EXPECT_EQ(group["name"].toString(), "Live");
    EXPECT_EQ(static_cast<int>(other["x"]), 1);
}

TEST_F(PoolDialogTest, GroupDialogShowsTheDeviceRowOnlyWhenTheGroupHasOneAndEscapeCancels)
{
    juce::ValueTree group("PatchGroup");
    group.setProperty("name", "Old", nullptr);
    group.setProperty("device", "Model X", nullptr);
    auto* content = new PatchGroupPropertiesComponent(group, &undo);
    ShownDialog dialog(content, "Patch Group Properties", 352, 176);
    EXPECT_TRUE(content->hasDeviceRow());

    content->getNameEditor().grabKeyboardFocus();
    // Gives Escape an edit to discard. The group was filled without the undo manager, so a history
    // that stays empty proves nothing was written.
    typeKeys(*dialog.window, "zzz");
    pressKey(*dialog.window, juce::KeyPress::escapeKey);
    ASSERT_TRUE(dialog.waitForResult());
    EXPECT_EQ(dialog.result, 0);
    EXPECT_EQ(group["name"].toString(), "Old");
    EXPECT_FALSE(undo.canUndo());
}

TEST_F(PoolDialogTest, PatchDialogEditsNameAndCommentUnderTheirRulesAndOkWithoutChangeEndsWithZero)
{
    DevicePatch patch = makePatch("Clean", "warm");
    {
        auto* content = new PatchPropertiesComponent(patch, device);
        ShownDialog dialog(content, "Patch Properties", 352, 347);
        EXPECT_EQ(content->getNameEditor().getText(), "Clean");
        EXPECT_EQ(content->getCommentEditor().getText(), "warm");
        // triggerClick only posts the click; it takes effect while waitForResult pumps.
        content->getOkButton().triggerClick();
        ASSERT_TRUE(dialog.waitForResult());
        EXPECT_EQ(dialog.result, 0);
    }

    auto* content = new PatchPropertiesComponent(patch, device);
    ShownDialog dialog(content, "Patch Properties", 352, 347);
    content->getNameEditor().grabKeyboardFocus();
    content->getNameEditor().selectAll();
    // Dropping "/" and "*" leaves "CrunchLeadExtra", and the field keeps its first ten characters,
    // "CrunchLead".
    typeKeys(*dialog.window, "Crunch/Lead*Extra");
    EXPECT_EQ(content->getNameEditor().getText(), "CrunchLead");
    // Return in the name field does nothing; in the comment it starts a new line.
    pressKey(*dialog.window, juce::KeyPress::returnKey);
    EXPECT_LT(dialog.result, 0);
    content->getCommentEditor().grabKeyboardFocus();
    content->getCommentEditor().moveCaretToEnd();
    // The comment field refuses "$", so only the line break and "x" follow "warm".
    typeKeys(*dialog.window, "$");
    pressKey(*dialog.window, juce::KeyPress::returnKey);
    typeKeys(*dialog.window, "x");
    EXPECT_EQ(content->getCommentEditor().getText(), "warm\nx");

    content->getOkButton().triggerClick();
    ASSERT_TRUE(dialog.waitForResult());
    EXPECT_EQ(dialog.result, 1);
    EXPECT_EQ(patch.name, "CrunchLead");
    EXPECT_EQ(patch.comment, "warm\nx");
}

TEST_F(PoolDialogTest, PatchDialogCancelsOnEscapeFromTheNameFieldAndLeavesThePatch)
{
    DevicePatch patch = makePatch("Clean", "warm");
    auto* content = new PatchPropertiesComponent(patch, device);
    ShownDialog dialog(content, "Patch Properties", 352, 347);
    content->getNameEditor().grabKeyboardFocus();
    // The typed letter makes the field differ from the patch, so the unchanged name shows that
    // edits stay in the dialog until OK.
    typeKeys(*dialog.window, "X");
    pressKey(*dialog.window, juce::KeyPress::escapeKey);
    ASSERT_TRUE(dialog.waitForResult());
    EXPECT_EQ(dialog.result, 0);
    EXPECT_EQ(patch.name, "Clean");
}
} // namespace
