/*
 * Shows a value tree of news entries as a list in which a click opens the entry's address in the
 * news browser. Each item listens to its own node and makes child items when it is opened, so
 * later changes to the tree appear without setting it again. The browser is reached through a
 * function passed down to every item and called at the moment of the click.
 */
#include "ui/NewsNavComponent.h"

#include "ui/NewsBrowserComponent.h"
#include "ui/PedalyxLookAndFeel.h"

NewsNavItem::NewsNavItem(juce::ValueTree treeNode, NewsBrowserSource newsBrowser)
    : node(std::move(treeNode)), browser(std::move(newsBrowser))
{
    node.addListener(this);
}

NewsNavItem::~NewsNavItem()
{
    node.removeListener(this);
}

bool NewsNavItem::mightContainSubItems()
{
    return node.getNumChildren() > 0;
}

juce::String NewsNavItem::getUniqueName() const
{
    return node.getProperty("name").toString();
}

void NewsNavItem::itemOpennessChanged(bool isNowOpen)
{
    // Child items exist only while the item is open. The count test matters when childrenChanged
    // has just built them and then opens the item: they are not built a second time.
    if (!isNowOpen)
        clearSubItems();
    else if (getNumSubItems() == 0)
        buildSubItems();
}

void NewsNavItem::buildSubItems()
{
    // Clearing first prevents doubled rows on a rebuild. The parent item owns the new ones.
    clearSubItems();
    for (int i = 0; i < node.getNumChildren(); ++i)
        addSubItem(new NewsNavItem(node.getChild(i), browser));
}

int NewsNavItem::getItemHeight() const
{
    // A node with children is a heading, 40 high with 18 point text; a leaf is 20 high with 14
    // point text. The first child added turns a leaf into a heading.
    return node.getNumChildren() > 0 ? 40 : 20;
}

void NewsNavItem::paintItem(juce::Graphics& g, int width, int height)
{
    const bool heading = node.getNumChildren() > 0;
    g.setColour(heading ? juce::Colour(169, 169, 169) : juce::Colour(77, 108, 207));
    g.setFont(getAppFont(juce::Font::bold, heading ? 18.0f : 14.0f));
    g.drawText(node.getProperty("name").toString(), 4, 0, width - 4, height, juce::Justification::centredLeft, true);
}

void NewsNavItem::itemClicked(const juce::MouseEvent&)
{
    // Entries without an address ignore the click, and so does an entry whose source yields no
    // view at that moment.
    if (!node.hasProperty("url") || !browser)
        return;
    if (auto* view = browser())
        view->open(node.getProperty("url").toString());
}

void NewsNavItem::valueTreePropertyChanged(juce::ValueTree&, const juce::Identifier&)
{
    repaintItem();
}

void NewsNavItem::childrenChanged(juce::ValueTree& parent)
{
    // A value tree listener also hears of changes further down. Those are left to the item of the
    // node concerned, otherwise every ancestor would rebuild its rows too.
    if (parent != node)
        return;
    buildSubItems();
    treeHasChanged();
    setOpen(true);
}

void NewsNavItem::valueTreeChildAdded(juce::ValueTree& parent, juce::ValueTree&)
{
    childrenChanged(parent);
}

void NewsNavItem::valueTreeChildRemoved(juce::ValueTree& parent, juce::ValueTree&, int)
{
    childrenChanged(parent);
}

void NewsNavItem::valueTreeChildOrderChanged(juce::ValueTree& parent, int, int)
{
    childrenChanged(parent);
}

//==============================================================================
NewsNavComponent::NewsNavComponent(NewsBrowserSource newsBrowser) : browser(std::move(newsBrowser))
{
    addAndMakeVisible(treeView);
    treeView.setMultiSelectEnabled(false);
    // The root is a mere container, so its children appear as the top rows. With no open or close
    // buttons, default openness is what brings the entries into view.
    treeView.setRootItemVisible(false);
    treeView.setOpenCloseButtonsVisible(false);
    treeView.setIndentSize(0);
    treeView.setDefaultOpenness(true);
}

NewsNavComponent::~NewsNavComponent()
{
    // The tree view doesn't own its root item, so it must let go before the item is deleted.
    treeView.setRootItem(nullptr);
    rootItem = nullptr;
}

void NewsNavComponent::paint(juce::Graphics& g)
{
    g.fillAll(juce::Colours::white);
    g.setColour(juce::Colour(153, 153, 153));
    g.setFont(getAppFont(juce::Font::bold, 16.0f));
    g.drawText(juce::translate("Updates"), 0, 8, getWidth() - 16, 24, juce::Justification::centred, true);
}

void NewsNavComponent::resized()
{
    // The tree starts right below the title, which ends at 32. At a width of 200 it is 160 wide
    // and leaves 8 on the right.
    treeView.setBounds(32, 32, getWidth() - 40, getHeight() - 32);
}

void NewsNavComponent::setNewsTree(juce::ValueTree tree)
{
    // On the message thread the new tree is in place on return; from another thread it follows
    // later, and is dropped if the component has gone by then.
    if (juce::MessageManager::getInstance()->isThisTheMessageThread())
    {
        replaceTree(std::move(tree));
        return;
    }
    juce::MessageManager::callAsync(
        [self = juce::Component::SafePointer<NewsNavComponent>(this), tree]
        {
            if (self != nullptr)
                self->replaceTree(tree);
        });
}

void NewsNavComponent::replaceTree(juce::ValueTree tree)
{
    // Detached first, because the assignment below deletes the old root item.
    treeView.setRootItem(nullptr);
    rootItem = std::make_unique<NewsNavItem>(std::move(tree), browser);
    treeView.setRootItem(rootItem.get());
}

juce::ValueTree NewsNavComponent::getNewsTree() const
{
    // Before any tree has been set the result is an invalid tree, not an empty list of news.
    return rootItem != nullptr ? rootItem->getNode() : juce::ValueTree();
}
