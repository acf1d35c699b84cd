/*
 * Drives the effect page with synthetic mouse and key events over a simulated pedal and compares
 * what the table, the pool and its information panel show with the device model and the files in
 * the pedal's flash. EffectPageTest prepares the pedal's state and the module loader before it
 * builds the window, and its helpers turn names into rows, tree items and clicks. Page tests call
 * connect() before they touch modules, then pump the message loop until a result shows, because
 * loads and removals finish later than the click. Derived fixtures pass a callback that alters the
 * pedal's state before the window exists. A few plain tests check sorting, fractions and row
 * heights without a pedal.
 */
#include "library/VxmLoader.h"
#include "standins/PedalModuleList.h"
#include "tests/ui/ShellTestSupport.h"
#include "ui/EffectPageComponent.h"
#include "ui/EffectPoolInfoComponent.h"
#include "ui/MainContentComponent.h"

#include <gtest/gtest.h>

#include <set>

namespace
{
using shelltest::ShellTest;

// Searched for in snapshots to measure painted bars; gaugeUsed also marks the progress bar of a
// running load.
const juce::Colour gaugeUsed(33, 145, 175);
const juce::Colour gaugeFree(30, 97, 134);

// The target is both the event's component and its originator, so the position counts in the
// target's own coordinates. The press position and time equal the event's own, which makes it a
// click without any drag.
juce::MouseEvent mouseEvent(juce::Component& target, juce::Point<int> position, juce::ModifierKeys mods, int clicks = 1)
{
    const auto source = juce::Desktop::getInstance().getMainMouseSource();
    const auto now = juce::Time::getCurrentTime();
    return juce::MouseEvent(source, position.toFloat(), mods, 1.0f, 0.0f, 0.0f, 0.0f, 0.0f, &target, &target, now,
                            position.toFloat(), now, clicks, false);
}

// The handlers are called directly, without hit testing, so the target must be the very component
// that handles the mouse.
void click(juce::Component& target, juce::Point<int> position, juce::ModifierKeys mods = {})
{
    // A right click keeps its own button, and other modifiers gain the left one: commandModifier
    // becomes command plus left button, while rightButtonModifier stays as it is.
    const auto down = mods.withFlags(mods.isRightButtonDown() ? 0 : juce::ModifierKeys::leftButtonModifier);
    // The move has to come first: JUCE's table header notes the column under the pointer on a move
    // and sorts by that column on release.
    target.mouseMove(mouseEvent(target, position, {}));
    target.mouseDown(mouseEvent(target, position, down));
    // As the framework does, the release carries the button released.
    target.mouseUp(mouseEvent(target, position, down));
}

// A whole single click goes out first, so whatever a single click does to the target happens here
// too.
void doubleClick(juce::Component& target, juce::Point<int> position)
{
    click(target, position);
    target.mouseDoubleClick(mouseEvent(target, position, juce::ModifierKeys::leftButtonModifier, 2));
}

// Parsed afresh from the simulated flash on each call, so it can be polled while a write is under
// way. A pedal without the list file gives an empty vector.
std::vector<pedalmodules::ListEntry> listEntries(SimulatedPedal& pedal)
{
    const auto file = pedal.getFlashFile(pedalmodules::listFileName);
    return file ? pedalmodules::readListFile(*file) : std::vector<pedalmodules::ListEntry>();
}

// Empty means that the list has no entry of that name. A removed module still has one, with
// present false, so tests of a removal must look at both.
std::optional<pedalmodules::ListEntry> listEntry(SimulatedPedal& pedal, const std::string& fileName)
{
    for (const auto& entry : listEntries(pedal))
        if (entry.fileName == fileName)
            return entry;
    return std::nullopt;
}

// An unknown name fails the test but does not end it, and the caller goes on with a default spec.
pedalsetup::ModuleSpec catalogueSpec(const std::string& baseName)
{
    for (const auto& module : demosite::catalogueModules())
        if (module.baseName == baseName)
            return module;
    ADD_FAILURE() << baseName;
    return {};
}

// Two levels up from the executable: /b/tests/app gives /b/test-artefacts. The folder need not
// exist yet; the caller creates it.
juce::File artefactFolder()
{
    return juce::File::getSpecialLocation(juce::File::currentExecutableFile)
        .getParentDirectory()
        .getParentDirectory()
        .getChildFile("test-artefacts");
}

// The shell over the demo pedal, whose module list also holds the catalogue's "CHORUS" as removed, with
// the demo catalogue of every category served on 127.0.0.1.
class EffectPageTest : public ShellTest
{
protected:
    // The order matters: cache folder, loader settings and the pedal's state are in place before
    // the window is built, so it starts on the finished setup.
    explicit EffectPageTest(const std::function<void(PedalState&)>& setUp = {})
    {
        // Expected texts are English. Setting the language for each test also undoes the change
        // that a test before it may have made.
        AppSettings::setLanguage("en");
        // The catalogue's modules come from the demo service into a module cache that lasts as long as the
        // process, as the pooled records that point into it do.
        static testkit::ScopedTempFolder moduleCache;
        // The loader is shared by the whole process, so its folder and settings are kept here for
        // the destructor to put back.
        previousCacheFolder = VxmLoader::getModuleCacheFolder();
        VxmLoader::setModuleCacheFolder(moduleCache.get().getFullPathName().toStdString() + "/");
        previousLoaderSettings = VxmLoader::getShared().getSettings();
        server->connectModuleLoader(VxmLoader::getShared());
        // A module that an earlier test loaded to its pedal is not on this one.
        for (const auto& module : demosite::catalogueModules())
        {
            // A list made on the spot is enough to reach a record that an earlier test left in the
            // process; null means that no record of that id exists yet.
            VxmEffectList lookup;
            if (auto* record = lookup.findById(module.effectId, 0); record != nullptr)
                record->deviceStatus = VxmEffect::New;
        }

        // The callback runs after the rig's modules are installed, so it can replace the list file
        // or measure the flash with them in it.
        pedal.editState(
            [&](PedalState& state)
            {
                demosite::installRigModules(state);
                if (setUp)
                    setUp(state);
            });
        // What the process-wide device model is given at its making.
        device.setServerModuleLookup(
            [server = server.get()](uint32_t modelId) -> std::optional<std::vector<VxmEffect*>>
            {
                // An unknown model gives no list at all, which differs from a known model whose
                // list is empty.
                const auto model = server->findModelInfo(modelId);
                if (model == nullptr)
                    return std::nullopt;
                return model->effects.effects;
            });
        content = std::make_unique<MainContentComponent>(*server, device);
        // On the screen, as in its window, so that hit tests find its children.
        content->setTopLeftPosition(0, 0);
        content->addToDesktop(0);
        content->setVisible(true);
    }

    ~EffectPageTest() override
    {
        // Dialogs and window go before the server they work with. Loads are cancelled and joined
        // before the loader gets its old settings and folder back, so that none of this test's
        // loads runs on with those.
        closeDialogs();
        content = nullptr;
        server->stop();
        VxmLoader::getShared().cancelAndJoinLoads();
        VxmLoader::getShared().setSettings(previousLoaderSettings);
        VxmLoader::setModuleCacheFolder(previousCacheFolder);
    }

    // Waits for three things that arrive one after another: the connection, the table's rows and
    // the pool's categories. A failed ASSERT leaves only this helper, not the test that called it.
    void connect()
    {
        ASSERT_TRUE(testkit::pumpMessagesUntil([&] { return device.getState() == DeviceState::Connected; }, 15000));
        // Five rows are the rig's modules including the removed one, so a fixture that changes the
        // number of visible rows cannot use connect() as it stands.
        ASSERT_TRUE(testkit::pumpMessagesUntil([&] { return list().getNumRows() == 5; }, 5000))
            << list().getNumRows() << " " << device.getEffectsCopy().effects.size();
        ASSERT_TRUE(testkit::pumpMessagesUntil([&] { return pool().getPoolTree().getNumChildren() > 0; }, 5000));
        settle();
    }

    // The cast to a reference throws if the first page is of another type, so a changed page order
    // shows at once instead of as a null pointer.
    EffectPageComponent& page() { return dynamic_cast<EffectPageComponent&>(content->getPage(0)); }
    EffectListComponent& list() { return page().getEffectList(); }
    EffectPoolComponent& pool() { return page().getEffectPool(); }

    // The index holds for the present sort order only. Tests ask again after a sort, load or
    // removal, and must check for -1 before they turn the result into a size_t.
    int rowOf(const std::string& name)
    {
        const auto& rows = list().getRows();
        for (size_t i = 0; i < rows.size(); ++i)
            if (rows[i].name == name)
                return static_cast<int>(i);
        return -1;
    }

    std::vector<std::string> rowNames()
    {
        std::vector<std::string> names;
        for (const auto& row : list().getRows())
            names.push_back(row.name);
        return names;
    }

    // A click on a cell of the table, as its row component receives it.
    void clickCell(int row, int columnId, juce::ModifierKeys mods = {})
    {
        // JUCE gives a component only for a row that is on the screen, so a row scrolled out of
        // view ends here, as does the -1 of rowOf().
        auto* rowComponent = list().getComponentForRowNumber(row);
        ASSERT_NE(rowComponent, nullptr) << row;
        click(*rowComponent, cellCentre(columnId), mods);
    }

    void doubleClickCell(int row, int columnId)
    {
        auto* rowComponent = list().getComponentForRowNumber(row);
        ASSERT_NE(rowComponent, nullptr) << row;
        doubleClick(*rowComponent, cellCentre(columnId));
    }

    // The x comes from the header, counting visible columns only, and the y is a fixed height
    // inside the row. The point therefore belongs to a row component, not to the table.
    juce::Point<int> cellCentre(int columnId)
    {
        auto& header = list().getHeader();
        const auto area = header.getColumnPosition(header.getIndexOfColumnId(columnId, true));
        return {area.getCentreX(), 28};
    }

    // The table re-sorts on the message thread alone: nothing waits for the pedal, which may be busy.
    void clickHeader(int columnId)
    {
        auto& header = list().getHeader();
        const auto area = header.getColumnPosition(header.getIndexOfColumnId(columnId, true));
        click(header, area.getCentre());
        pumpPosted();
    }

    // The tree item showing the node with this name; categories are opened by a double click.
    EffectPoolItem* poolItem(const juce::String& name)
    {
        // Walks the rows the tree shows at present, so a module inside a closed category is not
        // found: call openCategory() first. Null means not shown, not that the pool lacks it.
        auto& tree = pool().getTreeView();
        for (int i = 0; i < tree.getNumRowsInTree(); ++i)
            if (auto* item = dynamic_cast<EffectPoolItem*>(tree.getItemOnRow(i)))
                if (item->getUniqueName() == name)
                    return item;
        return nullptr;
    }

    void clickPoolItem(const juce::String& name, juce::ModifierKeys mods = {})
    {
        auto* item = poolItem(name);
        ASSERT_NE(item, nullptr) << name;
        // The tree's content component receives the click, and getItemPosition(false) gives the
        // item's place in that content, so the point is right even when the view is scrolled.
        auto* contentComponent = pool().getTreeView().getViewport()->getViewedComponent();
        click(*contentComponent, item->getItemPosition(false).getCentre(), mods);
        settle();
    }

    // For a category that is still closed, since the test fails unless it is open afterwards. The
    // item is used again after settle(), so opening a category must not rebuild the tree's items.
    void openCategory(const juce::String& name)
    {
        auto* item = poolItem(name);
        ASSERT_NE(item, nullptr) << name;
        auto* contentComponent = pool().getTreeView().getViewport()->getViewedComponent();
        doubleClick(*contentComponent, item->getItemPosition(false).getCentre());
        settle();
        ASSERT_TRUE(item->isOpen()) << name;
    }

    // Returns as soon as the button is clicked. The load goes on in the background, and the caller
    // waits for the result it needs.
    void clickLoadButton()
    {
        auto& button = pool().getInfoPanel().getLoadButton();
        ASSERT_TRUE(button.isVisible());
        ASSERT_TRUE(button.isEnabled());
        click(button, button.getLocalBounds().getCentre());
    }

    // Keys pressed in the open popup menu, the last one choosing.
    void chooseInMenu(int downPresses)
    {
        // Exactly one modal component is expected, so a dialog left open makes this wait time out
        // before a key can reach the wrong window.
        ASSERT_TRUE(testkit::pumpMessagesUntil([&] { return numModal() == 1; }, 2000));
        auto* menu = juce::ModalComponentManager::getInstance()->getModalComponent(0);
        ASSERT_NE(menu, nullptr);
        // A fresh menu has nothing highlighted, so the first press lands on the first item and two
        // presses choose the second.
        for (int i = 0; i < downPresses; ++i)
            menu->keyPressed(juce::KeyPress(juce::KeyPress::downKey));
        menu->keyPressed(juce::KeyPress(juce::KeyPress::returnKey));
        settle();
    }

    juce::Component* topModal()
    {
        auto* manager = juce::ModalComponentManager::getInstance();
        const int n = manager->getNumModalComponents();
        return n == 0 ? nullptr : manager->getModalComponent(n - 1);
    }

    std::unique_ptr<MainContentComponent> content;
    // These two hold the shared loader's state as the constructor found it; the destructor writes
    // it back.
    std::string previousCacheFolder;
    VxmLoader::Settings previousLoaderSettings;
};

// Covers the starting state that the other tests build on: table rows, pool tree, the marks on
// pool nodes and the information panel.
TEST_F(EffectPageTest, ConnectedPageListsThePedalsModulesAndTheCataloguesPoolInEveryState)
{
    connect();

    // The table: the pedal's modules, the removed one marked as not on the pedal, sorted by category.
    struct RowCase
    {
        std::string name, category;
        uint32_t deviceState;
    };
    // The order follows the category numbers, not the names: 1, 2, 5, 6 and 7 by the numbering
    // checked further down. Comp therefore stands before OverDrive although DRIVE precedes
    // DYNAMICS in the alphabet.
    const std::vector<RowCase> rows = {{"Comp", "DYNAMICS", 0},
                                       {"OverDrive", "DRIVE", 0},
                                       {"Chorus", "MODULATION", 1},
                                       {"Delay", "DELAY", 0},
                                       {"HallReverb", "REVERB", 0}};
    ASSERT_EQ(list().getRows().size(), rows.size());
    for (size_t i = 0; i < rows.size(); ++i)
    {
        SCOPED_TRACE(rows[i].name);
        EXPECT_EQ(list().getRows()[i].name, rows[i].name);
        EXPECT_EQ(list().getRows()[i].categoryText, rows[i].category);
        EXPECT_EQ(list().getRows()[i].deviceState, rows[i].deviceState);
    }

    // The pool: one category per category of the catalogue, in the order of their numbers.
    const auto tree = pool().getPoolTree();
    // The root's name is the number written in decimal, so the text compared is "110".
    EXPECT_EQ(tree.getProperty("name").toString(), juce::String(0x6E));
    const juce::StringArray categories = {"DYNAMICS", "DRIVE",  "AMP",   "FILTER", "MODULATION",
                                          "DELAY",    "REVERB", "PITCH", "SFX"};
    ASSERT_EQ(tree.getNumChildren(), categories.size());
    for (int i = 0; i < categories.size(); ++i)
    {
        EXPECT_EQ(tree.getChild(i).getProperty("name").toString(), categories[i]);
        // Numbers start at 1, so DYNAMICS is 1 and SFX is 9. The same number is the top byte of a
        // module's id: Fuzz in DRIVE has 0x02000022.
        EXPECT_EQ((int)tree.getChild(i).getProperty("id"), i + 1);
    }

    struct FlagCase
    {
        juce::String category, module;
        bool deleted, isNew, incompatible;
    };
    // A mark counts by the presence of its property, not by its value. Chorus is deleted rather
    // than new because the pedal's list still names it, and Slicer is incompatible without being
    // new.
    const std::vector<FlagCase> flags = {
        {"DYNAMICS", "Comp", false, false, false},    {"DYNAMICS", "Limiter", false, true, false},
        {"MODULATION", "Chorus", true, false, false}, {"MODULATION", "Phaser", false, true, false},
        {"SFX", "Slicer", false, false, true},
    };
    for (const auto& c : flags)
    {
        SCOPED_TRACE(c.module);
        // A missing category gives an invalid tree, and searching that gives another, so the
        // single check on the node catches both a lost category and a lost module.
        const auto node = tree.getChildWithProperty("name", c.category).getChildWithProperty("name", c.module);
        ASSERT_TRUE(node.isValid());
        EXPECT_EQ(node.hasProperty("deleted"), c.deleted);
        EXPECT_EQ(node.hasProperty("new"), c.isNew);
        EXPECT_EQ(node.hasProperty("incompatible"), c.incompatible);
    }
    // Modules in name order inside their category.
    const auto modulation = tree.getChildWithProperty("name", "MODULATION");
    ASSERT_EQ(modulation.getNumChildren(), 2);
    EXPECT_EQ(modulation.getChild(0).getProperty("name").toString(), "Chorus");

    // The information panel follows the selection: nothing for a category, the module with a load button
    // that only a module missing from the pedal enables.
    clickPoolItem("DYNAMICS");
    EXPECT_EQ(pool().getInfoPanel().getHeading(), "Effect Info");
    EXPECT_FALSE(pool().getInfoPanel().getLoadButton().isVisible());
    openCategory("DYNAMICS");
    openCategory("SFX");
    struct InfoCase
    {
        juce::String module, heading;
        bool loadEnabled;
    };
    // The enabled case comes first, so the later ones show that a new selection switches the
    // button off again. Comp is on the pedal already and Slicer is incompatible.
    const std::vector<InfoCase> info = {
        {"Limiter", "Limiter [DYNAMICS]", true}, {"Comp", "Comp [DYNAMICS]", false}, {"Slicer", "Slicer [SFX]", false}};
    for (const auto& c : info)
    {
        SCOPED_TRACE(c.module);
        clickPoolItem(c.module);
        auto& panel = pool().getInfoPanel();
        EXPECT_EQ(panel.getHeading(), c.heading);
        EXPECT_TRUE(panel.getDescriptionLabel().isVisible());
        EXPECT_EQ(panel.getVersionLabel().getText(), "1.00");
        EXPECT_EQ(panel.getLoadButton().isEnabled(), c.loadEnabled);
    }
    // Slicer was clicked last in the loop, so this is its description.
    EXPECT_EQ(pool().getInfoPanel().getDescriptionLabel().getText(), "Chops the sound in time with the tempo.");
}

// Follows one load through all its ends: the file in flash, the pedal's list, the table, the
// pool's mark and the panel's button.
TEST_F(EffectPageTest, ModuleChosenInThePoolIsWrittenToThePedal)
{
    connect();
    // The file must be absent beforehand, or its presence at the end would prove nothing.
    ASSERT_FALSE(pedal.getFlashFile("FUZZ.VX2"));

    openCategory("DRIVE");
    clickPoolItem("Fuzz");
    clickLoadButton();

    // The new row is the sign to go on. File and list entry are checked without a further wait, so
    // both must be on the pedal before the table shows the module.
    ASSERT_TRUE(testkit::pumpMessagesUntil([&] { return rowOf("Fuzz") >= 0; }, 10000));
    const auto file = pedal.getFlashFile("FUZZ.VX2");
    ASSERT_TRUE(file);
    // The file is compared byte for byte with the one made from the catalogue's spec, so a lost or
    // doubled block of the transfer would show.
    const auto expected = pedalsetup::moduleFile(catalogueSpec("FUZZ"));
    EXPECT_EQ(juce::MemoryBlock(file->data(), file->size()), expected);
    const auto entry = listEntry(pedal, "FUZZ.VX2");
    ASSERT_TRUE(entry);
    EXPECT_TRUE(entry->present);
    EXPECT_EQ(entry->effectId, 0x02000022u);
    EXPECT_EQ(entry->version, "1.00");

    EXPECT_EQ(list().getRows()[static_cast<size_t>(rowOf("Fuzz"))].deviceState, 0u);
    // The pool may drop its mark later than the table gains its row, hence a wait of its own.
    ASSERT_TRUE(testkit::pumpMessagesUntil(
        [&]
        {
            const auto fuzz =
                pool().getPoolTree().getChildWithProperty("name", "DRIVE").getChildWithProperty("name", "Fuzz");
            return !fuzz.hasProperty("new");
        },
        3000));
    // The panel shows the module now on the pedal: nothing more to load.
    EXPECT_FALSE(pool().getInfoPanel().getLoadButton().isEnabled());
}

// A plain left click on the name of a removed module starts the load; no question and no menu come
// between.
TEST_F(EffectPageTest, RemovedModuleClickedInTheTableGoesBackToThePedal)
{
    connect();
    clickCell(rowOf("Chorus"), EffectListComponent::effectColumn);
    // The row is looked up on each poll because the table may be refilled meanwhile. The check for
    // -1 has to stand before the cast to size_t.
    ASSERT_TRUE(testkit::pumpMessagesUntil(
        [&] { return rowOf("Chorus") >= 0 && list().getRows()[(size_t)rowOf("Chorus")].deviceState == 0; }, 10000));
    ASSERT_TRUE(pedal.getFlashFile("CHORUS.VX2"));
    const auto entry = listEntry(pedal, "CHORUS.VX2");
    ASSERT_TRUE(entry);
    EXPECT_TRUE(entry->present);
}

// Goes through a whole cycle: menu, question, removal, then the way back through the same menu
// place. The wait ends on the table's state, after which the flash and the list are read directly.
TEST_F(EffectPageTest, RemovalThroughTheRowMenuAsksAndDeletesTheModuleFromThePedal)
{
    connect();
    const int row = rowOf("OverDrive");
    ASSERT_GE(row, 0);
    clickCell(row, EffectListComponent::effectColumn, juce::ModifierKeys::rightButtonModifier);
    // "Favorite", "Delete from Device", "Properties...".
    chooseInMenu(2);

    ASSERT_TRUE(
        testkit::pumpMessagesUntil([&] { return dynamic_cast<juce::AlertWindow*>(topModal()) != nullptr; }, 2000));
    auto* alert = dynamic_cast<juce::AlertWindow*>(topModal());
    EXPECT_EQ(alert->getName(), "DORQ Pedalyx");
    EXPECT_EQ(list().getLastQuestion(), "Are you sure you want to delete OverDrive?\nOverDrive Usage: 8 Patches");
    // Nothing goes to the pedal before the answer.
    EXPECT_TRUE(listEntry(pedal, "OVERDRV.VX2")->present);
    // AlertWindow does not make its keyPressed public, so the call goes through Component, where
    // it is. Return accepts the question.
    static_cast<juce::Component*>(alert)->keyPressed(juce::KeyPress(juce::KeyPress::returnKey));

    // Removal keeps the row and changes its state, just as the pedal's list keeps the entry with
    // present false. The file itself is gone.
    ASSERT_TRUE(testkit::pumpMessagesUntil(
        [&] { return list().getRows()[(size_t)rowOf("OverDrive")].deviceState == VxmEffect::Removed; }, 10000));
    EXPECT_FALSE(pedal.getFlashFile("OVERDRV.VX2"));
    const auto entry = listEntry(pedal, "OVERDRV.VX2");
    ASSERT_TRUE(entry);
    EXPECT_FALSE(entry->present);
    // The menu of a module no longer on the pedal offers to load it.
    clickCell(rowOf("OverDrive"), EffectListComponent::categoryColumn, juce::ModifierKeys::rightButtonModifier);
    chooseInMenu(2);
    ASSERT_TRUE(testkit::pumpMessagesUntil([&] { return pedal.getFlashFile("OVERDRV.VX2").has_value(); }, 10000));
}

// The language changes only after connect(), so the page is already up when the question is put
// together in the other form.
TEST_F(EffectPageTest, CancelledRemovalLeavesThePedalAsItWas)
{
    connect();
    AppSettings::setLanguage("ja");
    clickCell(rowOf("Delay"), EffectListComponent::effectColumn, juce::ModifierKeys::rightButtonModifier);
    chooseInMenu(2);
    ASSERT_TRUE(
        testkit::pumpMessagesUntil([&] { return dynamic_cast<juce::AlertWindow*>(topModal()) != nullptr; }, 2000));
    auto* alert = dynamic_cast<juce::AlertWindow*>(topModal());
    // Not English: the name first and no question mark.
    EXPECT_EQ(list().getLastQuestion(), "Delay Are you sure you want to delete\nDelay Usage: 8 Patches");
    // The whole list file is kept, so the comparison after the answer covers every entry and not
    // only Delay's.
    const auto before = pedal.getFlashFile(pedalmodules::listFileName);
    static_cast<juce::Component*>(alert)->keyPressed(juce::KeyPress(juce::KeyPress::escapeKey));
    settle();
    EXPECT_EQ(numModal(), 0);
    EXPECT_EQ(pedal.getFlashFile(pedalmodules::listFileName), before);
    EXPECT_TRUE(pedal.getFlashFile("DELAY.VX2"));
}

// Comp starts unmarked, so the first click sets the mark and the second clears it. Each round
// follows the mark to three places: the row, the pedal's list and the device model.
TEST_F(EffectPageTest, FavouriteClickTogglesTheMarkOnThePedal)
{
    connect();
    for (bool expected : {true, false})
    {
        SCOPED_TRACE(expected);
        const int row = rowOf("Comp");
        clickCell(row, EffectListComponent::favColumn);
        // The mark flips at once, the pedal's list follows.
        EXPECT_EQ(list().getRows()[(size_t)row].favourite, expected);
        ASSERT_TRUE(
            testkit::pumpMessagesUntil([&] { return listEntry(pedal, "COMP.VX2")->favourite == expected; }, 10000));
        // The model's record, read under its lock as the page reads it: the list's writer sets it.
        const auto modelFavourite = [&]
        {
            // Starting from the opposite value means that a module missing from the model keeps
            // the wait going instead of passing it.
            bool favourite = !expected;
            readPedalModule(device, 0x01000011,
                            [&](VxmEffect* module)
                            {
                                if (module != nullptr)
                                    favourite = module->favourite;
                            });
            return favourite;
        };
        // The model has to agree before the next round, or the second click would start while the
        // first change is still on its way.
        ASSERT_TRUE(testkit::pumpMessagesUntil([&] { return modelFavourite() == expected; }, 5000));
        settle();
        EXPECT_EQ(list().getRows()[(size_t)rowOf("Comp")].favourite, expected);
    }
    // Nothing else of the list changed.
    EXPECT_EQ(listEntries(pedal).size(), 5u);
}

// Writes a list file with known favourites over the rig's own; the module files in flash stay as
// they were.
class EffectPageSortTest : public EffectPageTest
{
protected:
    // Delay is the only favourite.
    EffectPageSortTest()
        : EffectPageTest(
              [](PedalState& state)
              {
                  auto modules = demosite::rigPedalModules();
                  for (auto& module : modules)
                      module.favourite = module.baseName == "DELAY";
                  state.flash.files[pedalmodules::listFileName] = pedalsetup::moduleListFile(modules);
              })
    {
    }
};

// Each case turns to another column, so its first click sorts forwards and its second backwards.
// The category column, in whose order the table opens, comes after the others.
TEST_F(EffectPageSortTest, HeaderClicksSortTheTableForwardsThenBackwards)
{
    connect();
    using Names = std::vector<std::string>;
    struct Case
    {
        int column;
        Names forwards, backwards;
    };
    // Uses: Comp 7, OverDrive 8, Chorus 0, Delay 8, HallReverb 7. Loads: 5, 9.5, 14, 18, 25.
    const std::vector<Case> cases = {
        {EffectListComponent::effectColumn,
         {"Chorus", "Comp", "Delay", "HallReverb", "OverDrive"},
         {"OverDrive", "HallReverb", "Delay", "Comp", "Chorus"}},
        {EffectListComponent::powerColumn,
         {"Comp", "OverDrive", "Chorus", "Delay", "HallReverb"},
         {"HallReverb", "Delay", "Chorus", "OverDrive", "Comp"}},
        {EffectListComponent::useColumn,
         {"Chorus", "Comp", "HallReverb", "OverDrive", "Delay"},
         {"OverDrive", "Delay", "Comp", "HallReverb", "Chorus"}},
        {EffectListComponent::favColumn,
         {"Delay", "Comp", "OverDrive", "Chorus", "HallReverb"},
         {"Comp", "OverDrive", "Chorus", "HallReverb", "Delay"}},
        {EffectListComponent::categoryColumn,
         {"Comp", "OverDrive", "Chorus", "Delay", "HallReverb"},
         {"HallReverb", "Delay", "Chorus", "OverDrive", "Comp"}},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.column);
        clickHeader(c.column);
        EXPECT_EQ(rowNames(), c.forwards);
        clickHeader(c.column);
        EXPECT_EQ(rowNames(), c.backwards);
    }
    // The comment column does not sort.
    const auto before = rowNames();
    clickHeader(EffectListComponent::commentColumn);
    EXPECT_EQ(rowNames(), before);
}

// Calls sortRows() on bare rows, so the order of equal values is checked without a window or a
// pedal.
TEST(EffectListSorting, TieBreaksHoldInBothDirections)
{
    auto row = [](uint32_t effectId, int use, bool favourite)
    {
        EffectRow r;
        r.effectId = effectId;
        // The top byte of the id is the category: 0x02000003 shifted right by 24 bits is 2.
        r.category = static_cast<int32_t>(effectId >> 24);
        r.usageCount = use;
        r.favourite = favourite;
        r.name = std::to_string(effectId);
        return r;
    };
    // The input is out of order on purpose, so a sort that only kept the given order of equal rows
    // would fail.
    const std::vector<EffectRow> rows = {row(0x02000003, 1, false), row(0x01000009, 1, true), row(0x02000001, 2, true),
                                         row(0x01000002, 1, false), row(0x02000002, 1, true)};
    struct Case
    {
        int column;
        bool forwards;
        std::vector<uint32_t> ids;
    };
    // Ids rise among equal rows whichever way the column runs. Category backwards puts the 2s
    // before the 1s, yet 0x02000001 still precedes 0x02000002. A plain reversal of the forward
    // result would break this.
    const std::vector<Case> cases = {
        {1, true, {0x01000002, 0x01000009, 0x02000001, 0x02000002, 0x02000003}},
        {1, false, {0x02000001, 0x02000002, 0x02000003, 0x01000002, 0x01000009}},
        {5, true, {0x01000002, 0x01000009, 0x02000002, 0x02000003, 0x02000001}},
        {5, false, {0x02000001, 0x01000002, 0x01000009, 0x02000002, 0x02000003}},
        {6, true, {0x01000009, 0x02000001, 0x02000002, 0x01000002, 0x02000003}},
        {6, false, {0x01000002, 0x02000003, 0x01000009, 0x02000001, 0x02000002}},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.column << (c.forwards ? " forwards" : " backwards"));
        // sortRows() works in place, so each case needs a fresh copy of the unsorted rows.
        auto sorted = rows;
        EffectListComponent::sortRows(sorted, c.column, c.forwards);
        std::vector<uint32_t> ids;
        for (const auto& r : sorted)
            ids.push_back(r.effectId);
        EXPECT_EQ(ids, c.ids);
    }
}

TEST(EffectPageFigures, GaugeAndPowerFractionsAreGuardedAndClamped)
{
    struct GaugeCase
    {
        uint32_t freeBytes, totalBytes;
        double used;
        int percent;
    };
    // The share is one minus free over total: 1024 of 4096 free gives 0.75. A total of 0 gives 0
    // instead of a division by zero, and more free than total gives 0 instead of a negative share.
    // Halves round to the even number: 12.5 becomes 12, 37.5 becomes 38 and 62.5 becomes 62.
    const std::vector<GaugeCase> gauge = {
        {1024, 4096, 0.75, 75}, {0, 0, 0.0, 0},         {5000, 4096, 0.0, 0},   {0, 4096, 1.0, 100},
        {875, 1000, 0.125, 12}, {625, 1000, 0.375, 38}, {375, 1000, 0.625, 62},
    };
    for (const auto& c : gauge)
    {
        SCOPED_TRACE(testing::Message() << c.freeBytes << " of " << c.totalBytes);
        const double used = EffectPageComponent::usedFraction(c.freeBytes, c.totalBytes);
        EXPECT_NEAR(used, c.used, 1e-9);
        EXPECT_EQ(EffectPageComponent::usedPercent(used), c.percent);
    }

    struct PowerCase
    {
        float load;
        uint16_t capacity;
        float ratio;
    };
    // The ratio stays between 0 and 1: 12.5 of 50 is 0.25, 80 of 50 would be 1.6 and becomes 1,
    // and a negative load becomes 0. No capacity gives 0, and so does NaN, which passes through
    // ordinary comparisons because each of them is false.
    const std::vector<PowerCase> power = {
        {12.5f, 50, 0.25f}, {12.5f, 0, 0.0f}, {80.0f, 50, 1.0f}, {-3.0f, 50, 0.0f}, {NAN, 50, 0.0f}};
    for (const auto& c : power)
    {
        SCOPED_TRACE(testing::Message() << c.load << " of " << c.capacity);
        EXPECT_FLOAT_EQ(EffectListComponent::powerRatio(c.load, c.capacity), c.ratio);
    }
}

class EffectPageGaugeTest : public EffectPageTest
{
protected:
    // A padding file fills the flash to three quarters.
    EffectPageGaugeTest()
        : EffectPageTest(
              [](PedalState& state)
              {
                  // With 4 MiB in all, the padding takes 3 MiB less what the rig already uses. The
                  // used part is then exactly 3 MiB whatever size the rig has, as long as the rig
                  // itself stays below that.
                  state.flash.totalBytes = 4u * 1024u * 1024u;
                  const auto used = state.flash.usedBytes();
                  state.flash.files["PADDING.BIN"] = pedalwire::MidiBytes(3u * 1024u * 1024u - used, 0);
              })
    {
    }
};

TEST_F(EffectPageGaugeTest, GaugeShowsTheUsedShareOfThePedalsFlash)
{
    // Not connected: nothing used.
    auto shot = uitest::snapshot(page());
    EXPECT_EQ(page().getUsedMemoryLabel().getText(), "Used Memory 0%");

    connect();
    // Checked first so that a wrong figure from the pedal is told apart from a wrong drawing of
    // the gauge.
    ASSERT_EQ(device.getFsFreeBytes(), 1024u * 1024u);
    shot = uitest::snapshot(page());
    EXPECT_EQ(page().getUsedMemoryLabel().getText(), "Used Memory 75%");

    const auto& label = page().getUsedMemoryLabel();
    // The bar lies 4 pixels below the label and is 120 wide. Three quarters of that are 90 pixels
    // in the used colour, which leaves 30 on the right in the free one.
    const juce::Rectangle<int> bar(label.getX(), label.getBottom() + 4, 120, 7);
    EXPECT_EQ(uitest::findPixels(shot, bar, [](juce::Colour c) { return uitest::near(c, gaugeUsed, 2); }),
              bar.withWidth(90));
    EXPECT_EQ(uitest::findPixels(shot, bar, [](juce::Colour c) { return uitest::near(c, gaugeFree, 2); }),
              bar.withTrimmedLeft(90));
}

// The limit is taken from what the flash holds after the rig's installation, so 200 bytes remain
// free even if the rig's modules change in size.
class EffectPageFullTest : public EffectPageTest
{
protected:
    // Room for less than a module file.
    EffectPageFullTest()
        : EffectPageTest([](PedalState& state) { state.flash.totalBytes = state.flash.usedBytes() + 200; })
    {
    }
};

TEST_F(EffectPageFullTest, LoadRefusedAsFullIsReportedAndLeavesThePedalsListAsItWas)
{
    connect();
    const auto listBefore = pedal.getFlashFile(pedalmodules::listFileName);
    const auto rowsBefore = rowNames();

    openCategory("AMP");
    clickPoolItem("AmpSim");
    clickLoadButton();

    // The dialog's title is checked as well, so another window on the screen does not end the
    // wait.
    ASSERT_TRUE(testkit::pumpMessagesUntil(
        [&]
        {
            auto* dialog = dynamic_cast<juce::DialogWindow*>(topModal());
            return dialog != nullptr && dialog->getName() == "Error";
        },
        10000));
    // The error can show before the write has ended. The pedal's list is compared only once no
    // write is active.
    ASSERT_TRUE(testkit::pumpMessagesUntil([&] { return !device.getVxmWriteProgress().active; }, 10000));
    settle();
    EXPECT_EQ(pedal.getFlashFile(pedalmodules::listFileName), listBefore);
    EXPECT_FALSE(listEntry(pedal, "AMPSIM.VX2"));
    EXPECT_EQ(rowNames(), rowsBefore);
    // The module stays marked as new and its button stays enabled, so a refused load can be
    // started again.
    const auto amp = pool().getPoolTree().getChildWithProperty("name", "AMP").getChildWithProperty("name", "AmpSim");
    EXPECT_TRUE(amp.hasProperty("new"));
    EXPECT_TRUE(pool().getInfoPanel().getLoadButton().isEnabled());
}

// Loads three modules over a slow link and watches from inside the wait, where the test can see
// the page between two messages.
TEST_F(EffectPageTest, LoadOfSeveralModulesShowsProgressPerModuleAndOverallWhileThePageResponds)
{
    connect();
    // A slow cable: every reply takes its time.
    pedal.setLinkModel({50.0, 0.0});

    openCategory("PITCH");
    openCategory("FILTER");
    openCategory("REVERB");
    // The command key adds to the selection; a plain click would replace it and leave one module
    // to drop.
    clickPoolItem("Octave");
    clickPoolItem("AutoWah", juce::ModifierKeys::commandModifier);
    clickPoolItem("Spring", juce::ModifierKeys::commandModifier);
    ASSERT_EQ(pool().getSelectedTrees().size(), 3);

    // Dropped on the table as a drag from the pool ends.
    list().itemDropped({EffectPoolItem::dragDescription, &pool().getTreeView(), {}});

    // Filled in over many polls, because no single moment shows all of it. The slow link makes the
    // load last long enough for each state to be seen.
    std::set<size_t> modulesSeen;
    bool partSeen = false, barPainted = false, sortedDuringLoad = false;
    // The load must have begun before the next wait, which takes an inactive progress as the end
    // and would otherwise stop at once.
    ASSERT_TRUE(testkit::pumpMessagesUntil([&] { return page().getShownProgress().active; }, 5000));
    ASSERT_TRUE(testkit::pumpMessagesUntil(
        [&]
        {
            const auto& shown = page().getShownProgress();
            if (!shown.active)
                return true;
            // EXPECT and not ASSERT, since the lambda returns a value and ASSERT can only leave a
            // void function.
            EXPECT_EQ(shown.moduleCount, 3u);
            modulesSeen.insert(shown.moduleIndex);
            // Strictly between nothing and everything: only a count in the middle of a file shows
            // that progress moves within a module.
            partSeen = partSeen || (shown.bytesSent > 0 && shown.bytesSent < shown.bytesTotal);
            // Snapshots are taken only until the bar has been found once, which keeps the polling
            // quick.
            if (!barPainted)
            {
                const auto shot = uitest::snapshot(page());
                barPainted = !uitest::findPixels(shot, page().getProgressArea(),
                                                 [](juce::Colour c) { return uitest::near(c, gaugeUsed, 2); })
                                  .isEmpty();
            }
            // The second of three modules, so the load is well under way. The progress is asked
            // for again after the click because clickHeader() pumps messages; it must still be
            // active, or the sort would have waited for the load.
            if (!sortedDuringLoad && shown.moduleIndex == 1)
            {
                // The table answers while the modules go out.
                clickHeader(EffectListComponent::powerColumn);
                sortedDuringLoad = rowNames().front() == "Comp" && page().getShownProgress().active;
            }
            return false;
        },
        30000));
    EXPECT_EQ(modulesSeen, (std::set<size_t>{0, 1, 2}));
    EXPECT_TRUE(partSeen);
    EXPECT_TRUE(barPainted);
    EXPECT_TRUE(sortedDuringLoad);

    for (const char* file : {"OCTAVE.VX2", "AUTOWAH.VX2", "SPRING.VX2"})
    {
        SCOPED_TRACE(file);
        EXPECT_TRUE(pedal.getFlashFile(file));
        ASSERT_TRUE(listEntry(pedal, file));
        EXPECT_TRUE(listEntry(pedal, file)->present);
    }
    // Three new modules beside the rig's five.
    ASSERT_TRUE(testkit::pumpMessagesUntil([&] { return list().getNumRows() == 8; }, 5000));
}

// Hiding belongs to the pool alone: the pedal gets no message and its list stays the same, even
// for a module that the list names.
TEST_F(EffectPageTest, DeleteKeyHidesSelectedPoolModulesUntilTheNextConnect)
{
    connect();
    openCategory("MODULATION");
    clickPoolItem("Chorus");
    clickPoolItem("Phaser", juce::ModifierKeys::commandModifier);
    const auto listBefore = pedal.getFlashFile(pedalmodules::listFileName);
    // Counted after the selecting clicks, so a message sent by the key press would raise it.
    const auto received = pedal.getNumReceived();

    EXPECT_TRUE(pool().keyPressed(juce::KeyPress(juce::KeyPress::deleteKey)));
    settle();
    EXPECT_EQ(pool().getPoolTree().getChildWithProperty("name", "MODULATION").getNumChildren(), 0);
    EXPECT_EQ(poolItem("Phaser"), nullptr);
    EXPECT_EQ(pedal.getNumReceived(), received);
    EXPECT_EQ(pedal.getFlashFile(pedalmodules::listFileName), listBefore);

    // The catalogue shows them again once the pedal is plugged in anew.
    backend->unplug();
    // The pool must be seen empty before the pedal is plugged in again, so that the next wait
    // looks at a newly built tree.
    ASSERT_TRUE(testkit::pumpMessagesUntil([&] { return !pool().getPoolTree().isValid(); }, 10000));
    backend->plug();
    ASSERT_TRUE(testkit::pumpMessagesUntil(
        [&] { return pool().getPoolTree().getChildWithProperty("name", "MODULATION").getNumChildren() == 2; }, 15000));
}

// The dialog is found through its content component, and its texts and sizes are read while it is
// still open.
TEST_F(EffectPageTest, DoubleClickOpensTheModulesPropertiesWhichOkCloses)
{
    connect();
    doubleClickCell(rowOf("Delay"), EffectListComponent::effectColumn);
    ASSERT_TRUE(
        testkit::pumpMessagesUntil([&] { return dynamic_cast<juce::DialogWindow*>(topModal()) != nullptr; }, 2000));
    auto* dialog = dynamic_cast<juce::DialogWindow*>(topModal());
    EXPECT_EQ(dialog->getName(), "Effect Properties");
    auto* properties = dynamic_cast<EffectPropertiesComponent*>(dialog->getContentComponent());
    ASSERT_NE(properties, nullptr);
    EXPECT_EQ(properties->getWidth(), 535);
    EXPECT_EQ(properties->getHeight(), 337);
    EXPECT_EQ(properties->getNameLabel().getText(), "Delay");
    EXPECT_EQ(properties->getParamList().getModel()->getNumRows(), 6);
    // "Sets parameter 1": one line.
    EXPECT_EQ(properties->getParamList().getRowHeight(), 21);
    EXPECT_TRUE(properties->getIconComponent().isVisible());
    EXPECT_EQ(properties->getIconComponent().getRight(), 124);

    // The click closes the dialog, so neither the button nor the properties may be used after it.
    auto& ok = properties->getOkButton();
    click(ok, ok.getLocalBounds().getCentre());
    ASSERT_TRUE(testkit::pumpMessagesUntil([&] { return numModal() == 0; }, 2000));
}

TEST(EffectProperties, RowsAreHighEnoughForTheLongestExplanation)
{
    struct Case
    {
        size_t longest;
        int height;
    };
    // A row takes 21 pixels for each started line of 75 characters: 75 give 21, 76 give 42 and 151
    // give 63. Without any text the height is 1, not 0.
    for (const auto& c : std::vector<Case>{{151, 63}, {0, 1}, {75, 21}, {76, 42}})
    {
        SCOPED_TRACE(c.longest);
        // The longest text sits in the second parameter, so a height taken from the first one
        // alone would fail.
        std::vector<VxmEffectParameter> parameters(2);
        parameters[1].explanation = std::string(c.longest, 'x');
        EXPECT_EQ(EffectPropertiesComponent::rowHeightFor(parameters), c.height);
    }
}

// The settle() after the state change lets the page act on it before both views are checked.
TEST_F(EffectPageTest, DisconnectEmptiesBothViewsAndShowsThePlaceholder)
{
    connect();
    backend->unplug();
    ASSERT_TRUE(testkit::pumpMessagesUntil([&] { return device.getState() == DeviceState::Disconnected; }, 10000));
    settle();
    EXPECT_EQ(list().getNumRows(), 0);
    EXPECT_FALSE(pool().getPoolTree().isValid());
    EXPECT_EQ(pool().getInfoPanel().getHeading(), "Effect Info");
}

class EffectPageScreenshotTest : public EffectPageTest
{
protected:
    // The demo pedal's small flash, so that the gauge shows its use.
    EffectPageScreenshotTest() : EffectPageTest([](PedalState& state) { state.flash.totalBytes = 16u * 1024u; }) {}
};

// The picture is for looking at. The test itself requires only that it can be written and that the
// panel shows the chosen module.
TEST_F(EffectPageScreenshotTest, ScreenshotOfTheEffectPageWithAConnectedPedal)
{
    connect();
    openCategory("DRIVE");
    openCategory("MODULATION");
    clickPoolItem("Fuzz");
    closeDialogs();
    settle();

    const auto shot = uitest::snapshot(*content);
    auto folder = artefactFolder();
    ASSERT_TRUE(folder.createDirectory());
    auto file = folder.getChildFile("effect-page.png");
    // JUCE opens a file stream at the end of an existing file, so without this a second run would
    // append to the old picture.
    file.deleteFile();
    juce::FileOutputStream out(file);
    ASSERT_TRUE(out.openedOk());
    ASSERT_TRUE(juce::PNGImageFormat().writeImageToStream(shot, out));

    EXPECT_EQ(pool().getInfoPanel().getHeading(), "Fuzz [DRIVE]");
}
} // namespace

namespace
{
// The extra module goes into three places: the list file, the pedal's module information and the
// flash itself. The rig's modules are listed again because the list file is replaced as a whole.
class EffectPageHiddenCategoryTest : public EffectPageTest
{
protected:
    // A module of category 30 on the pedal beside the usual ones.
    EffectPageHiddenCategoryTest()
        : EffectPageTest(
              [](PedalState& state)
              {
                  auto modules = demosite::rigPedalModules();
                  pedalsetup::ModuleSpec system;
                  // The top byte 0x1E is category 30.
                  system.effectId = 0x1E000001;
                  system.baseName = "SYSFX";
                  system.displayName = "SystemFx";
                  modules.push_back(system);
                  state.flash.files[pedalmodules::listFileName] = pedalsetup::moduleListFile(modules);
                  state.moduleInfo[system.fileName()] = pedalsetup::moduleInfo(system);
                  const auto file = pedalsetup::moduleFile(system);
                  const auto* bytes = static_cast<const uint8_t*>(file.getData());
                  state.flash.files[system.fileName()] = pedalwire::MidiBytes(bytes, bytes + file.getSize());
              })
    {
    }
};

TEST_F(EffectPageHiddenCategoryTest, ModulesOfCategories30And31StayOutOfTheTable)
{
    connect();
    // The device model knows the module, so its absence from the table comes from the page's
    // filter and not from a failed read. Six modules are listed, five are shown.
    ASSERT_TRUE(device.getEffectsCopy().findLocal(0x1E000001));
    EXPECT_EQ(rowOf("SystemFx"), -1);
    EXPECT_EQ(list().getNumRows(), 5);
}

// Checks that the pool built at connect outlives the catalogue it came from, and that a new pool
// is built only at the next connect.
TEST_F(EffectPageTest, CatalogueReplacedUnderThePageLeavesItsViewsWorkingOnTheNewOne)
{
    connect();
    openCategory("AMP");
    clickPoolItem("AmpSim");
    ASSERT_EQ(pool().getInfoPanel().getHeading(), "AmpSim [AMP]");

    // A new catalogue without modules arrives on another thread while the page shows the old one.
    auto withoutModules = contents;
    withoutModules.modules.clear();
    // Joined on the spot: the exchange happens on another thread but is complete before the page
    // handles its next message.
    std::thread([&] { useCatalogue(withoutModules); }).join();
    const auto received = pedal.getNumReceived();

    // The panel finds nothing to show in the new one, and loading sends no module.
    clickPoolItem("AmpSim");
    // The old tree is still shown, so its node can be clicked and keeps its heading.
    EXPECT_EQ(pool().getInfoPanel().getHeading(), "AmpSim [AMP]");
    // Clicked directly instead of through clickLoadButton(), which would require the button to be
    // enabled.
    click(pool().getInfoPanel().getLoadButton(), pool().getInfoPanel().getLoadButton().getLocalBounds().getCentre());
    // A message at the pedal shows that the click had its effect. Only then does the missing file
    // mean that no module was sent.
    ASSERT_TRUE(testkit::pumpMessagesUntil([&] { return pedal.getNumReceived() > received; }, 5000));
    settle();
    EXPECT_FALSE(pedal.getFlashFile("AMPSIM.VX2"));
    EXPECT_FALSE(listEntry(pedal, "AMPSIM.VX2"));

    // The next connect builds the pool from the new catalogue: empty.
    backend->unplug();
    ASSERT_TRUE(testkit::pumpMessagesUntil([&] { return device.getState() == DeviceState::Disconnected; }, 10000));
    backend->plug();
    // connect() cannot be used here: it waits for a pool with categories, which this catalogue
    // does not give.
    ASSERT_TRUE(testkit::pumpMessagesUntil([&] { return device.getState() == DeviceState::Connected; }, 15000));
    settle();
    EXPECT_EQ(pool().getPoolTree().getNumChildren(), 0);
}
} // namespace

namespace
{
class EffectPagePowerTest : public EffectPageTest
{
protected:
    // A capacity of 50 makes each load's share easy to work out: HallReverb's 25 is exactly half.
    EffectPagePowerTest() : EffectPageTest([](PedalState& state) { state.product.dspCapacity = 50; }) {}
};

TEST_F(EffectPagePowerTest, PowerBarAndTextShowTheShareOfTheProcessor)
{
    connect();
    ASSERT_EQ(device.getDspCapacity(), 50);
    struct Case
    {
        std::string name;
        int barWidth; // (96 - 12) x load / 50, truncated
    };
    // HallReverb 25 of 50, Delay 18, Comp 5.
    for (const auto& c : std::vector<Case>{{"HallReverb", 42}, {"Delay", 30}, {"Comp", 8}})
    {
        SCOPED_TRACE(c.name);
        auto* row = list().getComponentForRowNumber(rowOf(c.name));
        ASSERT_NE(row, nullptr);
        const auto shot = uitest::snapshot(*row);
        auto& header = list().getHeader();
        const auto cell =
            header.getColumnPosition(header.getIndexOfColumnId(EffectListComponent::powerColumn, true)).getX();
        // A point left of the bar gives the cell's own background, so the bar is found as whatever
        // differs from it and the test needs no colour of its own.
        const auto fill = shot.getPixelAt(cell + 2, 8);
        // The strip is 48 pixels wide, and the longest bar expected here ends at 4 + 42 = 46. A
        // case with a longer bar needs a wider strip.
        const auto bar =
            uitest::findPixels(shot, {cell, 16, 48, 20}, [fill](juce::Colour p) { return !uitest::near(p, fill, 3); });
        EXPECT_EQ(bar, juce::Rectangle<int>(cell + 4, 16, c.barWidth, 20));
    }
}
} // namespace

namespace
{
// Runs xdotool on the test's display; false when it cannot.
bool xdotool(const juce::StringArray& arguments)
{
    juce::StringArray command{"xdotool"};
    command.addArray(arguments);
    testkit::ChildProcess process;
    // A program that cannot start, one that runs past five seconds and one that reports an error
    // all give false.
    return process.start(command, 0) && process.waitForProcessToFinish(5000) && process.getExitCode() == 0;
}

// Run by the test below on an X server of its own: the real pointer it moves then disturbs no other
// test's window, nor another test's window its drop.
// A catalogue pass and a version reload put new values into records that the page already reads as
// loaded: the table, the pool's info panel and the properties dialog read them on the message thread
// meanwhile (the thread sanitizer build shows a read that bypasses the record's lock).
TEST_F(EffectPageTest, PageReadsModulesSafelyWhileCataloguePassesReloadThem)
{
    connect();
    openCategory("DRIVE");
    auto updated = contents;
    updated.modules = demosite::catalogueModules(true);

    // Atomic because the writer thread sets it while the test's thread reads it.
    std::atomic<bool> done{false};
    std::thread writer(
        [&]
        {
            // The passes alternate, so each one brings values that differ from those before:
            // updated, contents, updated, contents.
            for (int i = 0; i < 4; ++i)
                useCatalogue(i % 2 == 0 ? updated : contents);
            done = true;
        });
    int reads = 0;
    // At least one round runs even when the writer finishes first.
    while (!done || reads == 0)
    {
        list().updateEffectList();
        clickPoolItem("OverDrive");
        // EXPECT and not ASSERT: leaving the test here would destroy a thread that has not been
        // joined, which ends the whole process.
        EXPECT_EQ(pool().getInfoPanel().getHeading(), "OverDrive [DRIVE]");
        // Built without its dialog, since the read under test happens while it is made; the next
        // round makes another.
        EffectPropertiesComponent properties(0x02000021, device);
        EXPECT_EQ(properties.getNameLabel().getText(), "OverDrive");
        ++reads;
    }
    // The writer uses this test's catalogues by reference, so it must have ended before they go
    // and before the final values are read.
    writer.join();
    const auto version = findCatalogueModule(*server, device, 0x02000021);
    ASSERT_TRUE(version);
    // The last pass served the first catalogue again, yet the module stays at the later version.
    EXPECT_EQ(version->versionText, "1.10");
    EXPECT_GE(rowOf("OverDrive"), 0);
}

// Disabled in ordinary runs and started by name from EffectPageDrag. A new name for this test must
// be put into the filter there as well.
TEST_F(EffectPageTest, DISABLED_ModuleDraggedFromThePoolOntoTheTableOnItsOwnDisplay)
{
    ASSERT_TRUE(xdotool({"getmouselocation"})) << "xdotool (scripts/setup.sh installs it) is not at hand";
    connect();
    openCategory("PITCH");
    clickPoolItem("Octave");

    auto* item = poolItem("Octave");
    ASSERT_NE(item, nullptr);
    auto* contentComponent = pool().getTreeView().getViewport()->getViewedComponent();
    // xdotool moves the pointer in screen coordinates, so both ends are converted from their
    // components.
    const auto from = contentComponent->localPointToGlobal(item->getItemPosition(false).getCentre());
    const auto to = list().localPointToGlobal(list().getLocalBounds().getCentre());

    // The real pointer, through the window's own event handling.
    ASSERT_TRUE(xdotool({"mousemove", juce::String(from.x), juce::String(from.y)}));
    pumpPosted();
    ASSERT_TRUE(xdotool({"mousedown", "1"}));
    pumpPosted();
    // One jump could pass for a plain press and release. In eight steps the fourth lies halfway
    // and the eighth exactly on the target, and each is pumped so that the window sees the drag
    // move.
    const int steps = 8;
    for (int i = 1; i <= steps; ++i)
    {
        const auto at = from + (to - from) * i / steps;
        ASSERT_TRUE(xdotool({"mousemove", juce::String(at.x), juce::String(at.y)}));
        testkit::pumpMessagesFor(30);
    }
    // The button is let go only once the table knows of the drag; an earlier release would drop
    // the module nowhere.
    ASSERT_TRUE(testkit::pumpMessagesUntil([&] { return list().isDragOver(); }, 3000));
    ASSERT_TRUE(xdotool({"mouseup", "1"}));

    ASSERT_TRUE(testkit::pumpMessagesUntil([&] { return rowOf("Octave") >= 0; }, 10000));
    EXPECT_FALSE(list().isDragOver());
    EXPECT_TRUE(pedal.getFlashFile("OCTAVE.VX2"));
    ASSERT_TRUE(listEntry(pedal, "OCTAVE.VX2"));
    EXPECT_TRUE(listEntry(pedal, "OCTAVE.VX2")->present);
}
// Starts this same executable again with only the drag test selected and DISPLAY set to the
// private server, then judges it by its exit code and output.
TEST(EffectPageDrag, ModuleDraggedFromThePoolOntoTheTableGoesToThePedal)
{
    testkit::PrivateXServer display("1600x1000x24");
    // An empty name means that there is no server to run on.
    ASSERT_TRUE(display.getName().isNotEmpty());
    testkit::ChildProcess test;
    ASSERT_TRUE(test.start(
        juce::StringArray{"env", "DISPLAY=" + display.getName(),
                          juce::File::getSpecialLocation(juce::File::currentExecutableFile).getFullPathName(),
                          "--gtest_filter=EffectPageTest.DISABLED_ModuleDraggedFromThePoolOntoTheTableOnItsOwnDisplay",
                          "--gtest_also_run_disabled_tests"}));
    // Reading goes on until the child closes its output, so a long log cannot fill the pipe and
    // stall it before the wait.
    const auto output = test.readAllProcessOutput();
    ASSERT_TRUE(test.waitForProcessToFinish(60000));
    EXPECT_EQ(test.getExitCode(), 0u) << output;
    // The exit code alone is not enough: a filter that matches no test also ends with 0. This line
    // shows that one test really ran.
    EXPECT_TRUE(output.contains("[  PASSED  ] 1 test.")) << output;
}
} // namespace
