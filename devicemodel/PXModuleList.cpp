/*
 * Reads the pedal's module list and module files into the model, and writes edits of that list
 * back. Reading walks the list entries, matches them to known modules or loads unknown ones
 * through a background cache writer, then upgrades modules for which a newer version is held.
 * Edits pass through writeVxmListHeld and applyListEdit, which change a copy of moduleListImage,
 * send the files and update the model once the pedal has taken them. vxmListQueue keeps list reads
 * and writes apart and in order, so the methods that work on the list need its hold first.
 */
#include "devicemodel/PX.h"

#include "common/DebugLog.h"
#include "common/VersionNumber.h"
#include "devicemodel/ModuleServices.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <stdexcept>
#include <thread>

namespace id = PXCommandId;

namespace
{
constexpr uint8_t openForWriting = 1;
constexpr uint8_t openForReading = 2;

// An open request's data: the mode byte, then the file name in 13 bytes, zero past its end.
std::vector<uint8_t> openRequestData(uint8_t mode, const std::string& name)
{
    // The length is fixed at one more than nameSize whatever the name, and a longer name is cut.
    // With 13 name bytes, a 6-letter name fills bytes 1 to 6 and leaves 7 to 13 zero.
    std::vector<uint8_t> data(1 + vxmlist::nameSize, 0);
    data[0] = mode;
    std::copy_n(name.begin(), std::min(name.size(), vxmlist::nameSize), data.begin() + 1);
    return data;
}

// Waits, up to the given time, while the record's load runs.
void waitWhileLoading(const VxmEffect* module, int timeoutMs)
{
    // The return does not say whether the load ended or time ran out, so a caller that cares has
    // to look at loadState again. It sleeps between looks, so it must not be called under the
    // model lock.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (module->loadState == VxmEffect::Loading && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

bool listHolds(const VxmEffectList& list, const VxmEffect* module)
{
    // Compares pointers, not ids or versions. Callers hold the model lock, since the list can
    // change on other threads.
    return std::find(list.effects.begin(), list.effects.end(), module) != list.effects.end();
}
} // namespace

//==============================================================================
Command* PX::readDeviceFile(const std::string& name)
{
    CommandRequest find(id::ffsFind);
    find.text = name;
    // Both requests are queued before either is waited for, so the read stands ready when the
    // find's reply arrives.
    const auto queuedFind = commandManager.enqueueAwaited(find);

    // Queued behind the find, the read takes the found name and size from the find's reply as it begins,
    // so it leaves as soon as that reply is in. Never from a later find's.
    const Command* finder = commandManager.findCommand(id::ffsFind);
    CommandRequest read(id::ffsRead);
    read.prepare = [finder, ofFind = queuedFind.promise](CommandRequest& request)
    {
        // The promise identifies the very find queued above; if the command has since been reused
        // for another, the read is refused rather than sent with a foreign name and size.
        if (finder->getStatus() != CommandState::Completed || finder->queuedRequest.promise != ofFind)
            return false;
        request.data = openRequestData(openForReading, finder->replyText);
        request.value1 = finder->replyValue;
        return true;
    };
    const auto queuedRead = commandManager.enqueueAwaited(read);
    try
    {
        commandManager.waitForCompletion(queuedFind);
    }
    catch (const std::exception&)
    {
        // Without a find reply the read has nothing to open, so it is cancelled before the failure
        // goes on to the caller.
        queuedRead.promise->cancelled = true;
        throw;
    }
    return commandManager.waitForCompletion(queuedRead);
}

bool PX::readVxmFromDevice(const VxmEffect* module, juce::MemoryBlock& file)
{
    try
    {
        // Turns the exception of a failed read into false, so that one bad module file does not
        // end the whole list read.
        file = readDeviceFile(module->getLocalFileName())->replyData;
        return true;
    }
    catch (const std::exception& e)
    {
        // The command manager has recorded the failure.
        debugLog("Unable to read %s from the device: %s", module->getLocalFileName().c_str(), e.what());
        return false;
    }
}

bool PX::parseVxmFromDevice(ModuleServices& services, const juce::MemoryBlock& file, VxmEffect* module)
{
    try
    {
        services.parseVxm(file, module);
        return true;
    }
    catch (const std::exception& e)
    {
        // The loader has recorded the failure.
        debugLog("Unable to read %s from the device: %s", module->getLocalFileName().c_str(), e.what());
        return false;
    }
}

bool PX::readModuleIntoCache(VxmEffect* module)
{
    // Marks the record as loading before any traffic, so waitWhileLoading on another thread sees
    // the load. True as a result means that the file arrived and its parsing was queued, not that
    // parsing or caching succeeded.
    module->loadState = VxmEffect::Loading;
    auto* services = ModuleServices::getInstalled();
    // Tested before the read, so no file is fetched that nothing could parse.
    if (services == nullptr)
    {
        debugLog("Unable to read %s from the device: no module loader", module->getLocalFileName().c_str());
        module->loadState = VxmEffect::Failed;
        return false;
    }

    juce::MemoryBlock file;
    if (!readVxmFromDevice(module, file))
    {
        module->loadState = VxmEffect::Failed;
        return false;
    }

    const auto path = services->getVxmCacheFilePath(module->getBaseName({}), module->version);
    if (path.empty())
    {
        // Read all the same, but a file that cannot be cached leaves the list.
        if (!parseVxmFromDevice(*services, file, module))
            module->loadState = VxmEffect::Failed;
        // False even when the parsing worked, which makes the caller drop the module.
        return false;
    }

    // Neither the parsing nor the disk need hold up the next read from the pedal; both are done before
    // the list read returns.
    moduleCacheWriter.post(
        [this, services, module, path, file = std::move(file)]
        {
            // The caller has already been told true, so a failure in this job has to drop the
            // module from the list itself.
            if (!parseVxmFromDevice(*services, file, module))
            {
                module->loadState = VxmEffect::Failed;
                dropUnreadModule(module);
                return;
            }
            // The path is stored only after the write succeeded, because applyListEdit later takes
            // the file at localPath as the one to send.
            if (!ModuleCacheWriter::writeReplacing(path, file))
            {
                addError("Unable to write the module cache file " + path);
                dropUnreadModule(module);
                return;
            }
            withModel(
                [&]
                {
                    // The fields lock is taken inside the model lock, here as in getFxParamInfo.
                    // Taking them the other way round elsewhere could deadlock.
                    const auto fieldsLock = module->lockFields();
                    module->localPath = path;
                });
        });
    return true;
}

void PX::dropUnreadModule(VxmEffect* module)
{
    withModel(
        [&]
        {
            // Reached from the list reader and from the cache writer's job, hence the model lock.
            // The record is just taken out of the list, not deleted here, and one that is not in
            // the list does no harm.
            modulesReadable = false;
            auto& members = effects.effects;
            members.erase(std::remove(members.begin(), members.end(), module), members.end());
        });
}

void PX::getFxParamInfo()
{
    // Held to the end of the method, upgrades included, so no edit can slip in between reading the
    // list and using it.
    auto hold = vxmListQueue.acquire();
    // Starts out true for this pass; dropUnreadModule clears it as soon as one module has to be
    // left out.
    withModel([&] { modulesReadable = true; });

    auto* read = readDeviceFile(vxmlist::fileName);
    // A copy, because the loop below runs further file reads while it still walks the entries.
    const juce::MemoryBlock list = read->replyData;
    // Edits write the whole list back: one that came only partly must never be the base of an edit.
    if (list.getSize() < read->replyValue)
    {
        const auto text = std::string("Unable to read ") + vxmlist::fileName + ": " + std::to_string(list.getSize()) +
                          " of " + std::to_string(read->replyValue) + " bytes arrived";
        addError(text);
        throw std::runtime_error(text);
    }
    // From here on this image is what the next edit starts from.
    withModel([&] { moduleListImage = list; });

    struct Outdated
    {
        VxmEffect* module;
        std::string deviceVersion;
    };
    std::vector<Outdated> outdated;

    for (const auto& entry : selectVxmModuleEntries(parseVxmListEntries(list), *this))
    {
        const auto effectId = entry.getEffectId();
        const auto versionText = getVxmEntryVersion(entry);
        const auto version = versionToNumber(juce::String(versionText));

        VxmEffect* module = nullptr;
        withModel(
            [&]
            {
                // An exact match of id and version comes first. The return below leaves just the
                // lambda, with module set, so such a module is neither upgraded nor read again.
                module = effects.findById(effectId, version);
                if (module != nullptr)
                {
                    const auto fieldsLock = module->lockFields();
                    module->version = version;
                    module->versionText = versionText;
                    return;
                }
                module = effects.findById(effectId, 0);
                const bool listed = std::any_of(outdated.begin(), outdated.end(),
                                                [&](const Outdated& o) { return o.module == module; });
                // Outdated means the held version is higher than the pedal's: 5 held against 3 on
                // the pedal is upgraded, 3 against 5 is not. Entries marked as not present are
                // left alone, and a module that several entries lead to is listed once.
                if (module != nullptr && entry.isPresent() && module->getVersion() > version && !listed)
                    outdated.push_back({module, versionText});
            });

        if (module == nullptr)
        {
            // A record that a parameter description made is taken over only once its load ended: the
            // load thread reads the version that the take-over sets.
            VxmEffect* described = nullptr;
            const auto baseName = VxmEffect::baseNameOf(getVxmEntryFileName(entry));
            withModel(
                [&]
                {
                    // Version 0 marks a record without a version yet, so the file's base name has
                    // to identify it. With several matches the last one counts.
                    for (auto* effect : effects.effects)
                        if (effect->getVersion() == 0 && VxmEffect::baseNameOf(effect->getFileName()) == baseName)
                            described = effect;
                });
            // Waited for outside the model lock, since the wait can last the full sync timeout and
            // the load may need that lock to finish.
            if (described != nullptr)
                waitWhileLoading(described, getCommandManager().getTiming().syncTimeoutMs);

            withModel(
                [&]
                {
                    module = findOrCreateModule(getVxmEntryFileName(entry), version);
                    const auto fieldsLock = module->lockFields();
                    // Only a missing version is filled in. The text follows just when the numbers
                    // agree, so a record keeps no text of some other version.
                    if (module->version == 0)
                        module->version = version;
                    if (module->versionText.empty() && module->version == version)
                        module->versionText = versionText;
                });

            // A record that a parameter description started loading is read only once its load ended.
            waitWhileLoading(module, getCommandManager().getTiming().syncTimeoutMs);
            const auto loadState = module->loadState.load();
            // Three cases: a loaded record is kept as it is, one still loading after the wait is
            // dropped unread, and one in another state is read from the pedal now.
            if (loadState != VxmEffect::Loaded && (loadState == VxmEffect::Loading || !readModuleIntoCache(module)))
            {
                dropUnreadModule(module);
                continue;
            }
        }

        withModel(
            [&]
            {
                // Reached for known and newly read modules alike: the pedal's list decides both
                // values, whatever the model held before.
                module->favourite = entry.isFavourite();
                module->deviceStatus = entry.isPresent() ? VxmEffect::OnDevice : VxmEffect::Removed;
            });
    }

    // Parsed and written while the later modules were read; what a caller does next may read the files.
    moduleCacheWriter.flush();

    if (outdated.empty())
        return;

    // Kept so that the state can be put back after the upgrade. A failed write does not get in the
    // way, because writeVxmListHeld catches it and returns what was written until then.
    const auto previousState = getState();
    setState(DeviceState::UpgradingFx);

    std::vector<VxmEffect*> modules;
    for (const auto& o : outdated)
        modules.push_back(o.module);
    // The hold taken at the top still applies, so this is the variant that expects it rather than
    // writeVxmList.
    const auto written = writeVxmListHeld(modules, FxCmd::Rewrite, modules.size(), false);

    std::vector<VxmUpdateInfo> updates;
    for (auto* module : written)
    {
        // The search cannot miss: the written modules are a subset of those passed in, which came
        // from outdated.
        const auto found =
            std::find_if(outdated.begin(), outdated.end(), [module](const Outdated& o) { return o.module == module; });
        withModel(
            [&] {
                updates.push_back({module->getDisplayName(true), found->deviceVersion, module->getVersionText()});
            });
    }
    // The call is made even when no upgrade succeeded, so listeners must cope with an empty list.
    callOnNewThread([updates](PedalyxDeviceDelegate*& listener) { listener->effectsUpdated(updates); });

    setState(previousState);
}

//==============================================================================
void PX::addVxmEffect(VxmEffect* module)
{
    // Cleared before the write is queued. The write itself runs on another thread, so the module
    // need not be on the pedal when this returns.
    fxParamInfoLoaded = false;
    writeVxmList({module}, FxCmd::Add, 1, false);
}

void PX::addVxmEffects(const std::vector<VxmEffect*>& modules)
{
    fxParamInfoLoaded = false;
    writeVxmList(modules, FxCmd::Add, modules.size(), false);
}

void PX::toggleVxmFavourite(uint32_t effectId)
{
    auto* module = withModel([&] { return effects.findLocal(effectId); });
    if (module == nullptr)
        return;

    // The flag flips when the pedal's list says so, not before: a failed write leaves it as it was.
    auto ticket = vxmListQueue.draw();
    runOnNewThread(
        [this, module, ticket]
        {
            auto hold = vxmListQueue.wait(ticket);
            writeVxmListHeld({module}, FxCmd::Modify, 1, true);
        });
}

void PX::removeVxmEffect(uint32_t effectId)
{
    fxParamInfoLoaded = false;
    auto* module = withModel([&] { return effects.findLocal(effectId); });
    // An id that matches no local module writes nothing, although the loaded flag has been cleared
    // by then.
    if (module != nullptr)
        writeVxmList({module}, FxCmd::Remove, 1, false);
}

unsigned long PX::writeVxmList(std::vector<VxmEffect*> modules, FxCmd cmd, unsigned long count, bool sync)
{
    // Without sync the result is 0 at once and says nothing about success. With sync it is the
    // number of modules whose edit was written.
    if (!sync)
    {
        auto ticket = vxmListQueue.draw();
        runOnNewThread(
            [this, modules = std::move(modules), cmd, count, ticket]
            {
                auto hold = vxmListQueue.wait(ticket);
                writeVxmListHeld(modules, cmd, count, false);
            });
        return 0;
    }

    auto hold = vxmListQueue.acquire();
    return static_cast<unsigned long>(writeVxmListHeld(modules, cmd, count, false).size());
}

std::vector<VxmEffect*> PX::writeVxmListHeld(const std::vector<VxmEffect*>& modules, FxCmd cmd, unsigned long count,
                                             bool invertFavourite)
{
    std::vector<VxmEffect*> written;
    // The smaller number wins: a count of 1 with three modules edits the first, a count of 5 edits
    // the three there are.
    const auto n = std::min<size_t>(count, modules.size());
    const bool showsProgress = cmd == FxCmd::Add && n > 0;
    try
    {
        for (size_t i = 0; i < n; ++i)
        {
            auto* module = modules[i];
            if (module == nullptr)
                continue;
            if (showsProgress)
            {
                const auto name = withModel([&] { return module->getDisplayName(true); });
                const std::lock_guard<std::mutex> lock(progressMutex);
                // The position counts from 0, so the third of five modules is reported as 2 of 5,
                // with both byte counts back at zero.
                writeProgress = {true, i, n, name, 0, 0};
            }

            VxmListModule wanted;
            const bool installed = withModel(
                [&]
                {
                    // Snapshot and status are taken under one lock, so they belong to the same
                    // moment. The slow transfer then works from the snapshot without the lock.
                    wanted = VxmListModule::of(*module);
                    return listHolds(effects, module) && module->deviceStatus == VxmEffect::OnDevice;
                });
            if (cmd == FxCmd::Add && installed)
                continue;
            // Inverts the copy, not the module. As the queue is held, two quick toggles run one
            // after the other: the first turns false into true and records it, the second reads
            // true and goes back to false.
            if (invertFavourite)
                wanted.favourite = !wanted.favourite;

            // A false result passes on to the next module; an exception ends the loop, and the
            // modules already written stay in the result.
            if (applyListEdit(module, cmd, wanted))
                written.push_back(module);
        }
    }
    catch (const std::exception& e)
    {
        debugLog("Unable to write VXM list");
        addError(std::string("Unable to write VXM list: ") + e.what());
    }
    if (showsProgress)
    {
        const std::lock_guard<std::mutex> lock(progressMutex);
        writeProgress = {};
        countingFileBytes = false;
    }

    // Runs after a failure too, since earlier modules of the batch may have been written by then.
    finishListWrite();
    return written;
}

void PX::finishListWrite()
{
    try
    {
        // The three steps share one try, so a failed flush also skips the space request and the
        // counting. The listener call below comes either way.
        sendCommand(CommandRequest(id::ffsFlush));
        sendCommand(CommandRequest(id::ffsSpace));
        countFxUsage(false);
    }
    catch (const std::exception& e)
    {
        // The command manager has recorded it; the views still reload what is known.
        debugLog("%s", e.what());
    }
    callOnNewThread([](PedalyxDeviceDelegate*& listener) { listener->effectListChanged(); });
}

bool PX::applyFxCmd(VxmEffect* module, FxCmd cmd)
{
    if (module == nullptr)
        return false;
    return applyListEdit(module, cmd, withModel([&] { return VxmListModule::of(*module); }));
}

bool PX::applyListEdit(VxmEffect* module, FxCmd cmd, const VxmListModule& wanted)
{
    // writeVxmListHeld gets here with the queue already held by this thread, so acquire has to
    // admit its holder again; applyFxCmd takes no hold of its own.
    auto hold = vxmListQueue.acquire();
    const auto edit = editVxmList(getModuleListImageCopy(), wanted, cmd);

    switch (edit.result)
    {
    case VxmListEdit::Result::Edited:
        break;
    case VxmListEdit::Result::AlreadyInstalled:
        debugLog("Effect %s is installed already", wanted.localFileName.c_str());
        return false;
    case VxmListEdit::Result::Malformed:
        debugLog("The module list has no end marker for %s", wanted.localFileName.c_str());
        return false;
    case VxmListEdit::Result::NotFound:
        return false;
    }

    if (cmd == FxCmd::Modify)
        debugLog("Modifying effect %s", edit.entryFileName.c_str());
    if (edit.sendsModuleFile)
        debugLog("Adding effect %s (replace: %d, restore: %d) favorite: %d",
                 withModel([&] { return module->getDisplayName(false); }).c_str(), edit.replace ? 1 : 0,
                 edit.restore ? 1 : 0, wanted.favourite ? 1 : 0);
    // Checked before the first command goes out, so a refused edit leaves the pedal's files
    // untouched.
    if (edit.shrank)
    {
        debugLog("Warning! Attempting to write vxm list smaller than on device. This is possibly invalid!");
        return false;
    }

    // Uses the file name from the list entry, which can differ from the local name that the new
    // file is sent under.
    if (edit.unlinksModuleFile)
    {
        CommandRequest unlink(id::ffsUnlink);
        unlink.text = edit.entryFileName;
        sendCommand(unlink);
    }

    if (edit.sendsModuleFile)
    {
        const auto path = withModel([&] { return module->localPath; });
        const juce::File file = path.empty() ? juce::File() : juce::File(juce::String::fromUTF8(path.c_str()));
        // Throws, so the checks that use it need no return of their own. The loop in
        // writeVxmListHeld ends there, before the list on the pedal is touched.
        auto fail = [this](const std::string& text)
        {
            addError(text);
            throw std::runtime_error(text);
        };
        if (!file.existsAsFile())
            fail("Error: Invalid VXM file");
        juce::FileInputStream in(file);
        if (!in.openedOk())
            fail("Error: Invalid VXM file");
        auto block = std::make_unique<juce::MemoryBlock>();
        // A short read counts as a failure, so that no cut-off module reaches the pedal.
        if (static_cast<juce::int64>(in.readIntoMemoryBlock(*block)) != in.getTotalLength())
            fail("Error: Unable to read VXM file into memory");
        {
            const std::lock_guard<std::mutex> lock(progressMutex);
            writeProgress.bytesSent = 0;
            writeProgress.bytesTotal = block->getSize();
            countingFileBytes = true;
        }
        // Ends the counting on every way out of this block, exceptions included. The list file
        // written next would otherwise overwrite the module's byte counts.
        struct StopCounting
        {
            PX& px;
            ~StopCounting()
            {
                const std::lock_guard<std::mutex> lock(px.progressMutex);
                px.countingFileBytes = false;
            }
        } stopCounting{*this};
        writeDeviceFile(wanted.localFileName, std::move(block));
    }

    try
    {
        // The list follows the module file, so a module that fails to arrive is not entered in it.
        writeDeviceFile(vxmlist::fileName, std::make_shared<juce::MemoryBlock>(edit.image));
    }
    catch (const std::exception&)
    {
        // The old list was unlinked before the write: put it back rather than leave the pedal without one.
        try
        {
            // moduleListImage still holds the old list here, as it is replaced only after a
            // successful write.
            writeDeviceFile(vxmlist::fileName, std::make_shared<juce::MemoryBlock>(getModuleListImageCopy()));
        }
        catch (const std::exception& e)
        {
            debugLog("Unable to put back %s: %s", vxmlist::fileName, e.what());
        }
        // The first failure is passed on even if the old list went back, because the edit itself
        // did not happen.
        throw;
    }

    withModel(
        [&]
        {
            // The model changes only now that the pedal has taken both files. An edit that unlinks
            // and sends, such as a replacement, passes through Removed and ends as OnDevice, so
            // the order of these tests matters.
            moduleListImage = edit.image;
            if (cmd == FxCmd::Modify)
                module->favourite = wanted.favourite;
            if (edit.unlinksModuleFile)
                module->deviceStatus = VxmEffect::Removed;
            if (edit.sendsModuleFile)
            {
                module->deviceStatus = VxmEffect::OnDevice;
                if (!listHolds(effects, module))
                    effects.effects.push_back(module);
            }
        });
    return true;
}

VxmWriteProgress PX::getVxmWriteProgress() const
{
    const std::lock_guard<std::mutex> lock(progressMutex);
    return writeProgress;
}

void PX::noteFileWriteProgress(uint64_t sent, uint64_t total)
{
    const std::lock_guard<std::mutex> lock(progressMutex);
    // Writes outside a module transfer, such as that of the list, are ignored here.
    if (!countingFileBytes)
        return;
    // Limited to the total: 600 sent of 512 is reported as 512.
    writeProgress.bytesSent = std::min(sent, total);
    writeProgress.bytesTotal = total;
}

void PX::writeDeviceFile(const std::string& name, std::shared_ptr<const juce::MemoryBlock> data)
{
    CommandRequest write(id::ffsWrite);
    write.data = openRequestData(openForWriting, name);
    // The request and its copies are the block's only owners: it goes when the last of them does.
    write.block = std::move(data);

    // The old file is unlinked before the write, so a failure in between leaves the pedal without
    // it; applyListEdit puts the list back for that reason.
    CommandRequest unlink(id::ffsUnlink);
    unlink.text = name;
    sendCommand(unlink);

    if (auto* command = commandManager.findCommand(id::ffsWrite))
        command->request.value1 = 0;
    sendCommand(write);
}
