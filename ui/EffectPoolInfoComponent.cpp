/*
 * Looks modules up by id, either among those the catalogue offers for the connected model or among
 * those on the pedal, and presents them. The info panel uses the catalogue: the pool hands it an
 * id, it copies the module's texts into its controls, and its button asks the pool to load the
 * selection. The properties dialog uses the pedal's own list and reads the parameters again
 * whenever it counts or paints rows. Both lookups run inside a device.readModules callback.
 */
#include "ui/EffectPoolInfoComponent.h"

#include "ui/EffectPoolComponent.h"
#include "ui/PedalyxLookAndFeel.h"
#include "ui/Pictures.h"

#include <algorithm>
#include <cmath>

namespace
{
const juce::Colour panelBody(41, 47, 57);
const juce::Colour panelHeader(54, 66, 79);
const juce::Colour infoText(166, 166, 166);
const juce::Colour propertiesBody(28, 32, 38);
const juce::Colour propertiesLine(54, 66, 80);
const juce::Colour parameterText(212, 236, 243);

// The texts are copied, so a view can outlive the callback that made it, while record still points
// at the module itself. deviceStatus is a snapshot and has to be fetched again after a change.
EffectModuleView viewOf(const VxmEffect& module)
{
    auto fields = module.getFields();
    EffectModuleView view;
    view.record = const_cast<VxmEffect*>(&module);
    view.effectId = fields.effectId;
    view.name = module.getDisplayName(true);
    view.category = std::move(fields.category);
    view.versionText = std::move(fields.versionText);
    view.explanation = std::move(fields.explanation);
    view.deviceStatus = module.deviceStatus;
    return view;
}

juce::String utf8(const std::string& text)
{
    return juce::String::fromUTF8(text.c_str(), static_cast<int>(text.size()));
}

void setUpLabel(juce::Label& label, const juce::Font& font, juce::Justification justification, juce::Colour colour)
{
    label.setFont(font);
    label.setJustificationType(justification);
    label.setEditable(false);
    label.setColour(juce::Label::textColourId, colour);
    label.setColour(juce::Label::backgroundColourId, juce::Colours::transparentBlack);
    label.setColour(juce::TextEditor::backgroundColourId, juce::Colours::transparentBlack);
}
} // namespace

void drawPanelHeading(juce::Graphics& g, const juce::String& text, int width)
{
    // The look and feel draws a column without looking at its header.
    juce::TableHeaderComponent unusedHeader;
    // Drawn as a plain column: not hovered, not pressed, not sorted. The default look and feel is
    // used, so the pool and its info panel get the same heading.
    juce::LookAndFeel::getDefaultLookAndFeel().drawTableHeaderColumn(g, unusedHeader, text, 1, width, 35, false, false,
                                                                     0);
}

// Calls reader inside device.readModules with the first pedal module that has the id, or with null
// when there is none, so a reader must test its argument.
void readPedalModule(PX& device, uint32_t effectId, const std::function<void(VxmEffect*)>& reader)
{
    device.readModules(
        [&](const VxmEffectList& effects)
        {
            const auto found =
                std::find_if(effects.effects.begin(), effects.effects.end(),
                             [effectId](const VxmEffect* m) { return m != nullptr && m->getEffectId() == effectId; });
            reader(found == effects.effects.end() ? nullptr : *found);
        });
}

// Gives no value when the server doesn't know the model, but an empty vector when it does and
// lists no modules.
std::optional<std::vector<EffectModuleView>> catalogueModules(ServerConnection& server, PX& device)
{
    const auto model = server.findModelInfo(device.getModelId());
    if (model == nullptr)
        return std::nullopt;
    std::vector<EffectModuleView> views;
    device.readModules(
        [&](const VxmEffectList&)
        {
            for (const auto* module : model->effects.effects)
                if (module != nullptr)
                    views.push_back(viewOf(*module));
        });
    return views;
}

// An unknown model and an unknown id both give no value. If an id occurs twice, the first in
// catalogue order is returned.
std::optional<EffectModuleView> findCatalogueModule(ServerConnection& server, PX& device, uint32_t effectId)
{
    const auto modules = catalogueModules(server, device);
    if (!modules)
        return std::nullopt;
    const auto found = std::find_if(modules->begin(), modules->end(),
                                    [effectId](const EffectModuleView& module) { return module.effectId == effectId; });
    if (found == modules->end())
        return std::nullopt;
    return *found;
}

//==============================================================================
EffectPoolInfoComponent::EffectPoolInfoComponent(EffectPoolComponent* ownerPool, ServerConnection& serverConnection,
                                                 PX& deviceModel)
    : owner(ownerPool), server(serverConnection), device(deviceModel), heading(juce::translate("Effect Info")),
      loadButton("Load to Device")
{
    descriptionLabel.setText(juce::translate("Description"), juce::dontSendNotification);
    setUpLabel(descriptionLabel, getAppFont(juce::Font::plain, 15.0f), juce::Justification::topLeft, infoText);
    descriptionLabel.setMinimumHorizontalScale(0.8f);
    // Added hidden, like the version label and the button; setEffect shows all three together once
    // it has found a module.
    addChildComponent(descriptionLabel);

    versionLabel.setText(juce::translate("Version"), juce::dontSendNotification);
    setUpLabel(versionLabel, getAppFont(juce::Font::plain, 15.0f), juce::Justification::centredLeft, infoText);
    addChildComponent(versionLabel);

    loadButton.setImages(getPicture("load_button_normal"), getPicture("load_button_over"),
                         getPicture("load_button_down"), getPicture("load_button_disabled"));
    loadButton.setButtonText(juce::translate("Load to Device"));
    loadButton.showText = true;
    loadButton.setFont(getAppFont(juce::Font::bold, 15.0f));
    for (auto id : {TQImageButton::textColourId, TQImageButton::textColourOverId, TQImageButton::textColourDownId,
                    TQImageButton::textColourDisabledId})
        loadButton.setColour(id, juce::Colour(42, 50, 63));
    loadButton.setClickingTogglesState(false);
    // Set once here, as resized doesn't place the button. It fills 144 to 167, below the version
    // line that ends at 135 and inside the 188 pixels the pool gives the panel.
    loadButton.setBounds(16, 144, 127, 23);
    addChildComponent(loadButton);
    loadButton.addListener(this);
}

void EffectPoolInfoComponent::paint(juce::Graphics& g)
{
    g.fillAll(panelBody);
    g.setColour(panelHeader);
    g.fillRect(0, 0, getWidth(), 30);
    drawPanelHeading(g, heading, getWidth());
}

void EffectPoolInfoComponent::resized()
{
    descriptionLabel.setBounds(14, 40, getWidth() - 22, 80);
    versionLabel.setBounds(16, 120, getWidth() - 24, 15);
}

// Shows the effect with this id, or the empty panel for -1. Other negative values are ids with the
// top bit set: -2147483647 is looked up as 0x80000001.
void EffectPoolInfoComponent::setEffect(int id)
{
    effectId = id;
    if (id == -1)
    {
        heading = juce::translate("Effect Info");
        loadButton.setVisible(false);
        descriptionLabel.setVisible(false);
        versionLabel.setVisible(false);
        repaint();
        return;
    }

    const auto module = findCatalogueModule(server, device, static_cast<uint32_t>(id));
    if (!module)
    {
        repaint();
        return;
    }

    heading = utf8(module->name) + " [" + utf8(module->category) + "]";
    versionLabel.setText(utf8(module->versionText), juce::dontSendNotification);
    descriptionLabel.setText(utf8(module->explanation), juce::dontSendNotification);
    for (auto* child : std::initializer_list<juce::Component*>{&loadButton, &descriptionLabel, &versionLabel})
        child->setVisible(true);
    // Modules already on the pedal or incompatible with it can't be loaded; new and removed ones
    // can.
    loadButton.setEnabled(module->deviceStatus != VxmEffect::OnDevice &&
                          module->deviceStatus != VxmEffect::Incompatible);
    repaint();
}

// Looks the shown effect up again so that the button follows a changed status, or empties the
// panel once the effect is no longer selected. The pool calls this after a row closes and after
// the effect list changes.
void EffectPoolInfoComponent::refresh()
{
    if (effectId == -1)
        return;
    if (owner != nullptr && owner->isEffectSelected(static_cast<uint32_t>(effectId)))
        setEffect(effectId);
    else
        setEffect(-1);
}

void EffectPoolInfoComponent::buttonClicked(juce::Button* button)
{
    // Loads every selected module, not just the one shown.
    if (button == &loadButton && effectId != -1 && owner != nullptr)
        owner->loadSelectedToDevice();
}

//==============================================================================
EffectPropertiesComponent::EffectPropertiesComponent(uint32_t id, PX& deviceModel)
    : effectId(id), device(deviceModel), okButton(juce::translate("OK"))
{
    setUpLabel(nameLabel, getAppFont(juce::Font::bold, 30.0f), juce::Justification::centredLeft, juce::Colours::white);
    nameLabel.setBounds(162, 36, 340, 32);
    addAndMakeVisible(nameLabel);

    setUpLabel(explanationLabel, getAppFont(juce::Font::plain, 12.0f), juce::Justification::topLeft, parameterText);
    explanationLabel.setBounds(162, 70, 340, 36);
    addAndMakeVisible(explanationLabel);

    addAndMakeVisible(okButton);
    okButton.addListener(this);

    VxmEffect* record = nullptr;
    std::string name, explanation;
    std::vector<VxmEffectParameter> parameters;
    // Name, explanation and parameters are copied inside the callback. If the module isn't on the
    // pedal, the texts stay empty and no icon is added.
    readPedalModule(device, effectId,
                    [&](VxmEffect* module)
                    {
                        record = module;
                        if (module == nullptr)
                            return;
                        name = module->getDisplayName(true);
                        explanation = module->getFields().explanation;
                        parameters = module->getParameters();
                    });
    nameLabel.setText(utf8(name), juce::dontSendNotification);
    explanationLabel.setText(utf8(explanation), juce::dontSendNotification);

    if (record != nullptr)
        if (const auto icon = record->getIcon(); icon != nullptr && icon->isValid())
        {
            iconComponent.setImage(*icon, juce::RectanglePlacement::doNotResize);
            // The icon's right edge stays at 124 whatever its width, clear of the vertical line at
            // 144: a width of 40 starts at 84, one of 64 at 60.
            iconComponent.setBounds(124 - icon->getWidth(), 40, icon->getWidth(), icon->getHeight());
            addAndMakeVisible(iconComponent);
        }

    paramList.setBounds(73, 116, 428, 168);
    paramList.setColour(juce::ListBox::backgroundColourId, juce::Colours::transparentBlack);
    paramList.setRowHeight(rowHeightFor(parameters));
    paramList.setModel(this);
    addAndMakeVisible(paramList);
}

// A ListBox has one height for all rows, so the longest explanation sets it, at 21 pixels for each
// started 75 bytes: 75 bytes give 149 / 75 = 1 line, 76 give 150 / 75 = 2 lines and 42 pixels.
// UTF-8 bytes are counted, so an accented letter takes more than one. Without any text the result
// is 1, never 0.
int EffectPropertiesComponent::rowHeightFor(const std::vector<VxmEffectParameter>& parameters)
{
    size_t longest = 0;
    for (const auto& parameter : parameters)
        longest = std::max(longest, parameter.explanation.size());
    const auto lines = static_cast<int>((longest + 74) / 75);
    return std::max(1, lines * 21);
}

// Reads the pedal anew on each call and keeps nothing, so the rows follow the module as it is now.
// Empty when the module has left the pedal.
std::vector<VxmEffectParameter> EffectPropertiesComponent::readParameters() const
{
    std::vector<VxmEffectParameter> parameters;
    readPedalModule(device, effectId,
                    [&](VxmEffect* module)
                    {
                        if (module != nullptr)
                            parameters = module->getParameters();
                    });
    return parameters;
}

void EffectPropertiesComponent::paint(juce::Graphics& g)
{
    g.fillAll(propertiesBody);
    g.setColour(propertiesLine);
    // Runs along the top edge of the list, which covers 73 to 501. The second line passes between
    // the names, which end at 131, and the explanations, which start at 163.
    g.drawLine(73.0f, 116.0f, 501.0f, 116.0f, 2.0f);
    g.drawLine(144.0f, 29.0f, 144.0f, 278.0f, 2.0f);
}

void EffectPropertiesComponent::resized()
{
    okButton.setBounds(getWidth() / 2 - 22, getHeight() - 42, 44, 26);
}

int EffectPropertiesComponent::getNumRows()
{
    return static_cast<int>(readParameters().size());
}

void EffectPropertiesComponent::paintListBoxItem(int row, juce::Graphics& g, int width, int height, bool)
{
    const auto parameters = readParameters();
    // The row count and this paint read the pedal separately, so the row may have gone in between.
    if (row < 0 || row >= static_cast<int>(parameters.size()))
        return;
    const auto& parameter = parameters[static_cast<size_t>(row)];
    const auto name = utf8(parameter.name);

    // A blackback name is drawn dark on a light box, and gets no P mark even if pedal is set as
    // well.
    if (parameter.blackback)
    {
        g.setColour(parameterText);
        g.fillRect(2, 2, 54, 14);
        g.setColour(propertiesBody);
        g.setFont(juce::Font(14.0f));
        g.drawFittedText(name, 2, 3, 54, 12, juce::Justification::centredTop, 1);
    }
    else
    {
        if (parameter.pedal)
        {
            g.setColour(parameterText);
            g.fillRect(0, 2, 10, 14);
            g.setColour(propertiesBody);
            g.setFont(juce::Font(14.0f));
            g.drawText("P", 0, 3, 10, 12, juce::Justification::centred, false);
        }
        g.setColour(parameterText);
        g.setFont(getAppFont(juce::Font::bold, 13.0f));
        g.drawFittedText(name, 13, 3, 45, 12, juce::Justification::topRight, 1);
    }

    g.setColour(juce::Colours::white);
    g.setFont(getAppFont(juce::Font::plain, 13.0f));
    // Takes two lines at most; a longer explanation is squeezed or cut short.
    g.drawFittedText(utf8(parameter.explanation), 90, 3, width - 90, 40, juce::Justification::topLeft, 2);
    g.setColour(propertiesLine);
    g.drawLine(0.0f, (float)(height - 1), (float)width, (float)(height - 1), 1.0f);
}

void EffectPropertiesComponent::buttonClicked(juce::Button* button)
{
    if (button != &okButton)
        return;
    // Ends the dialog with result 1. Outside a DialogWindow the button does nothing.
    if (auto* dialog = findParentComponentOfClass<juce::DialogWindow>())
        dialog->exitModalState(1);
}
