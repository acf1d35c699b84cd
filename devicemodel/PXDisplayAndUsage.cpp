#include "devicemodel/PX.h"

#include "devicemodel/PatchData.h"

#include <algorithm>
#include <exception>

namespace
{
// Placeholders of the display request: the device number, then the slot twice and a zero. The notify
// choice travels with the request, so a request queued behind a full refresh keeps its own.
CommandRequest displayRequest(uint8_t slot, bool notify)
{
    CommandRequest request(PXCommandId::fxDisplayParam);
    request.params[0] = 0;
    request.params[1] = slot;
    request.params[2] = slot;
    request.params[3] = 0;
    // The queued single-slot requests merge like edits: a later one for the same slot replaces one
    // that still waits. Those of a full refresh are always sent.
    request.noCoalesce = !notify;
    request.value2 = notify ? 1 : 0;
    return request;
}

std::vector<VxmEffect*> modulesNamedBy(const DevicePatch& patch, const std::vector<VxmEffect*>& modelModules)
{
    std::vector<VxmEffect*> result;
    for (const uint32_t id : patch.effectIds)
    {
        const auto found = std::find_if(modelModules.begin(), modelModules.end(),
                                        [id](const VxmEffect* module) { return module->getEffectId() == id; });
        if (found != modelModules.end())
            result.push_back(*found);
    }
    return result;
}
} // namespace

void PX::refreshDisplayParams(uint8_t slot)
{
    const auto slotsOfSelected = [this]
    {
        const auto selected = getSelectedPatch();
        // Slots run from 0 to 8, whatever a patch block claims.
        return selected != nullptr ? std::min<uint32_t>(selected->slotCount, PatchLayoutConstants::maxSlots)
                                   : PatchLayoutConstants::maxSlots;
    };

    if (slot != allSlots)
    {
        if (slot < slotsOfSelected())
            sendCommandAsync(displayRequest(slot, true));
        return;
    }

    std::lock_guard<std::mutex> refreshLock(displayMutex);
    withModel(
        [this]
        {
            incomingDisplayTable.clear();
            displayRefreshRunning = true;
        });
    const uint32_t count = slotsOfSelected();
    for (uint32_t s = 0; s < count; ++s)
    {
        try
        {
            sendCommand(displayRequest(static_cast<uint8_t>(s), false));
        }
        catch (const std::exception&)
        {
            // Recorded by the command manager; the texts of the later slots are not asked for.
            break;
        }
    }
    withModel(
        [this]
        {
            displayTable = std::move(incomingDisplayTable);
            incomingDisplayTable.clear();
            displayRefreshRunning = false;
        });
}

void PX::setServerModuleLookup(ServerModuleLookup lookup)
{
    std::lock_guard<std::mutex> lock(serverModuleLookupMutex);
    serverModuleLookup = std::move(lookup);
}

std::vector<VxmEffect*> PX::getServerEffects(const DevicePatch& patch) const
{
    ServerModuleLookup lookup;
    {
        std::lock_guard<std::mutex> lock(serverModuleLookupMutex);
        lookup = serverModuleLookup;
    }
    const auto modelModules = lookup ? lookup(getModelId()) : std::nullopt;
    return modelModules ? modulesNamedBy(patch, *modelModules) : std::vector<VxmEffect*>();
}

void PX::countFxUsage(bool checkCompatibility)
{
    ServerModuleLookup lookup;
    {
        std::lock_guard<std::mutex> lock(serverModuleLookupMutex);
        lookup = serverModuleLookup;
    }
    // Asked outside the model lock: it reaches into the server connection.
    const auto modelModules = lookup ? lookup(getModelId()) : std::nullopt;

    {
        ModelLock lock(modelMutex);
        std::vector<std::vector<VxmEffect*>> patchModules;
        patchModules.reserve(patches.size());
        for (const auto& patch : patches)
            patchModules.push_back(modelModules ? modulesNamedBy(patch, *modelModules) : std::vector<VxmEffect*>());

        for (auto* module : effects.effects)
        {
            uint32_t count = 0;
            const auto id = module->getEffectId();
            for (const auto& used : patchModules)
                count += static_cast<uint32_t>(std::count_if(
                    used.begin(), used.end(), [id](const VxmEffect* m) { return m->getEffectId() == id; }));
            module->usageCount = count;
        }

        // The mark holds for one connection: a pedal that can run a module another one could not sees it
        // as not yet installed.
        if (checkCompatibility && modelModules)
            for (auto* module : *modelModules)
            {
                if (!module->getFields().compatibility.fits(vxmSupport))
                    module->deviceStatus = VxmEffect::Incompatible;
                else if (module->deviceStatus == VxmEffect::Incompatible)
                    module->deviceStatus = VxmEffect::New;
            }

        for (size_t i = 0; i < patches.size(); ++i)
        {
            auto& missing = patches[i].missingModules;
            missing.clear();
            for (const auto* module : patchModules[i])
                if (module->deviceStatus != VxmEffect::OnDevice)
                    missing.push_back(module->getEffectId());
        }
    }

    callOnNewThread([](PedalyxDeviceDelegate*& listener) { listener->effectListChanged(); });
}
