/*
 * Tests the patch pool's tree view through real window events, together with the files and the
 * index it keeps on disk. PoolWindow hosts the view and feeds its peer with mouse, key and
 * file-drop events; the fixture supplies a temporary home, an undo manager and, after connect(), a
 * simulated pedal. A test prepares patch files, brings them into the pool, acts on the tree, and
 * compares the tree in memory with the index read back from disk. Tests that need the pedal call
 * connect() before openWindow(), because the window keeps using the model it was opened with. Most
 * effects arrive through the message loop, so it is pumped between steps.
 */
#include "devicemodel/PatchData.h"
#include "library/AppSettings.h"
#include "library/VxmLoader.h"
#include "standins/PatchFixtures.h"
#include "tests/devicemodel/ConnectFixture.h"
#include "tests/devicemodel/PatchWriteFixture.h"
#include "tests/devicemodel/ScopedModuleCache.h"
#include "tests/support/TestSupport.h"
#include "tests/ui/UiTestSupport.h"
#include "ui/PXDialogComponent.h"
#include "ui/PatchPoolComponent.h"
#include "ui/PatchPropertiesComponent.h"

#include <gtest/gtest.h>

namespace
{
using writetest::MessagePattern;

// The pool view in a window of its own, driven through the window's peer as the windowing system
// drives it: mouse buttons, keys and file drops.
class PoolWindow
{
public:
    // The host must be on the desktop and showing before a test sends anything: only then does it
    // have a peer to take events, and only then is the tree laid out.
    explicit PoolWindow(PX& device, juce::UndoManager& undo)
    {
        pool = std::make_unique<PatchPoolComponent>(device, &undo);
        host.setSize(400, 600);
        host.addAndMakeVisible(*pool);
        pool->setBounds(host.getLocalBounds());
        host.addToDesktop(0);
        host.setVisible(true);
        testkit::pumpMessagesUntil([&] { return host.isShowing(); });
    }
    // Open menus and dialogs are cancelled first and the loop is pumped, so that their callbacks
    // run while the pool they belong to still exists. Only then is the window taken down and the
    // pool destroyed.
    ~PoolWindow()
    {
        juce::PopupMenu::dismissAllActiveMenus();
        juce::ModalComponentManager::getInstance()->cancelAllModalComponents();
        testkit::pumpMessagesFor(30);
        host.removeFromDesktop();
        pool.reset();
    }

    // Valid only while the host is on the desktop; off it getPeer() is null.
    juce::ComponentPeer& peer() { return *host.getPeer(); }

    // Gives a point in the window's coordinates, which is what the peer expects. The row must
    // already be laid out, so a test pumps messages after changing the tree and before asking.
    juce::Point<float> centreOf(const juce::ValueTree& node)
    {
        auto* item = pool->findItem(node);
        EXPECT_NE(item, nullptr);
        // The expectation above records the failure but does not leave the function, so a node
        // without an item must return here; the point is then the window's corner.
        if (item == nullptr)
            return {};
        const auto area = item->getItemPosition(true);
        // Uses the row's middle height but a point 40 pixels from its left edge, so a row starting
        // at 20 is hit at 60, near its name whatever its width.
        return host.getLocalPoint(&pool->getTreeView(), area.getCentre().withX(area.getX() + 40)).toFloat();
    }

    // The modifier keys include the state of the buttons. A press, a drag step or a release comes
    // from how that state differs from the previous event, so calls must come in the order a hand
    // would make them.
    void mouse(juce::Point<float> at, juce::ModifierKeys mods)
    {
        peer().handleMouseEvent(juce::MouseInputSource::InputSourceType::mouse, at, mods, 0.0f, 0.0f,
                                juce::Time::currentTimeMillis());
    }

    void click(const juce::ValueTree& node, juce::ModifierKeys button = juce::ModifierKeys::leftButtonModifier,
               juce::ModifierKeys extra = {})
    {
        const auto at = centreOf(node);
        // The pointer arrives with no button down, then presses, then lets go. Keys in extra are
        // held through all three events.
        mouse(at, juce::ModifierKeys(extra.getRawFlags()));
        mouse(at, juce::ModifierKeys(button.getRawFlags() | extra.getRawFlags()));
        mouse(at, juce::ModifierKeys(extra.getRawFlags()));
        testkit::pumpMessagesFor(20);
    }

    void doubleClick(const juce::ValueTree& node)
    {
        const auto at = centreOf(node);
        // The loop is not pumped between the four events, which keeps both clicks close enough in
        // time to count as one double click. Callers wait for the result themselves.
        for (int i = 0; i < 2; ++i)
        {
            mouse(at, juce::ModifierKeys::leftButtonModifier);
            mouse(at, {});
        }
    }

    // Drags from one node to a point of the window with the left button.
    void drag(const juce::ValueTree& from, juce::Point<float> to)
    {
        const auto start = centreOf(from);
        mouse(start, {});
        mouse(start, juce::ModifierKeys::leftButtonModifier);
        // Moves in ten equal steps with the button held: over 200 pixels that is 20 at a time. The
        // tree needs movement to begin a drag, and the pumping lets the drag find its target under
        // the pointer before the release.
        for (int step = 1; step <= 10; ++step)
        {
            mouse(start + (to - start) * (static_cast<float>(step) / 10.0f), juce::ModifierKeys::leftButtonModifier);
            testkit::pumpMessagesFor(10);
        }
        mouse(to, {});
        // The drop is complete only when the drag is no longer active; looking at the tree sooner
        // could show its old state.
        testkit::pumpMessagesUntil([&] { return !pool->isDragAndDropActive(); });
    }

    // Opens the node's context menu and picks its n-th enabled entry with the keyboard.
    void chooseFromMenu(const juce::ValueTree& node, int enabledEntry)
    {
        click(node, juce::ModifierKeys::rightButtonModifier);
        // Waits for any modal component, so none may be open from an earlier step: a leftover
        // dialog would be taken for the menu.
        ASSERT_TRUE(testkit::pumpMessagesUntil(
            [] { return juce::ModalComponentManager::getInstance()->getNumModalComponents() > 0; }));
        // The first Down lands on the first enabled entry and greyed entries are passed over.
        // Entry 0 takes one key press, entry 1 two. The number to pass therefore changes when an
        // entry becomes enabled, as Copy to Device does with a pedal.
        for (int i = 0; i <= enabledEntry; ++i)
            peer().handleKeyPress(juce::KeyPress(juce::KeyPress::downKey));
        peer().handleKeyPress(juce::KeyPress(juce::KeyPress::returnKey));
        ASSERT_TRUE(testkit::pumpMessagesUntil(
            [] { return juce::ModalComponentManager::getInstance()->getNumModalComponents() == 0; }));
        // The chosen entry is handled after the menu has closed, so the loop runs a little longer
        // before the caller looks at the outcome.
        testkit::pumpMessagesFor(20);
    }

    void dropFiles(const juce::StringArray& files, juce::Point<int> at)
    {
        juce::ComponentPeer::DragInfo info;
        info.files = files;
        info.position = at;
        // The move lets the window find the component under the files, and lets that component
        // show its drop place, before the files are let go.
        peer().handleDragMove(info);
        peer().handleDragDrop(info);
        testkit::pumpMessagesFor(20);
    }

    void typeKeys(const juce::String& text)
    {
        for (auto c : text)
            peer().handleKeyPress(juce::KeyPress(static_cast<int>(c), {}, c));
    }

    // The top level of the tree, below its last item.
    juce::Point<int> belowTheItems()
    {
        // A point 20 pixels above the bottom of the tree view. It lies below the items only while
        // the tree is short enough to leave that strip free.
        return host.getLocalPoint(&pool->getTreeView(), juce::Point<int>(60, pool->getTreeView().getHeight() - 20));
    }

    // Declared before the pool, so the pool is destroyed first and never outlives the component
    // that holds it.
    juce::Component host;
    std::unique_ptr<PatchPoolComponent> pool;
};

// The top-level message box a dialog shows, when there is one.
juce::String shownMessage()
{
    auto& desktop = juce::Desktop::getInstance();
    // Goes from the last desktop component to the first, so the frontmost window is found before
    // those behind it. An empty result means no box is showing, which is what the waits test for.
    for (int i = desktop.getNumComponents(); --i >= 0;)
        if (auto* window = dynamic_cast<juce::DialogWindow*>(desktop.getComponent(i)))
            if (auto* box = dynamic_cast<PXDialogComponent*>(window->getContentComponent()))
                return box->getMessage();
    return {};
}

// Finds a dialog by the type of its content, front window first. Null serves both ways: a test can
// wait until the dialog appears or check that it was never opened.
template <typename Content> Content* shownDialogContent()
{
    auto& desktop = juce::Desktop::getInstance();
    for (int i = desktop.getNumComponents(); --i >= 0;)
        if (auto* window = dynamic_cast<juce::DialogWindow*>(desktop.getComponent(i)))
            if (auto* content = dynamic_cast<Content*>(window->getContentComponent()))
                return content;
    return nullptr;
}

bool isEntryEnabled(const juce::PopupMenu& menu, int id)
{
    // Looks at the menu's own entries, not at those of submenus. An id that is not found reads as
    // disabled.
    for (juce::PopupMenu::MenuItemIterator it(menu); it.next();)
        if (it.getItem().itemID == id)
            return it.getItem().isEnabled;
    return false;
}

juce::ValueTree readIndex()
{
    // Reads what is on disk rather than the tree in memory, so comparing it with root() shows that
    // a change was saved. A file that cannot be opened gives an invalid tree.
    juce::FileInputStream in(PatchPoolStore::getIndexFile());
    return in.openedOk() ? juce::ValueTree::readFromStream(in) : juce::ValueTree();
}

juce::StringArray namesOf(const juce::ValueTree& node)
{
    // Takes direct children only and keeps their order. A group appears under its own name, not as
    // the patches in it.
    juce::StringArray names;
    for (const auto& child : node)
        names.add(child["name"].toString());
    return names;
}

// A simulated pedal with its model connected, settings and documents in a temporary home.
class PoolViewTest : public uitest::LookAndFeelTest
{
protected:
    // The temporary home is a member and so already exists when this body runs; the settings and
    // the patches folder therefore land there.
    PoolViewTest()
    {
        AppSettings::open(AppSettings::getFileOptions());
        PatchPoolStore::getPatchesFolder().createDirectory();
    }

    // Takes things down from the user's end. The window refers to the model, so it goes first. The
    // recorder is unhooked and the module loads are joined while the model still exists, and the
    // pedal goes after the model that talks to it. The temporary home, declared first, is removed
    // last.
    ~PoolViewTest() override
    {
        window.reset();
        if (px != nullptr)
            px->removeListener(&recorder);
        VxmLoader::getShared().cancelAndJoinLoads();
        px.reset();
        pedal.reset();
        AppSettings::close();
    }

    // Call this before openWindow(): it replaces the model, and a window already open would be
    // left with the old one. It uses fatal assertions, so tests wrap it in ASSERT_NO_FATAL_FAILURE
    // to stop with it.
    void connect()
    {
        pedal = std::make_unique<SimulatedPedal>(*backend, SimulatedPedal::makeDemoSetup());
        px = std::make_unique<testkit::ModelUnderTest>(testkit::modelOptions(backend));
        px->setModuleLoadTimeoutMs(3000);
        // Added before Initialize(), so the recorder hears the connection from its start.
        px->addListener(&recorder);
        px->Initialize();
        ASSERT_TRUE(testkit::pumpMessagesUntil([&] { return px->getState() == DeviceState::Connected; }, 10000));
        // Being connected does not mean that all requests have been sent. Waiting for the empty
        // queue keeps what follows from mixing with the rest of the connection's traffic.
        ASSERT_TRUE(testkit::pumpMessagesUntil([&] { return px->getCommandManager().isQueueEmpty(); }, 5000));
    }

    void openWindow()
    {
        // Without connect() the model is created but never initialised, so the pool works as it
        // does with no pedal attached.
        if (px == nullptr)
            px = std::make_unique<testkit::ModelUnderTest>(testkit::modelOptions(backend));
        window = std::make_unique<PoolWindow>(*px, undo);
    }

    // Pool files of pedal patches under new names (or of fixture patches without a pedal).
    juce::StringArray patchFiles(const std::vector<std::string>& names, uint32_t mask32 = 0x1)
    {
        juce::StringArray paths;
        for (size_t i = 0; i < names.size(); ++i)
        {
            DevicePatch patch;
            if (px != nullptr && px->getNumPatches() > 0 && mask32 == 0x1)
            {
                // Wraps round when there are more names than patches: with ten patches, the name
                // at index 12 gets patch 2.
                patch = px->getPatchesCopy()[i % px->getNumPatches()];
                // The copied patch still points to the same bytes as the model's. Writing the new
                // name below would change the model's patch, so the bytes are copied first.
                patch.rawData = std::make_shared<juce::MemoryBlock>(*patch.rawData);
            }
            else
            {
                standins::PatchDescription description;
                description.englishComment = "c";
                description.effectIds = {0, 0};
                description.mask32 = mask32;
                EXPECT_TRUE(parsePatchData(standins::buildPatchBlock(description), patch));
            }
            patch.name = names[i];
            // The name set above is only a field; this puts it into the raw bytes, which are what
            // the file is made of.
            patch.writeNameAndComment();
            const juce::File file = outside.getChild(juce::String(names[i]) + ".dqpt");
            file.replaceWithData(patch.rawData->getData(), patch.rawData->getSize());
            paths.add(file.getFullPathName());
        }
        return paths;
    }

    std::string pedalName(uint32_t slot) const
    {
        const auto state = pedal->getState();
        DevicePatch patch;
        return slot < state.patches.size() && parsePatchData(writetest::blockOf(state.patches[slot]), patch)
                   ? patch.name
                   : "<none>";
    }

    juce::ValueTree root() { return window->pool->getPoolTree(); }

    testkit::ScopedTempHome home;
    ScopedModuleCache cache{ScopedModuleCache::Server::inError};
    testkit::ScopedTempFolder outside;
    std::shared_ptr<VirtualMidiBackend> backend = std::make_shared<VirtualMidiBackend>();
    std::unique_ptr<SimulatedPedal> pedal;
    std::unique_ptr<testkit::ModelUnderTest> px;
    testkit::ModelRecorder recorder;
    // Keeps at least one transaction even when that exceeds the limit of 10 units, so the latest
    // change can be undone. The tests here undo no more than that.
    juce::UndoManager undo{10, 1};
    std::unique_ptr<PoolWindow> window;
};

TEST_F(PoolViewTest, DroppedFilesJoinThePoolAndTheMenusUndoTakesThemAwayAndSaves)
{
    openWindow();
    const auto files = patchFiles({"Patch 10", "Patch 2", "Patch 3"});
    window->dropFiles(files, window->belowTheItems());
    ASSERT_EQ(root().getNumChildren(), 1);
    const juce::ValueTree group = root().getChild(0);
    EXPECT_EQ(group["name"].toString(), "New Patch Group 1");
    // The files came in as 10, 2, 3 and are sorted by number: plain text order would put "Patch
    // 10" first.
    EXPECT_EQ(namesOf(group), juce::StringArray({"Patch 2", "Patch 3", "Patch 10"}));
    EXPECT_TRUE(readIndex().isEquivalentTo(root()));

    // A restart reads the same pool.
    window.reset();
    openWindow();
    EXPECT_TRUE(root().isEquivalentTo(readIndex()));
    ASSERT_EQ(root().getNumChildren(), 1);

    // A single file dropped onto the group lands at the group's place at the top level.
    window->dropFiles(patchFiles({"Solo"}), window->centreOf(root().getChild(0)).toInt());
    // Dropping onto the group does not put the file in it: the new patch takes index 0 and pushes
    // the group down to 1.
    EXPECT_EQ(namesOf(root()), juce::StringArray({"Solo", "New Patch Group 1"}));

    // Undo from the pool's menu (third entry: Copy to Device is greyed without a pedal).
    window->chooseFromMenu(root().getChild(1), 1);
    EXPECT_EQ(namesOf(root()), juce::StringArray({"New Patch Group 1"}));
    EXPECT_TRUE(readIndex().isEquivalentTo(root()));
    // A default-made iterator is the end of a listing, so equality means that no file beginning
    // with "Solo" is left in the folder.
    EXPECT_EQ(juce::RangedDirectoryIterator(PatchPoolStore::getPatchesFolder(), false, "Solo*") ==
                  juce::RangedDirectoryIterator(),
              true);
}

TEST_F(PoolViewTest, DraggingAPatchOutOfItsGroupMovesItAndGroupsCannotNest)
{
    openWindow();
    window->dropFiles(patchFiles({"A", "B"}), window->belowTheItems());
    window->dropFiles(patchFiles({"C", "D"}), window->belowTheItems());
    // These are handles to the pool's own nodes, not copies: they follow each move, so the same
    // variables show the state afterwards.
    const juce::ValueTree first = root().getChild(0), second = root().getChild(1);
    window->pool->findItem(first)->setOpen(true);
    testkit::pumpMessagesFor(20);

    // Selects the patch first, so that it is the selection the drag carries.
    window->click(first.getChild(0));
    window->drag(first.getChild(0), window->belowTheItems().toFloat());
    EXPECT_EQ(namesOf(root()), juce::StringArray({"New Patch Group 1", "New Patch Group 2", "A"}));
    EXPECT_EQ(namesOf(first), juce::StringArray({"B"}));
    EXPECT_TRUE(readIndex().isEquivalentTo(root()));

    // A group dropped onto another group stays where it was.
    window->click(second);
    window->drag(second, window->centreOf(first));
    // The parent is still the root, so the group was not taken into the one it was dropped on.
    EXPECT_EQ(second.getParent(), root());
}

TEST_F(PoolViewTest, DeletingFromTheMenuParksFilesAndTheIndexFollowsAnUndoFromAnywhere)
{
    openWindow();
    window->dropFiles(patchFiles({"A", "B", "C"}), window->belowTheItems());
    const juce::ValueTree group = root().getChild(0);
    window->click(group);
    window->chooseFromMenu(group, 0); // Delete: the first enabled entry without a pedal
    EXPECT_EQ(root().getNumChildren(), 0);
    EXPECT_EQ(readIndex().getNumChildren(), 0);
    // Deleting moves the files into the temporary folder instead of erasing them, which is what
    // lets an undo bring them back.
    EXPECT_EQ(PoolFolders::getTempFolder().getNumberOfChildFiles(juce::File::findFiles, "*.dqpt"), 3);

    // The Edit menu's Undo is the undo manager's own: the index is saved after it too.
    ASSERT_TRUE(undo.undo());
    // This undo does not pass through the pool's menu, so the pool learns of it from the change to
    // its tree and saves later. Hence the wait, where the menu's own commands can be checked at
    // once.
    ASSERT_TRUE(testkit::pumpMessagesUntil([&] { return readIndex().getNumChildren() == 1; }));
    EXPECT_EQ(PatchPoolStore::getPatchesFolder().getNumberOfChildFiles(juce::File::findFiles, "*.dqpt"), 3);
}

TEST_F(PoolViewTest, PropertiesRenameRewritesTheFileAndSavesAndTheMenusUndoRestoresBoth)
{
    openWindow();
    window->dropFiles(patchFiles({"Clean"}), window->belowTheItems());
    const juce::ValueTree patch = root().getChild(0);
    // The path is taken before the rename and used again after it: a rename rewrites the content
    // and leaves the file where it was.
    const juce::File file = PatchPoolStore::getPatchesFolder().getChildFile(patch["filename"].toString());
    juce::MemoryBlock original;
    ASSERT_TRUE(file.loadFileAsData(original));

    window->doubleClick(patch);
    PatchPropertiesComponent* dialog = nullptr;
    ASSERT_TRUE(testkit::pumpMessagesUntil([&] { return (dialog = shownDialogContent<PatchPropertiesComponent>()); }));
    dialog->getNameEditor().grabKeyboardFocus();
    dialog->getNameEditor().selectAll();
    // The whole name is selected, so the typed R replaces "Clean" and the inserted text completes
    // "Rock". One real key press shows that the editor takes keyboard input.
    dialog->getNameEditor().getPeer()->handleKeyPress(juce::KeyPress('R', {}, 'R'));
    dialog->getNameEditor().insertTextAtCaret("ock");
    dialog->getOkButton().triggerClick();
    ASSERT_TRUE(testkit::pumpMessagesUntil([&] { return patch["name"].toString() == "Rock"; }));

    DevicePatch reread;
    // Parses the file again, since the tree and the index could both say "Rock" while the bytes
    // still held the old name.
    ASSERT_TRUE(loadPatchFile(file, &reread));
    EXPECT_EQ(reread.name, "Rock");
    EXPECT_EQ(readIndex().getChild(0)["name"].toString(), "Rock");

    window->chooseFromMenu(patch, 1); // Undo
    EXPECT_EQ(patch["name"].toString(), "Clean");
    juce::MemoryBlock restored;
    ASSERT_TRUE(file.loadFileAsData(restored));
    // Compares every byte, so the undo must put back the file as it was and not merely write the
    // old name into it.
    EXPECT_EQ(restored, original);
    EXPECT_EQ(readIndex().getChild(0)["name"].toString(), "Clean");
}

TEST_F(PoolViewTest, PropertiesOfAFileThatDoesNotParseAreRefusedAndTheFileIsKept)
{
    openWindow();
    window->dropFiles(patchFiles({"Broken"}), window->belowTheItems());
    const juce::ValueTree patch = root().getChild(0);
    const juce::File file = PatchPoolStore::getPatchesFolder().getChildFile(patch["filename"].toString());
    // The file is damaged only after the pool has taken it in, so the tree has an entry whose file
    // no longer parses.
    ASSERT_TRUE(file.replaceWithText("damaged"));

    window->doubleClick(patch);
    ASSERT_TRUE(testkit::pumpMessagesUntil([] { return shownMessage().isNotEmpty(); }));
    EXPECT_TRUE(shownMessage().startsWith("This patch file cannot be read"));
    EXPECT_EQ(shownDialogContent<PatchPropertiesComponent>(), nullptr);
    // The text is unchanged, so the refusal wrote nothing over a file that may still matter to the
    // user.
    EXPECT_EQ(file.loadFileAsString(), "damaged");
}

TEST_F(PoolViewTest, ConnectedPedalMarksPatchesAndCopyToDeviceWritesTheSelectedSlot)
{
    ASSERT_NO_FATAL_FAILURE(connect());
    openWindow();
    window->dropFiles(patchFiles({"Fits"}), window->belowTheItems());
    // The mask of 0x0 makes this a fixture patch although a pedal is connected, and it is what
    // marks the patch as incompatible below.
    window->dropFiles(patchFiles({"Alien"}, 0x0), window->belowTheItems());
    // Names are matched to pedal patches by position, so "Tidy" has the modules of patch 0, as
    // "Fits" does, and "Lacks" those of patch 1.
    window->pool->importPatchFiles(patchFiles({"Tidy", "Lacks", "Lacks 2"}), "Live Set", false);
    window->pool->importPatchFiles(patchFiles({"Backed 1", "Backed 2"}), {}, true);
    const juce::ValueTree fits = root().getChild(0), alien = root().getChild(1), live = root().getChild(2);

    // The web service lists a module of the first patch that the pedal lacks.
    const auto lacking = std::make_shared<VxmEffect>();
    DevicePatch tidyPatch, lacksPatch;
    ASSERT_TRUE(loadPatchFile(outside.getChild("Tidy.dqpt"), &tidyPatch));
    ASSERT_TRUE(loadPatchFile(outside.getChild("Lacks.dqpt"), &lacksPatch));
    // Looks for a module that "Lacks" uses and "Tidy" does not; if there are several, the last one
    // counts. The assertion below stops the test if none was found.
    for (const uint32_t id : lacksPatch.effectIds)
        if (id > 1 &&
            std::find(tidyPatch.effectIds.begin(), tidyPatch.effectIds.end(), id) == tidyPatch.effectIds.end())
            lacking->effectId = id;
    ASSERT_NE(lacking->effectId, 0u);
    lacking->deviceStatus = VxmEffect::New;
    // The lookup hands out a raw pointer, so the lambda keeps a share of the effect to hold it
    // alive as long as the model has the lookup. It gives the same list for every id.
    px->setServerModuleLookup([lacking](uint32_t) { return std::optional(std::vector<VxmEffect*>{lacking.get()}); });
    window->pool->findItem(live)->setOpen(true);
    testkit::pumpMessagesFor(30);
    // The rows were built before the lookup existed; the refresh makes them judge their patches
    // again.
    window->pool->refresh();
    const juce::ValueTree lacks = live.getChildWithProperty("name", "Lacks");
    EXPECT_TRUE(window->pool->findItem(lacks)->hasMissing());
    EXPECT_FALSE(window->pool->findItem(live.getChildWithProperty("name", "Tidy"))->hasMissing());
    EXPECT_TRUE(window->pool->findItem(fits)->isCompatible());
    EXPECT_FALSE(window->pool->findItem(alien)->isCompatible());
    // An incompatible patch drags under a description of its own, so a drop target can tell it
    // apart without looking at the file.
    EXPECT_EQ(window->pool->findItem(alien)->getDragSourceDescription().toString(), "PatchPoolItemIncompatible");

    // The incompatible patch is drawn dark, the other light.
    const juce::Image shot = uitest::snapshot(*window->pool);
    // Item positions are relative to the tree view and the picture shows the whole pool, so each
    // row is converted to the pool's coordinates before its pixels are searched.
    const auto rowOf = [&](const juce::ValueTree& node)
    {
        return window->pool->getLocalArea(&window->pool->getTreeView(),
                                          window->pool->findItem(node)->getItemPosition(true));
    };
    EXPECT_FALSE(uitest::findPixels(shot, rowOf(fits),
                                    [](juce::Colour c) {
                                        return uitest::near(c, {169, 169, 169}, 30);
                                    })
                     .isEmpty());
    EXPECT_FALSE(uitest::findPixels(shot, rowOf(alien),
                                    [](juce::Colour c) {
                                        return uitest::near(c, {20, 20, 20}, 12);
                                    })
                     .isEmpty());
    // The warning mark sits right of the name of the patch that lacks a module, and of no other.
    const auto amber = [](juce::Colour c) { return uitest::near(c, {247, 170, 103}, 30); };
    const auto mark = uitest::findPixels(shot, rowOf(lacks), amber);
    EXPECT_FALSE(mark.isEmpty());
    EXPECT_GT(mark.getX(), rowOf(lacks).getX() + 40);
    // "Fits" has the same modules as "Tidy", and the missing one was chosen for not being among
    // them, so its row must show no mark.
    EXPECT_TRUE(uitest::findPixels(shot, rowOf(fits), amber).isEmpty());
    juce::FileOutputStream png(
        juce::File::getSpecialLocation(juce::File::currentExecutableFile).getSiblingFile("patch-pool-view.png"));
    if (png.openedOk())
    {
        // An existing file is opened at its end. Going back to the start and cutting it off keeps
        // an older picture from staying in front of the new one.
        png.setPosition(0);
        png.truncate();
        juce::PNGImageFormat().writeImageToStream(shot, png);
    }

    // Without a patch selected in the patch list, Copy to Device is greyed for patches.
    px->setLibrarySelection(-1);
    EXPECT_FALSE(isEntryEnabled(window->pool->findItem(fits)->createPopupMenu(), PatchPoolItem::copyToDeviceId));

    // The slot selected in the patch list is the target of the copy, so the patch must arrive in
    // slot 4. With a pedal and a slot chosen, Copy to Device is the first enabled entry.
    px->setLibrarySelection(4);
    window->click(fits);
    window->chooseFromMenu(fits, 0);
    EXPECT_TRUE(testkit::pumpMessagesUntil([&] { return pedalName(4) == "Fits"; }));

    // Menus opened before a disconnect do nothing when chosen after it.
    px->Disconnect();
    ASSERT_TRUE(testkit::pumpMessagesUntil([&] { return px->getState() != DeviceState::Connected; }));
    // Cleared after the disconnect, so whatever arrives from here on could only come from the menu
    // command.
    pedal->clearReceived();
    window->pool->findItem(fits)->handleMenuResult(PatchPoolItem::copyToDeviceId);
    testkit::pumpMessagesFor(50);
    EXPECT_TRUE(pedal->getReceived().empty());
    // Without a pedal there is nothing to be incompatible with, so the patch that was refused
    // before now counts as compatible.
    EXPECT_TRUE(window->pool->findItem(alien)->isCompatible());
}

TEST_F(PoolViewTest, RestoringABackupShowsProgressAndAlwaysCloses)
{
    ASSERT_NO_FATAL_FAILURE(connect());
    openWindow();
    const uint32_t count = static_cast<uint32_t>(px->getNumPatches());
    std::vector<std::string> names;
    // One name for each slot, so the backup fills the pedal and its first and last slots can be
    // checked by name.
    for (uint32_t i = 0; i < count; ++i)
        names.push_back("Back " + std::to_string(i));
    window->pool->importPatchFiles(patchFiles(names), {}, true);
    // The tree lays its rows out when the message loop comes round.
    testkit::pumpMessagesFor(30);
    const juce::ValueTree backup = root().getChild(0);
    ASSERT_EQ(static_cast<int>(backup["isBackup"]), 1);

    window->click(backup);
    EXPECT_TRUE(window->pool->isBackupSelected());
    window->chooseFromMenu(backup, 0);
    ASSERT_TRUE(testkit::pumpMessagesUntil([&] { return !window->pool->isRestoreInProgress(); }, 10000));
    EXPECT_EQ(pedalName(0), "Back 0");
    EXPECT_EQ(pedalName(count - 1), "Back " + std::to_string(count - 1));
    // The dialogs must be gone before the second round, where chooseFromMenu() would otherwise
    // take one of them for the open menu.
    EXPECT_TRUE(testkit::pumpMessagesUntil(
        [] { return juce::ModalComponentManager::getInstance()->getNumModalComponents() == 0; }));

    // A pedal that stops answering: the dialog still closes and the failure is shown.
    pedal->addFault(SimulatedPedal::Fault::droppingReplies(MessagePattern::any()));
    window->click(backup);
    window->chooseFromMenu(backup, 0);
    // With no replies coming the restore cannot have finished yet, so progress and message can be
    // read here without racing against its end.
    EXPECT_TRUE(window->pool->isRestoreInProgress());
    EXPECT_EQ(window->pool->getProgressMessage(), "Restoring backup...");
    ASSERT_TRUE(testkit::pumpMessagesUntil([&] { return !window->pool->isRestoreInProgress(); }, 10000));
    EXPECT_EQ(window->pool->getProgressMessage(), juce::String());
    ASSERT_TRUE(testkit::pumpMessagesUntil([] { return shownMessage().isNotEmpty(); }));
    EXPECT_TRUE(shownMessage().startsWith("Restoring the backup failed"));
}

// Stands for the patch page's list: a list box of the pedal's patches that drags its selected rows.
struct DevicePatchRows : juce::ListBoxModel
{
    int getNumRows() override { return 10; }
    void paintListBoxItem(int, juce::Graphics&, int, int, bool) override {}
    // The string tells the pool what kind of drag this is but carries no row numbers.
    juce::var getDragSourceDescription(const juce::SparseSet<int>&) override { return "PatchListRows"; }
};

TEST_F(PoolViewTest, DevicePatchesDraggedFromThePatchListLandAtTheDropPlace)
{
    ASSERT_NO_FATAL_FAILURE(connect());
    openWindow();
    window->dropFiles(patchFiles({"Keep 1", "Keep 2"}), window->belowTheItems());
    const juce::ValueTree group = root().getChild(0);

    // Declared before the list box that points to it, so it outlives the list at the end of the
    // test.
    DevicePatchRows rows;
    juce::ListBox list("patches", &rows);
    list.setMultipleSelectionEnabled(true);
    // The list is made a child of the pool, since a drag looks for its container among the parents
    // of the component it starts from. It sits in the lower right corner, away from the drop
    // points on the left.
    window->pool->addAndMakeVisible(list);
    list.setBounds(300, 500, 100, 100);
    list.updateContent();
    testkit::pumpMessagesFor(30);
    const auto table = px->getPatchesCopy();

    struct Case
    {
        const char* name;
        std::vector<int> selectedRows;
        // A function rather than a fixed point: the first case adds a row above the group, so a
        // place has to be worked out when its own case runs.
        std::function<juce::Point<float>()> dropAt;
        std::function<void()> check;
    };
    const std::vector<Case> cases{
        {"one row onto the group: a single patch at the group's place",
         {3},
         [&] { return window->centreOf(group); },
         [&]
         {
             juce::StringArray expected;
             expected.add(table[3].name);
             expected.add("New Patch Group 1");
             EXPECT_EQ(namesOf(root()), expected);
         }},
        {"three rows below the items: a new group at the end",
         {5, 1, 2},
         [&] { return window->belowTheItems().toFloat(); },
         [&]
         {
             const auto added = root().getChild(root().getNumChildren() - 1);
             EXPECT_EQ(added["name"].toString(), "New Patch Group 2");
             juce::StringArray expected;
             // Selected as 5, 1, 2 but expected as 1, 2, 5: patches arrive in the order of the
             // table, not in the order they were chosen.
             for (const size_t index : {1, 2, 5})
                 expected.add(table[index].name);
             EXPECT_EQ(namesOf(added), expected);
         }},
    };
    for (const auto& row : cases)
    {
        SCOPED_TRACE(row.name);
        window->pool->getTreeView().clearSelectedItems();
        list.deselectAllRows();
        // The last argument keeps the rows already selected; otherwise only the last one would be
        // dragged.
        for (const int r : row.selectedRows)
            list.selectRow(r, false, false);

        // The user presses on a selected row and drags.
        const int pressed = *std::min_element(row.selectedRows.begin(), row.selectedRows.end());
        const auto from = window->host.getLocalPoint(&list, list.getRowPosition(pressed, true).getCentre()).toFloat();
        window->mouse(from, juce::ModifierKeys::leftButtonModifier);
        const auto to = row.dropAt();
        for (int step = 1; step <= 10; ++step)
        {
            window->mouse(from + (to - from) * (static_cast<float>(step) / 10.0f),
                          juce::ModifierKeys::leftButtonModifier);
            testkit::pumpMessagesFor(10);
        }
        // Checked before the release, so a drag that never began is told apart from one that was
        // dropped without effect.
        EXPECT_TRUE(window->pool->isDragAndDropActive());
        window->mouse(to, {});
        ASSERT_TRUE(testkit::pumpMessagesUntil([&] { return !window->pool->isDragAndDropActive(); }));
        row.check();
        EXPECT_TRUE(readIndex().isEquivalentTo(root()));
    }
}

TEST_F(PoolViewTest, DraggingOutOfTheApplicationExportsLegalFileNames)
{
    openWindow();
    window->dropFiles(patchFiles({"One"}), window->belowTheItems());
    window->dropFiles(patchFiles({"G1", "G2"}), window->belowTheItems());
    const juce::ValueTree single = root().getChild(0);
    juce::ValueTree group = root().getChild(1);
    // Sets a name that is no legal file name and would lead out of the export folder. No undo
    // manager is passed, so this leaves no step in the history.
    group.setProperty("name", "../Live/Set", nullptr);

    struct Case
    {
        const char* name;
        std::vector<juce::ValueTree> selection;
        std::function<void(const juce::StringArray&)> check;
    };
    const juce::File exportDir = PatchPoolComponent::getExportFolder();
    const std::vector<Case> cases{
        {"one patch",
         {single},
         [&](const juce::StringArray& files)
         { EXPECT_EQ(files, juce::StringArray(exportDir.getChildFile("One.dqpt").getFullPathName())); }},
        {"a group",
         {group},
         [&](const juce::StringArray& files)
         {
             ASSERT_EQ(files.size(), 1);
             const juce::File folder(files[0]);
             EXPECT_EQ(folder.getParentDirectory(), exportDir);
             // Traced from "../Live/Set": the leading dot and both slashes each become an
             // underscore and the second dot stays, so the length is unchanged and the result is a
             // single folder name.
             EXPECT_EQ(folder.getFileName(), "_._Live_Set");
             EXPECT_TRUE(folder.getChildFile("1 - G1.dqpt").existsAsFile());
             EXPECT_TRUE(folder.getChildFile("2 - G2.dqpt").existsAsFile());
         }},
        {"two items",
         {single, group.getChild(0)},
         [&](const juce::StringArray& files)
         {
             // Several items are gathered in one new folder, so what is handed over is a single
             // path however many were chosen.
             ASSERT_EQ(files.size(), 1);
             EXPECT_TRUE(juce::File(files[0]).getFileName().startsWith("New Patch Group "));
             EXPECT_TRUE(juce::File(files[0]).getChildFile("1 - One.dqpt").existsAsFile());
         }},
    };
    for (const auto& row : cases)
    {
        SCOPED_TRACE(row.name);
        window->pool->getTreeView().clearSelectedItems();
        for (const auto& node : row.selection)
        {
            // An item inside a closed group has no row to select, so its parent is opened first.
            // The check covers nodes whose parent has no item of its own.
            auto* parent = window->pool->findItem(node.getParent());
            if (parent != nullptr)
                parent->setOpen(true);
            window->pool->findItem(node)->setSelected(true, false);
        }
        juce::StringArray files;
        bool canMove = false;
        // The details name no source component, so the files can only come from what is selected
        // in the pool.
        const juce::DragAndDropTarget::SourceDetails details(juce::var("PatchPoolItem"), nullptr, {});
        EXPECT_TRUE(window->pool->shouldDropFilesWhenDraggedExternally(details, files, canMove));
        EXPECT_TRUE(canMove);
        row.check(files);
    }
}
} // namespace
