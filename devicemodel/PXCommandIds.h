#pragma once

#include <cstdint>

// The ids of the pedal protocol's 47 commands. Mostly the command bytes after 52 00 6E read as one
// hexadecimal number; variants sharing those bytes append a digit.
namespace PXCommandId
{
constexpr uint64_t identity = 0x6;
constexpr uint64_t enterAsyncMode = 0x52;
constexpr uint64_t enterSyncMode = 0x50;
constexpr uint64_t exitAsyncMode = 0x53;
constexpr uint64_t exitSyncMode = 0x51;
constexpr uint64_t enableAudio = 0x57;
constexpr uint64_t disableAudio = 0x56;
constexpr uint64_t supportVxm = 0x55;
constexpr uint64_t supportPatch = 0x48;
constexpr uint64_t enableUi = 0x640F;
constexpr uint64_t disableUi = 0x640E;
constexpr uint64_t ffsInfoRead = 0x6011;
constexpr uint64_t ffsGetDescriptor = 0x6002;
constexpr uint64_t ffsFind = 0x6025;
constexpr uint64_t ffsRead = 0x6022;
constexpr uint64_t ffsSpace = 0x6029;
constexpr uint64_t ffsUnlink = 0x6024;
constexpr uint64_t ffsWrite = 0x6023;
constexpr uint64_t ffsFlush = 0x6009;
constexpr uint64_t fxProductInfo = 0x6411;
constexpr uint64_t fxParamInfo = 0x6404;
constexpr uint64_t fxGlobalData = 0x640A;
constexpr uint64_t fxEditPatchDump = 0x6413;
constexpr uint64_t fxDisplayParam = 0x6402;
constexpr uint64_t patchInfo = 0x44;
constexpr uint64_t patchLoad = 0x46;
constexpr uint64_t patchWrite = 0x45;
constexpr uint64_t patchWriteOnly = 0x45B;
constexpr uint64_t patchImportClipboard = 0x45A;
constexpr uint64_t patchSelect = 0x28;
constexpr uint64_t patchGetSelected = 0x33;
// The status bytes of the bank select and program change messages.
constexpr uint64_t patchSelectEditor = 0xB0C0;
constexpr uint64_t patchParamChange = 0x6403;
constexpr uint64_t patchParamChangeListen = 0x6403D;
constexpr uint64_t patchParamTypeChange = 0x6403C;
constexpr uint64_t patchParamScroll = 0x6403A;
constexpr uint64_t patchParamEdit = 0x6403B;
constexpr uint64_t patchChangeListen = 0x6412;
constexpr uint64_t patchSelectionListen = 0xB0C0A;
constexpr uint64_t patchSave = 0x640D;
constexpr uint64_t patchDump = 0x45C;
constexpr uint64_t enterTuner = 0x640B;
constexpr uint64_t leaveTuner = 0x640C;
constexpr uint64_t enterTunerListener = 0x640BA;
constexpr uint64_t leaveTunerListener = 0x640CA;
// The tuner's controller numbers followed by 00.
constexpr uint64_t tunerDataLsb = 0x6200;
constexpr uint64_t tunerDataMsb = 0x6300;
} // namespace PXCommandId
