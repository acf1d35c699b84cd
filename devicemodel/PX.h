#pragma once

#include "common/ThreadSafeBroadcaster.h"
#include "devicelink/Command.h"
#include "devicelink/CommandRequest.h"
#include "devicelink/DorqDevice.h"
#include "devicemodel/ClipData.h"
#include "devicemodel/CompatibilityInfo.h"
#include "devicemodel/DevicePatch.h"
#include "devicemodel/ModuleCacheWriter.h"
#include "devicemodel/PXCommandIds.h"
#include "devicemodel/PatchData.h"
#include "devicemodel/VxmEffect.h"
#include "devicemodel/VxmListFile.h"
#include "devicemodel/VxmListWriteQueue.h"

#include <juce_core/juce_core.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <vector>

class ModuleServices;

// One display text of an effect slot's parameter, as the pedal reports it for the selected patch.
struct DisplayParam
{
    std::string label;
    std::string text;
    // Up to four characters of a tempo-note symbol (first one 22 to 26), most significant first.
    uint32_t noteCode = 0;
    // The number after an "x".
    uint8_t multiplier = 0;
    bool flag1 = false;
    bool flag2 = false;
    bool flag3 = false;
};

// The display texts of one effect slot.
struct DisplaySlot
{
    // 0 "NO_DATA", 1 blank, 2 "PRECOUNT", 3 "REC", 4 "PLAY", 5 "ODUB", 6 "FINISH", 7 "FADE OUT", 8 "STOP".
    uint32_t looperState = 0;
    // Indexed by parameter number minus 2.
    std::vector<DisplayParam> params;
};

// Where a load of modules to the pedal stands: the module being written (counted from 0) of how many,
// and how much of its file has gone out. Not active outside such a load.
struct VxmWriteProgress
{
    bool active = false;
    size_t moduleIndex = 0;
    size_t moduleCount = 0;
    std::string moduleName;
    uint64_t bytesSent = 0;
    uint64_t bytesTotal = 0;
};

// One module rewritten on the pedal because a newer version was at hand.
struct VxmUpdateInfo
{
    std::string name;
    std::string deviceVersion;
    std::string writtenVersion;
};

// What a patchParamChanged notification reports.
namespace PatchParamKind
{
constexpr uint32_t effectParam = 1; // a parameter or the on/off state of an effect
constexpr uint32_t patchLevel = 2;
constexpr uint32_t tempo = 4;
constexpr uint32_t noSavePrompt = 5;
constexpr uint32_t globalFlags = 6;
constexpr uint32_t patchSelected = 7; // the pedal selected another patch
constexpr uint32_t patchName = 8;
constexpr uint32_t dumpInEditor = 9; // a patch dump arrived in editor mode
constexpr uint32_t windowMoved = 10; // the pedal's edit window moved
constexpr uint32_t patchResent = 11; // the pedal sent its current patch anew
} // namespace PatchParamKind

// What a tunerChanged notification reports.
namespace TunerChange
{
constexpr int data = 0; // tuner data or a tuner setting changed
constexpr int entered = 1;
constexpr int left = 2;
} // namespace TunerChange

// The device model's listener interface. Notifications come from the MIDI input thread, from the thread
// of the operation that caused them, or from a new thread; never assume the message thread. A listener
// removes itself before it is destroyed.
class PedalyxDeviceDelegate
{
public:
    // The listener reads getState.
    virtual void deviceStateChanged() {}
    virtual void deviceInfoReceived() {}
    virtual void unusedCallback() {}
    virtual void effectListChanged() {}
    virtual void effectsUpdated(std::vector<VxmUpdateInfo> updates) {}
    virtual void editingPatchChanged() {}
    // The selected patch as it stood when the notification went out; valid during the call only.
    virtual void displayParamsChanged(DevicePatch* selectedPatch) {}
    virtual void patchParamChanged(uint32_t kind) {}
    virtual void patchListChanged() {}
    virtual void tunerChanged(int change) {}
    // 0: the pedal refused a file write for lack of space.
    virtual void fileSystemResult(int result) {}
    virtual void editingEnded() {}

protected:
    ~PedalyxDeviceDelegate() = default;
};

// The device model: the one object through which the application sees the connected pedal.
//
// Its data is written by the reply handlers on the MIDI input thread, by the connect and disconnect
// threads and by operation threads, and read everywhere. All of it (patches, editingPatch, effects,
// displayTable, moduleListImage and the scalar values from the pedal) is guarded by modelMutex, and
// readers get copies: no pointer into the model's vectors ever leaves the lock. The tuner bytes and the
// editing-state flags are atomics. Never notify listeners or wait for the pedal while holding the lock.
class PX : public DorqDevice, public ThreadSafeBroadcaster<PedalyxDeviceDelegate*>
{
public:
    static constexpr const char* portName = "DORQ Halo Series";

    // The one process-wide device model, built on first use with the configured options.
    static PX* getInstance();
    // Sets the options the process-wide object is built with. Only before its first use: answers false,
    // changing nothing, once it exists.
    static bool configure(DeviceOptions options);

    explicit PX(DeviceOptions options = {});
    ~PX() override;

    void Initialize() override;
    void Connect(Completion done) override;
    void Disconnect() override;
    // Stores the state and, unless stopping, tells every listener on the calling thread.
    void setState(DeviceState newState) override;

    // The pedal in and out of the editor: leaving async mode with the edit buffer and display texts read,
    // and entering it again. Message thread; a failed exchange ends the switch silently.
    void EnterEditorPage();
    void LeaveEditorPage();

    // sendCommand, then the last matched reply read as an acknowledge: a bad code, or no reply at all, is
    // recorded and thrown.
    Command* executeChecked(CommandRequest& request);
    // Empties patches and reads every patch the layout can address, one "Patch Load" each.
    void readAllPatches();

    // How long a connect waits for the module records to finish loading before it fails.
    void setModuleLoadTimeoutMs(int ms) { moduleLoadTimeoutMs = ms; }
    int getModuleLoadTimeoutMs() const { return moduleLoadTimeoutMs; }

    // A copy of the patch at selectedIndex; null when there is none.
    std::shared_ptr<const DevicePatch> getSelectedPatch() const;
    std::vector<DevicePatch> getPatchesCopy() const;
    size_t getNumPatches() const;
    DevicePatch getEditingPatchCopy() const;
    std::vector<DisplaySlot> getDisplayTableCopy() const;
    VxmEffectList getEffectsCopy() const;
    // Runs the reader with the module list under the model lock, so that it may read any module record's
    // fields (the catalogue's as well) while no edit changes them. The reader must not wait or notify.
    void readModules(const std::function<void(const VxmEffectList&)>& reader) const;
    // The id's record in the module list, or in the process-wide pool, which then joins the list; null
    // when neither has it. Records live as long as the device model.
    VxmEffect* findEffectById(uint32_t effectId);
    juce::MemoryBlock getModuleListImageCopy() const;

    uint32_t getModelId() const;
    std::string getFirmwareVersion() const;
    uint32_t getFsTotalBytes() const;
    uint32_t getFsFreeBytes() const;
    uint16_t getDspCapacity() const;
    uint8_t getEffectWindowWidth() const;
    uint32_t getProductByte3() const;

    uint32_t getSelectedIndex() const;
    uint16_t getPatchCount() const;
    uint16_t getGroupSize() const;
    uint16_t getBankSize() const;
    uint16_t getPatchDataSize() const;
    std::array<uint8_t, 3> getPartBase() const;
    int32_t getNumberingMode() const;
    std::array<int32_t, 3> getPartKind() const;
    std::array<uint8_t, 3> getPartLength() const;
    PatchLayout getPatchLayout() const;

    uint16_t getTempo() const;
    bool getGlobalFlag1() const;
    bool getGlobalFlag2() const;
    bool getNoSavePrompt() const;
    uint8_t getTunerCalibration() const;
    uint8_t getTunerMode() const;
    uint8_t getTunerModeValue() const;
    uint8_t getTunerMeter() const { return tunerMeter; }
    uint8_t getTunerNote() const { return tunerNote; }
    bool isModulesReadable() const;

    CompatibilityInfo getVxmSupport() const;
    CompatibilityInfo getPatchSupport() const;

    // The built-in records; they live as long as the device model.
    VxmEffect* getBypassEffect() { return &bypassEffect; }
    VxmEffect* getInvalidEffect() { return &invalidEffect; }

    bool isReloadPending() const { return reloadPending; }
    void setReloadPending(bool pending) { reloadPending = pending; }
    int32_t getLibrarySelection() const { return librarySelection; }
    void setLibrarySelection(int32_t index) { librarySelection = index; }
    bool isInitialised() const { return initialised; }
    bool isEditorMode() const { return editorMode; }
    bool isFxParamInfoLoaded() const { return fxParamInfoLoaded; }
    bool isPatchesStable() const { return patchesStable; }
    // No follow-up thread of the model's own still runs and the command manager has nothing to do.
    bool isQuiet() const;

    // Reply handlers bound by the command table. They run on the MIDI input thread (and, before the
    // request messages of a command that is not stepwise, on the command manager's worker).
    bool commandReceived(Command& command, bool isReply);
    bool filesystemCommandReceived(Command& command, bool isReply);
    bool fxCommandReceived(Command& command, bool isReply);
    bool patchCommandReceived(Command& command, bool isReply);

    // The editing patch becomes a copy of the selected patch, when there is one.
    void revertEditingPatch();

    // Whether the command's last matched reply is the file-system status reply. A bad status is logged
    // and then handed back through code, or aborts the command when no code is asked for.
    bool checkFsReplyError(Command& context, int32_t* code);
    // Whether the command's last matched reply is an acknowledge; a bad code is logged and aborts it.
    bool checkReplyError(Command& context);

    // The pedal selected the patch: it becomes the selected index and the editing patch follows it.
    void setEditingPatchFromHw(uint32_t index);
    // Makes the command's own request the write of the patch (its position, the patch data size, the
    // data packed to that size, their CRC) and clears the patch's dirty flag.
    void buildPatchWriteRequest(Command& context, DevicePatch& patch);
    // A "Patch Param Edit" or "Patch Param Type Change" request that carries its own edit, so requests
    // for different targets never send one another's values. A window start below 255 moves the
    // pedal's effect window there first. (Without such a request the handler takes the edit from the
    // command's reply context: window start, module and parameter in replyBytes 0 to 2, the value in
    // replyValue, the window-move flag in replyFlag.)
    static CommandRequest paramEditRequest(uint64_t commandId, uint8_t windowStart, uint8_t module, uint8_t param,
                                           uint32_t value);

    // Asks the pedal for the display texts of one slot of the selected patch, or of every slot with
    // allSlots. The full refresh waits for each reply (never call it on the MIDI input thread) and
    // notifies nobody; a single slot is only queued, and its replies call displayParamsChanged.
    static constexpr uint8_t allSlots = 255;
    void refreshDisplayParams(uint8_t slot);

    // Recounts the patches using each module of effects and rebuilds each patch's missing-module list;
    // with checkCompatibility, modules of the connected model that the pedal cannot run become
    // Incompatible. Then effectListChanged on a new thread.
    void countFxUsage(bool checkCompatibility);

    // The web service's module list of a model, or nothing when it does not list the model.
    using ServerModuleLookup = std::function<std::optional<std::vector<VxmEffect*>>(uint32_t modelId)>;
    // Where countFxUsage finds the connected model's modules. Until one is set no model is listed.
    void setServerModuleLookup(ServerModuleLookup lookup);
    // The modules of the server's list for the connected model that the patch's effect ids name, in
    // id order; ids without a module are skipped, and an unlisted model gives none.
    std::vector<VxmEffect*> getServerEffects(const DevicePatch& patch) const;

    // The highest values the tuner display has a table entry for: a note of noNote shows no note, and
    // productByte3 picks one of two rows of string names.
    static constexpr uint8_t tunerNoNote = 12;
    static constexpr uint32_t maxProductByte3 = 1;

    // The record in effects for a module file of the pedal. A record that a parameter description made
    // before its version was known (same base name, version 0) is taken and given the version, so the
    // module never has two records; otherwise the pool's record of that name and version, or a new one.
    // A record taken over may still be loading: wait for isLoaded before reading a file into it.
    VxmEffect* findOrCreateModule(const std::string& fileName, uint64_t version);

    // The patch the pedal edits, and its edit buffer stored into a slot. Synchronous steps wait for the
    // pedal; a failing step ends the operation without a report beyond the command manager's errors.
    enum SaveCommand
    {
        Store = 1,
        Reload = 2
    };
    // Makes the pedal edit the patch (with reload, after importing it into the pedal's edit buffer).
    // Returns at once; the selection runs on a thread of its own on a copy of the patch. The already
    // selected patch without reload and without reloadPending only notifies editingPatchChanged.
    void SelectEditingPatch(const DevicePatch* patch, bool reload);
    // Outside the editor: the pedal plays the patch's data. Queued; remembered as librarySelection.
    void selectPatch(const DevicePatch* patch);
    bool isEditingPatchModified() const;
    // The table entry at selectedIndex becomes a copy of the editing patch.
    void commitEditingPatch();
    // patch -1: the selected patch. Reload with a negative patch does nothing.
    void Save(SaveCommand command, int patch);

    // Parameter and effect-chain edits of the patch the pedal plays. Modules 0 to 8 are the slots,
    // 9 the name, 10 the patch-common and global values. Knob and button edits are queued; the chain
    // operations and type changes wait for the pedal on a thread of their own.
    enum GlobalParamType
    {
        PatchLevel = 0,
        Tempo = 2
    };
    // Synchronous "Patch Param Change"; then the display texts and editingPatchChanged.
    void effectParamChange(uint32_t value, uint8_t param, uint8_t module);
    // Queued scrolls are never coalesced; unqueued ones wait for the pedal's echo.
    void sendParamScroll(uint8_t module, uint8_t param, uint32_t value, bool queued);
    // Queues one edit that carries its own values; a window start below 255 moves the pedal's window
    // there first. Only a later edit of the same module and parameter may replace it in the queue.
    void sendParamEdit(uint8_t windowStart, uint8_t module, uint8_t param, uint32_t value, uint64_t commandId);
    void SetGlobalParam(GlobalParamType type, uint32_t value);
    void setEffectParam(uint8_t effectIndex, uint8_t param, uint32_t value);
    // Nothing without a selected patch.
    void setEffectOnOff(uint32_t slot, uint32_t state);
    void setEffectType(uint32_t slot, uint32_t effectId);
    void deleteEffect(uint8_t effectIndex);
    void insertEffect(uint8_t effectIndex);
    void moveEffect(uint8_t fromIndex, uint8_t toIndex);
    // 0 enters the tuner, 1 leaves it.
    void setTunerMode(int mode);
    // On the selected patch; without one the value answers itself.
    uint8_t effectIndexToSlot(uint8_t effectIndex) const;
    uint8_t slotToEffectIndex(uint8_t slot) const;
    // Whether the effect picker offers the effect for the slot of the selected patch.
    bool canPlaceEffect(uint32_t effectId, uint8_t slot);

    // The pedal's module list ("FLST_SEQ.VT2") and the module files in its flash. Every writer of the
    // list, the rewrite during the list read included, takes one lock in the order it asked for it; an
    // edit is made on a copy of the list image, which is kept only once the pedal's writes succeeded.
    using FxCmd = VxmFxCmd;

    // The module's file as the pedal holds it; false (and logged) when it cannot be read.
    bool readVxmFromDevice(const VxmEffect* module, juce::MemoryBlock& file);
    // Fills the record from the file; false (and logged) when the loader refuses it.
    static bool parseVxmFromDevice(ModuleServices& services, const juce::MemoryBlock& file, VxmEffect* module);
    // Brings effects up to date from the pedal's list; rewrites installed modules that are outdated.
    // Throws when the list cannot be read.
    void getFxParamInfo();

    // User edits: each returns at once and runs on a thread of its own, in the order of the calls.
    void addVxmEffect(VxmEffect* module);
    void addVxmEffects(const std::vector<VxmEffect*>& modules);
    void toggleVxmFavourite(uint32_t effectId);
    void removeVxmEffect(uint32_t effectId);

    // Applies the edit to the first count modules, then flushes, refreshes the space figures and tells
    // the listeners. Returns how many modules were written (0 for the asynchronous form).
    unsigned long writeVxmList(std::vector<VxmEffect*> modules, FxCmd cmd, unsigned long count, bool sync);
    // One module's edit. True when the pedal's list was written; throws when a file operation fails
    // or the module's local file cannot be read.
    bool applyFxCmd(VxmEffect* module, FxCmd cmd);
    // Writes one file to the pedal's flash, replacing an existing one. The write keeps the block as long
    // as it may read it and lets it go however it ends.
    void writeDeviceFile(const std::string& name, std::shared_ptr<const juce::MemoryBlock> data);
    // The load of modules in progress, for views that show it; any thread.
    VxmWriteProgress getVxmWriteProgress() const;

    // Patch writes. With a patch: stored in the table at its index, then sent to its slot, as "Patch
    // Write" (audio muted, queued) or "Patch Write Only" (waited for); false, nothing changed, for a patch
    // the pedal cannot take or one without data. Without a patch: the table is renumbered and every patch
    // whose position changed is written (queued, audio muted). In the editor both go through "Patch
    // Import Clipboard". nameOnly sends only the patch's name, ten parameter messages on module 9, waited
    // for. Throws only on the waited-for paths.
    bool writePatchToDevice(DevicePatch* patch, bool nameOnly, bool withAudioMute);
    // A "Patch Write" request's value2: write every dirty patch of the table, from the first.
    static constexpr uint64_t writeAllDirtyPatches = 1;
    // The patch file into the table's position index. A file that cannot be read or parsed writes nothing
    // and is recorded as an error.
    void writePatchFromFile(const juce::File& file, uint32_t index, bool withAudioMute);
    // Both write the list on a thread of their own, between "Disable Audio" and "Enable Audio" (in the editor
    // only the names). Audio is always enabled again and patchListChanged always sent; a failure ends the
    // remaining writes and is recorded. Both return at once.
    void WritePatch(const std::vector<DevicePatch>& patchList);
    void WritePatch(const std::vector<juce::File>& files, std::vector<uint32_t> indexes);
    // How far the running (or last) list write has got: patches handed to the pedal, and the list's length.
    int getListWriteDone() const { return listWriteDone; }
    int getListWriteTotal() const { return listWriteTotal; }
    // The table becomes the given one (a reorder); nothing is sent. writePatchToDevice without a patch
    // then renumbers and writes it.
    void replacePatches(std::vector<DevicePatch> table);
    // Whether the patch's requirement fits the pedal's "Support Patch" record.
    bool isPatchCompatible(const DevicePatch& patch) const;
    // Fills the patch's missing-module list on first use (the server's modules of its ids that are not on
    // the pedal) and answers whether it holds any.
    bool findMissingModules(DevicePatch& patch) const;
    // The patch number as the pedal shows it ("B:02", "001").
    std::string formatPatchNumber(uint32_t index) const;
    // Kind 0 nothing, 1 a zero-padded number, 2 a lower-case and 3 an upper-case letter ("-" from 26),
    // blank-padded on the left; ":" before it when both text and part are non-empty.
    static void appendPatchNumberPart(std::string& text, uint32_t value, uint8_t width, int32_t kind);
    // The server's name for the connected model; "---" when it is not listed.
    std::string getModelName() const;
    // The web service's name of a model, or nothing when it does not list the model.
    using ServerModelNameLookup = std::function<std::optional<std::string>(uint32_t modelId)>;
    // Where getModelName asks. Until one is set no model is listed.
    void setServerModelNameLookup(ServerModelNameLookup lookup);

    // Clips. createClip cuts effects fromIndex to toIndex - 1 of the selected patch into the file and
    // returns it; an empty file when nothing was written. Clip files are replaced atomically.
    juce::File createClip(const juce::File& file, std::string name, uint8_t fromIndex, uint8_t toIndex);
    juce::File writeClipFile(const juce::File& file, const ClipData& clip);
    // A damaged file is recorded as an error and leaves clip as it was.
    bool readClipFile(const juce::File& file, ClipData& clip);
    // The clip cannot go to this pedal at all.
    bool isClipIncompatible(const ClipData& clip) const;
    // The clip may be inserted into the selected patch now.
    bool isClipUsable(const ClipData& clip);
    // Percent of the pedal's processing capacity.
    float getClipDspUsage(const ClipData& clip) const;
    // Inserts the clip after effect index position of the selected patch (255: before the first), first
    // deleting empty slots on the pedal when the patch would outgrow it, waiting for each; then the pedal
    // edits the new patch. False, nothing changed, when it cannot be done.
    bool insertClip(ClipData& clip, uint8_t position);

protected:
    using ModelLock = std::lock_guard<std::recursive_mutex>;

    // Builds and registers the protocol's 47 commands; once, from the constructor.
    void registerCommands();

    // The reply template the command matched last; null before any.
    static const SysExMessage* lastMatchedReply(const Command& command);

    // Runs the edit on the model's data under the lock. The edit must not notify or wait for the pedal.
    template <typename Edit> auto withModel(Edit&& edit)
    {
        ModelLock lock(modelMutex);
        return edit();
    }
    // The edit gets the live selected patch, under the lock; false when there is none.
    bool withSelectedPatch(const std::function<void(DevicePatch&)>& edit);

    // Every listener's displayParamsChanged on this thread, with a copy of the selected patch; nothing
    // without one.
    void notifyDisplayParamsChanged();

    // Runs the notification on a new thread of the device model's own. Such threads (and those of
    // runOnNewThread) are joined when the device model is destroyed; none starts after that began.
    void callOnNewThread(Notification notification);
    // Follow-up work (display texts, reloads, usage counts) on a new thread, joined the same way.
    void runOnNewThread(std::function<void()> work);

    // Identity and file system
    uint32_t modelId = 0;
    std::string firmwareVersion;
    uint32_t fsTotalBytes = 0;
    uint32_t fsFreeBytes = 0;

    // Product information
    uint16_t dspCapacity = 0;
    uint8_t effectWindowWidth = 0;
    uint32_t productByte3 = 0;

    // Modules and display texts
    VxmEffectList effects;
    std::vector<DisplaySlot> displayTable;
    // A full refresh fills this one and swaps it in whole when it ends, so readers never see a table
    // that another refresh has just emptied.
    std::vector<DisplaySlot> incomingDisplayTable;
    bool displayRefreshRunning = false;

    // Patch layout
    uint32_t selectedIndex = 0;
    uint16_t patchCount = 0;
    uint16_t groupSize = 0;
    uint16_t bankSize = 0;
    uint16_t patchDataSize = 0;
    std::array<uint8_t, 3> partBase{};
    int32_t numberingMode = 0;
    std::array<int32_t, 3> partKind{};
    std::array<uint8_t, 3> partLength{};
    std::vector<DevicePatch> patches;

    // Global and tuner values
    uint16_t tempo = 0;
    bool globalFlag1 = false;
    bool globalFlag2 = false;
    bool noSavePrompt = false;
    uint8_t tunerCalibration = 0;
    uint8_t tunerMode = 0;
    uint8_t tunerModeValue = 0;
    std::atomic<uint8_t> tunerMeter{0};
    std::atomic<uint8_t> tunerNote{0};
    bool modulesReadable = false;

    // Capabilities
    CompatibilityInfo vxmSupport;
    CompatibilityInfo patchSupport;

    // Built-in module records: an empty slot, and an id that no record matches.
    VxmEffect bypassEffect;
    VxmEffect invalidEffect;

    // Editing state
    std::atomic<bool> reloadPending{false};
    std::atomic<int32_t> librarySelection{-1};
    juce::MemoryBlock moduleListImage;
    std::atomic<bool> initialised{false};
    std::atomic<bool> editorMode{false};
    std::atomic<bool> fxParamInfoLoaded{false};
    DevicePatch editingPatch;

    // Locks and guards
    mutable std::recursive_mutex modelMutex;
    // Copies between patches and editingPatch take the model lock like every other access: one lock for
    // all of the model's data leaves no order between locks to get wrong.
    std::recursive_mutex& patchMutex = modelMutex;
    // Held while the model is cleared on disconnect.
    std::mutex disconnectMutex;
    // Serialises full refreshes of the display texts; guards no data (the replies arrive while it is held).
    std::mutex displayMutex;
    // Cleared while a reply handler rewrites patch data from the pedal.
    std::atomic<bool> patchesStable{true};

private:
    class BackgroundThreads;
    struct HandlerGate;

    // The steps of the identity, file-system and module reply handlers.
    struct DeviceReplies;
    friend struct DeviceReplies;
    // The steps of the patch reply handler.
    struct PatchReplies;
    friend struct PatchReplies;

    // The selection sequence, on the thread SelectEditingPatch started, with its own copy of the patch.
    void selectEditingPatch(DevicePatch patch, bool import);
    // Moves the selected patch's window so that it shows the slot and gives the new start, or nothing
    // without a selected patch. moved tells whether the start changed.
    std::optional<uint8_t> showSlotInWindow(uint8_t slot, bool& moved);
    mutable std::mutex serverModuleLookupMutex;
    ServerModuleLookup serverModuleLookup;

    Command::Handler bindHandler(bool (PX::*handler)(Command&, bool));
    template <typename T> T readLocked(const T& member) const
    {
        ModelLock lock(modelMutex);
        return member;
    }

    std::vector<VxmEffect*> writeVxmListHeld(const std::vector<VxmEffect*>& modules, FxCmd cmd, unsigned long count,
                                             bool invertFavourite);
    bool applyListEdit(VxmEffect* module, FxCmd cmd, const VxmListModule& wanted);
    Command* readDeviceFile(const std::string& name);
    // Reads the module from the pedal and hands its file to the cache writer, which parses it into the
    // record and writes it; the record takes the cache path once the file is written, and leaves the
    // list if it cannot be parsed or written.
    bool readModuleIntoCache(VxmEffect* module);
    void dropUnreadModule(VxmEffect* module);
    ModuleCacheWriter moduleCacheWriter;
    void finishListWrite();

    VxmListWriteQueue vxmListQueue;

    // Bytes of a module file going out; counted only while a module file is written.
    void noteFileWriteProgress(uint64_t sent, uint64_t total);
    mutable std::mutex progressMutex;
    VxmWriteProgress writeProgress;
    bool countingFileBytes = false;

    // Closed first in the destructor: no handler runs once it is, and none is running.
    const std::shared_ptr<HandlerGate> handlerGate;
    const std::unique_ptr<BackgroundThreads> backgroundThreads;

    // The steps of the connect sequence, run by Connect.
    void runConnectSequence();
    // sendCommand, failing also when the command's handler could not read a reply.
    Command* sendReadable(const CommandRequest& request);
    void waitForModulesToLoad();
    void dropDescriptionOnlyRecords();
    // Adds the text to the error list and throws it.
    [[noreturn]] void throwRecorded(const std::string& text);

    std::atomic<int> moduleLoadTimeoutMs{30000};
    std::atomic<int> listWriteDone{0};
    std::atomic<int> listWriteTotal{0};

    // The data request of one patch write: position, patch data size, the data sized and packed, CRC.
    CommandRequest patchWriteRequest(uint64_t commandId, const DevicePatch& patch) const;
    // Runs the writes between "Disable Audio" and "Enable Audio", which is tried whatever happened
    // before it. Answers the first failure's text, empty when all went well.
    std::string writeWithAudioMuted(const std::function<void()>& writes);
    // The end of a list write: usage counts, the failure recorded, patchListChanged.
    void finishPatchList(const std::string& failure);
    mutable std::mutex serverModelNameLookupMutex;
    ServerModelNameLookup serverModelNameLookup;
};

// For each table position i: dirty = (index != i), then index = i.
void renumberPatches(std::vector<DevicePatch>& patches);
