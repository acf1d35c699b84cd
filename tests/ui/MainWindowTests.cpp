/*
 * Runs the main window with real content in it and checks its size limits, its menus and what ends
 * when it closes. Menus are built afresh for each question, so an item's state is that of the
 * moment of asking. The test that touches the shared undo manager empties its history first and
 * last.
 */
#include "library/SharedUndo.h"
#include "tests/ui/ShellTestSupport.h"
#include "ui/MainContentComponent.h"
#include "ui/MainWindow.h"

#include <gtest/gtest.h>

namespace
{
class MainWindowTest : public shelltest::ShellTest
{
protected:
    // The content is handed over as a raw pointer and not deleted here, so it goes with the
    // window.
    MainWindowTest() : window(std::make_unique<MainWindow>("DORQ Pedalyx", new MainContentComponent(*server, device)))
    {
    }

    ~MainWindowTest() override
    {
        closeDialogs();
        window = nullptr;
    }

    juce::StringArray itemTexts(int menuIndex)
    {
        juce::StringArray texts;
        const auto menu = window->getMenuForIndex(menuIndex, {});
        juce::PopupMenu::MenuItemIterator items(menu);
        while (items.next())
            if (!items.getItem().isSeparator)
                texts.add(items.getItem().text);
        return texts;
    }

    // A false answer covers a missing item as well as a disabled one.
    bool isItemEnabled(int menuIndex, juce::CommandID id)
    {
        const auto menu = window->getMenuForIndex(menuIndex, {});
        juce::PopupMenu::MenuItemIterator items(menu);
        while (items.next())
            if (items.getItem().itemID == id)
                return items.getItem().isEnabled;
        return false;
    }

    std::unique_ptr<MainWindow> window;
};

TEST_F(MainWindowTest, OpensAroundItsContentAndCannotShrinkBelowTheMinimum)
{
    ASSERT_NE(window->getMainContent(), nullptr);
    EXPECT_EQ(window->getMainContent()->getWidth(), 1280);
    EXPECT_EQ(window->getMainContent()->getHeight(), 700);
    EXPECT_EQ(window->getName(), "DORQ Pedalyx");
    EXPECT_TRUE(window->isVisible());
    EXPECT_TRUE(window->isResizable());
    EXPECT_EQ(&juce::LookAndFeel::getDefaultLookAndFeel(), &MainWindow::getSharedLookAndFeel());

    // An odd width or position cannot be centred exactly, hence the tolerance of one pixel.
    const auto display = juce::Desktop::getInstance().getDisplays().getPrimaryDisplay()->userArea;
    EXPECT_NEAR(window->getBounds().getCentreX(), display.getCentreX(), 1);

    // The constrained call applies the window's size limits; a plain setBounds would pass them by.
    window->setBoundsConstrained({0, 0, 800, 400});
    EXPECT_GE(window->getWidth(), MainWindow::minimumWidth);
    EXPECT_GE(window->getHeight(), MainWindow::minimumHeight);
}

TEST_F(MainWindowTest, MenusHoldTheCommandsWithAboutAndPreferencesWhereThereIsNoApplicationMenu)
{
    EXPECT_EQ(window->getMenuBarNames(), juce::StringArray({"Edit", "Help"}));
#if JUCE_MAC
    // macOS keeps About and Preferences in the application menu, so they are absent from these
    // menus there.
    EXPECT_EQ(itemTexts(0), juce::StringArray({"Undo"}));
    EXPECT_EQ(itemTexts(1), juce::StringArray({"DORQ Pedalyx Manual", "Update History"}));
#else
    EXPECT_EQ(itemTexts(0), juce::StringArray({"Undo", "Preferences..."}));
    EXPECT_EQ(itemTexts(1), juce::StringArray({"DORQ Pedalyx Manual", "Update History", "About"}));
#endif
    // There are two menus, so index 2 is past the end and gives an empty one.
    EXPECT_TRUE(itemTexts(2).isEmpty());
}

struct NoOpAction : juce::UndoableAction
{
    bool perform() override { return true; }
    bool undo() override { return true; }
    int getSizeInUnits() override { return 10; }
};

TEST_F(MainWindowTest, UndoInTheEditMenuFollowsThePage)
{
    auto* undoManager = SharedUndo::getUndoManager();
    undoManager->clearUndoHistory();
    undoManager->beginNewTransaction();
    undoManager->perform(new NoOpAction());

    auto& navBar = window->getMainContent()->getNavBar();
    // There is something to undo already, so the effect page alone keeps the item off.
    EXPECT_FALSE(isItemEnabled(0, AppCommandIds::undo));

    navBar.getTabButton(NavBarComponent::patchTabIndex).triggerClick();
    ASSERT_TRUE(testkit::pumpMessagesUntil([&] { return window->getMainContent()->getPage(1).isVisible(); }, 2000));
    EXPECT_TRUE(isItemEnabled(0, AppCommandIds::undo));

    navBar.getTabButton(NavBarComponent::newsTabIndex).triggerClick();
    ASSERT_TRUE(testkit::pumpMessagesUntil([&] { return window->getMainContent()->getPage(3).isVisible(); }, 2000));
    EXPECT_FALSE(isItemEnabled(0, AppCommandIds::undo));
    undoManager->clearUndoHistory();
}

TEST_F(MainWindowTest, ClosingTheWindowTakesTheCommandManagerAndTheLookAndFeelWithIt)
{
    ASSERT_TRUE(MainWindow::hasApplicationCommandManager());
    window = nullptr;
    EXPECT_FALSE(MainWindow::hasApplicationCommandManager());
    // The shared look and feel can still be asked for, but it is no longer the default for
    // components.
    EXPECT_NE(&juce::LookAndFeel::getDefaultLookAndFeel(), &MainWindow::getSharedLookAndFeel());
    EXPECT_TRUE(device.isStopping());
}
} // namespace
