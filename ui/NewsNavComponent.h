#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>

class NewsBrowserComponent;

// The browser the list drives, made when it is first needed.
using NewsBrowserSource = std::function<NewsBrowserComponent*()>;

// One entry of the news list over one node of the news tree (shared with the tree): headings with
// their entries below, an entry opening its "url" in the browser when clicked. The item follows changes
// of its node.
class NewsNavItem : public juce::TreeViewItem, private juce::ValueTree::Listener
{
public:
    NewsNavItem(juce::ValueTree node, NewsBrowserSource browser);
    ~NewsNavItem() override;

    bool mightContainSubItems() override;
    juce::String getUniqueName() const override;
    void itemOpennessChanged(bool isNowOpen) override;
    int getItemHeight() const override;
    void paintItem(juce::Graphics&, int width, int height) override;
    void itemClicked(const juce::MouseEvent&) override;

    juce::ValueTree getNode() const { return node; }

private:
    void valueTreePropertyChanged(juce::ValueTree&, const juce::Identifier&) override;
    void valueTreeChildAdded(juce::ValueTree& parent, juce::ValueTree&) override;
    void valueTreeChildRemoved(juce::ValueTree& parent, juce::ValueTree&, int) override;
    void valueTreeChildOrderChanged(juce::ValueTree& parent, int, int) override;
    void valueTreeParentChanged(juce::ValueTree&) override {}

    void buildSubItems();
    void childrenChanged(juce::ValueTree& parent);

    juce::ValueTree node;
    NewsBrowserSource browser;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(NewsNavItem)
};

// The list of news entries beside the browser.
class NewsNavComponent : public juce::Component
{
public:
    explicit NewsNavComponent(NewsBrowserSource browser);
    ~NewsNavComponent() override;

    void paint(juce::Graphics&) override;
    void resized() override;

    // Replaces the whole list with one over the tree. Any thread: from another one the list is
    // replaced later on the message thread, while the component still exists.
    void setNewsTree(juce::ValueTree tree);

    // The tree the list shows; invalid before the first one.
    juce::ValueTree getNewsTree() const;

    juce::TreeView& getTreeView() { return treeView; }

private:
    void replaceTree(juce::ValueTree tree);

    juce::TreeView treeView;
    std::unique_ptr<NewsNavItem> rootItem;
    NewsBrowserSource browser;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(NewsNavComponent)
};
