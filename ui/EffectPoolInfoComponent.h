#pragma once

#include "devicemodel/PX.h"
#include "library/ServerConnection.h"
#include "ui/TQImageButton.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <cstdint>
#include <functional>
#include <optional>

class EffectPoolComponent;

// What the effect views show of one module, read under the device model's lock.
struct EffectModuleView
{
    VxmEffect* record = nullptr; // pool records live as long as the pool
    uint32_t effectId = 0;
    std::string name; // display name, trimmed
    std::string category;
    std::string versionText;
    std::string explanation;
    VxmEffect::DeviceStatus deviceStatus = VxmEffect::New;
};

// The module of the connected model's catalogue record with that id; nothing without either. Works on
// the connection's snapshot, never on its live tables.
std::optional<EffectModuleView> findCatalogueModule(ServerConnection& server, PX& device, uint32_t effectId);
// Runs the reader with the record of the pedal's module list that has the id (null when none has),
// under the device model's lock. The reader must not wait or notify.
void readPedalModule(PX& device, uint32_t effectId, const std::function<void(VxmEffect*)>& reader);
// The connected model's catalogue modules; nothing when the catalogue does not list the model.
std::optional<std::vector<EffectModuleView>> catalogueModules(ServerConnection& server, PX& device);

// Draws a panel's title the way the table headers draw a column: across the width, 35 px high.
void drawPanelHeading(juce::Graphics& g, const juce::String& text, int width);

// The panel under the effect pool: the module selected there as the catalogue describes it for the
// connected model, and "Load to Device". Message thread only.
class EffectPoolInfoComponent : public juce::Component, public juce::Button::Listener
{
public:
    EffectPoolInfoComponent(EffectPoolComponent* owner, ServerConnection& server, PX& device);

    void paint(juce::Graphics&) override;
    void resized() override;
    void buttonClicked(juce::Button*) override;

    // -1 shows nothing.
    void setEffect(int id);
    // Shows the effect again when the pool still has it selected, else nothing.
    void refresh();

    int getEffectId() const { return effectId; }
    const juce::String& getHeading() const { return heading; }
    juce::Label& getDescriptionLabel() { return descriptionLabel; }
    juce::Label& getVersionLabel() { return versionLabel; }
    TQImageButton& getLoadButton() { return loadButton; }

private:
    int32_t effectId = -1;
    EffectPoolComponent* owner;
    ServerConnection& server;
    PX& device;
    juce::String heading;
    juce::Label descriptionLabel;
    juce::Label versionLabel;
    TQImageButton loadButton;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(EffectPoolInfoComponent)
};

// The content of the "Effect Properties" dialog: a module of the pedal's list with its name,
// explanation, icon and parameters. The parameters are read from the device model at every call.
class EffectPropertiesComponent : public juce::Component, public juce::ListBoxModel, private juce::Button::Listener
{
public:
    EffectPropertiesComponent(uint32_t effectId, PX& device);

    void paint(juce::Graphics&) override;
    void resized() override;
    int getNumRows() override;
    void paintListBoxItem(int row, juce::Graphics&, int width, int height, bool selected) override;

    // Rows high enough for the longest parameter explanation, 75 bytes a line of 21 px.
    static int rowHeightFor(const std::vector<VxmEffectParameter>& parameters);

    juce::Label& getNameLabel() { return nameLabel; }
    juce::Label& getExplanationLabel() { return explanationLabel; }
    juce::ImageComponent& getIconComponent() { return iconComponent; }
    juce::ListBox& getParamList() { return paramList; }
    juce::TextButton& getOkButton() { return okButton; }

private:
    void buttonClicked(juce::Button*) override;
    std::vector<VxmEffectParameter> readParameters() const;

    uint32_t effectId;
    PX& device;
    juce::ImageComponent iconComponent;
    juce::Label nameLabel;
    juce::Label explanationLabel;
    juce::TextButton okButton;
    juce::ListBox paramList;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(EffectPropertiesComponent)
};
