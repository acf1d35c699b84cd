/*
 * Shows the pedal's patch list beside the patch pool and turns clicks, drags and device changes
 * into calls on them. A backup copies the device's patch table and hands it to the pool on the
 * message thread; a restore is left to the pool. The pool's change messages decide which of the
 * two buttons is visible, while the device state decides whether they can be pressed. Device
 * notifications reach the page through callAsync, and the shared alive flag keeps a late one from
 * touching a destroyed page.
 */
#include "ui/PatchPageComponent.h"

#include "library/SharedUndo.h"
#include "ui/PXDialogComponent.h"
#include "ui/Pictures.h"

namespace
{
const juce::Colour pageColour(26, 30, 36);
const juce::Colour buttonColour(56, 66, 79);
const juce::Colour buttonTextColour(230, 238, 240);

void styleButton(juce::TextButton& button)
{
    button.setColour(juce::TextButton::buttonColourId, buttonColour);
    button.setColour(juce::TextButton::textColourOffId, buttonTextColour);
}
} // namespace

PatchPageComponent::PatchPageComponent(PX& deviceModel)
    : device(deviceModel), patchList(deviceModel, false), patchPool(deviceModel),
      backupButton(juce::translate("Backup All")), restoreButton(juce::translate("Restore All"))
{
    patchList.setPatchPool(&patchPool);
    addAndMakeVisible(patchList);
    addAndMakeVisible(patchPool);

    // The list takes 50 to 90 % of the width (75 % preferred), the bar 4 px, the pool 256 to 360 px.
    layout.setItemLayout(0, -0.5, -0.9, -0.75);
    layout.setItemLayout(1, 4, 4, 4);
    layout.setItemLayout(2, 256, 360, 256);
    // The bar is item 1 of the layout, and true makes it a vertical bar that is dragged sideways.
    // It keeps a pointer to layout, which is declared before it and so outlives it.
    resizerBar = std::make_unique<juce::StretchableLayoutResizerBar>(&layout, 1, true);
    addAndMakeVisible(*resizerBar);

    styleButton(backupButton);
    backupButton.addListener(this);
    addAndMakeVisible(backupButton);
    backupArrowLeft.setImage(getPicture("arrow_down_right"));
    backupArrowRight.setImage(getPicture("arrow_right_up"));
    addAndMakeVisible(backupArrowLeft);
    addAndMakeVisible(backupArrowRight);

    styleButton(restoreButton);
    // Acts on the press, not the release: pressing the button can take the focus from the pool,
    // and changeListenerCallback then hides the button before a release could count as a click.
    restoreButton.setTriggeredOnMouseDown(true);
    restoreButton.addListener(this);
    addChildComponent(restoreButton);
    restoreArrowLeft.setImage(getPicture("arrow_left_up"));
    restoreArrowRight.setImage(getPicture("arrow_down_left"));
    addChildComponent(restoreArrowLeft);
    addChildComponent(restoreArrowRight);

    backupButton.setEnabled(false);
    restoreButton.setEnabled(false);

    patchPool.addChangeListener(this);
    // Registered before the state is read, so a change in between is still notified, while a pedal
    // that was connected before the page existed enables the buttons at once.
    device.addListener(this);
    if (device.isConnected())
        handleDeviceState();
}

juce::UndoManager* PatchPageComponent::getUndoManager()
{
    return SharedUndo::getUndoManager();
}

PatchPageComponent::~PatchPageComponent()
{
    // Cleared first, because calls queued by deviceStateChanged may still run later; they read the
    // flag through their own shared pointer, which outlives the page.
    alive->store(false);
    device.removeListener(this);
    patchPool.removeChangeListener(this);
    getUndoManager()->clearUndoHistory();
}

void PatchPageComponent::paint(juce::Graphics& g)
{
    g.fillAll(pageColour);
}

void PatchPageComponent::resized()
{
    // The order must match the item indexes set in the constructor. The 40 px left free at the
    // bottom hold the buttons. Dragging the bar calls the parent's resized, so the buttons follow
    // it.
    juce::Component* items[] = {&patchList, resizerBar.get(), &patchPool};
    layout.layOutComponents(items, 3, 0, 0, getWidth(), getHeight() - 40, false, true);

    const int barX = resizerBar->getX();
    const int barBottom = resizerBar->getBottom();
    // The pictures are shown at half size, and this one's size serves for all four. With a picture
    // 40 px wide, w is 20 and the left arrow spans barX - 84 to barX - 64, 7 px before the button.
    const int w = backupArrowLeft.getImage().getWidth() / 2;
    const int h = backupArrowLeft.getImage().getHeight() / 2;

    for (auto* button : {&backupButton, &restoreButton})
        button->setBounds(barX - 57, barBottom + 8, 114, 23);
    backupArrowLeft.setBounds(barX - 64 - w, barBottom + 9, w, h);
    backupArrowRight.setBounds(barX + 64, barBottom + 7, w, h);
    restoreArrowLeft.setBounds(barX - 64 - w, barBottom + 7, w, h);
    restoreArrowRight.setBounds(barX + 64, barBottom + 9, w, h);
}

void PatchPageComponent::buttonClicked(juce::Button* button)
{
    if (button == &restoreButton)
        patchPool.restoreBackup();
    else if (button == &backupButton)
        backupAll();
}

void PatchPageComponent::backupAll()
{
    if (!device.isConnected())
        return;

    auto* notice = new PXDialogComponent(juce::translate("Creating Backup"), false, false);
    juce::Component::SafePointer<juce::DialogWindow> dialog(
        launchDialog(notice, juce::translate("DORQ Pedalyx"), 352, 124));
    // The files are written on this thread: show the notice before the work starts.
    if (dialog != nullptr)
        if (auto* peer = dialog->getPeer())
            peer->performAnyPendingRepaintsNow();

    // Working on a copy keeps the pointers below valid even if the device model changes its own
    // table while the files are written.
    auto patches = device.getPatchesCopy();
    std::vector<DevicePatch*> pointers;
    pointers.reserve(patches.size());
    for (auto& patch : patches)
        pointers.push_back(&patch);
    patchPool.addPatches(pointers, -1, true, {});

    juce::ModalComponentManager::getInstance()->cancelAllModalComponents();
}

void PatchPageComponent::changeListenerCallback(juce::ChangeBroadcaster* source)
{
    if (source != &patchPool)
        return;

    // The argument true also counts focus held by a child, such as the pool's tree. The pool sends
    // a change for both selection and focus moves, so either one can swap the buttons.
    const bool showRestore = patchPool.isBackupSelected() && patchPool.hasKeyboardFocus(true);
    if (restoreButton.isVisible() == showRestore)
        return;
    for (auto* item : std::initializer_list<juce::Component*>{&restoreButton, &restoreArrowLeft, &restoreArrowRight})
        item->setVisible(showRestore);
    for (auto* item : std::initializer_list<juce::Component*>{&backupButton, &backupArrowLeft, &backupArrowRight})
        item->setVisible(!showRestore);
}

void PatchPageComponent::deviceStateChanged()
{
    juce::MessageManager::callAsync(
        [this, alive = alive]
        {
            if (alive->load())
                handleDeviceState();
        });
}

void PatchPageComponent::handleDeviceState()
{
    // The state is read when the queued call runs, so several quick changes all act on the newest
    // one. A state other than these two leaves the buttons as they were.
    const auto state = device.getState();
    if (state == DeviceState::Connected || state == DeviceState::Disconnected)
    {
        const bool connected = state == DeviceState::Connected;
        backupButton.setEnabled(connected);
        restoreButton.setEnabled(connected);
    }
}

juce::StringArray PatchPageComponent::exportSelectedRows()
{
    const auto exportDir = PatchPoolComponent::getExportFolder();
    exportDir.createDirectory();

    // Selection and table are read separately, so each row is checked against the copy: with 10
    // patches, a selected row 12 is skipped.
    const auto selected = patchList.getSelectedRows();
    const auto patches = device.getPatchesCopy();
    std::vector<const DevicePatch*> rows;
    for (int i = 0; i < selected.size(); ++i)
        if (selected[i] >= 0 && selected[i] < (int)patches.size())
            rows.push_back(&patches[(size_t)selected[i]]);

    if (rows.empty())
        return {};
    if (rows.size() == 1)
    {
        const auto file = PatchPoolComponent::writePatchFile(*rows.front(), exportDir, false, {});
        return file == juce::File() ? juce::StringArray() : juce::StringArray(file.getFullPathName());
    }

    const auto folder =
        exportDir.getChildFile("New Patch Group " + juce::Time::getCurrentTime().formatted("%Y%m%d %H-%M-%S"))
            .getNonexistentSibling(false);
    folder.createDirectory();
    // The prefix counts the exported rows, not the table's: rows 4, 7 and 9 get "1 - ", "2 - " and
    // "3 - ", which keeps their order in the folder.
    for (size_t i = 0; i < rows.size(); ++i)
        PatchPoolComponent::writePatchFile(*rows[i], folder, false, juce::String((int)i + 1) + " - ");
    return juce::StringArray(folder.getFullPathName());
}

bool PatchPageComponent::shouldDropFilesWhenDraggedExternally(const juce::DragAndDropTarget::SourceDetails&,
                                                              juce::StringArray& files, bool& canMoveFiles)
{
    files = exportSelectedRows();
    // The files were made for this drag, so the target may move them away without taking anything
    // from the pedal.
    canMoveFiles = true;
    return true;
}
