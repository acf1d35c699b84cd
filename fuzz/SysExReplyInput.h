#pragma once

#include "devicemodel/PXCommandIds.h"

#include <cstdint>
#include <vector>

// The input layout of the replies target, shared with the seed writer: records split at 0xF7, each a
// selector byte and a message's data. A selector below the list's size names the command waiting for the
// reply; unsolicited (or any other value) routes the message through the command manager; the top bit
// makes it a channel message.
namespace sysexreplyinput
{
// The commands whose replies reach a handler, in the command table's order.
inline const std::vector<uint64_t> repliedCommands{
    PXCommandId::identity,
    PXCommandId::supportVxm,
    PXCommandId::supportPatch,
    PXCommandId::ffsInfoRead,
    PXCommandId::ffsGetDescriptor,
    PXCommandId::ffsFind,
    PXCommandId::ffsRead,
    PXCommandId::ffsSpace,
    PXCommandId::ffsWrite,
    PXCommandId::fxProductInfo,
    PXCommandId::fxParamInfo,
    PXCommandId::fxGlobalData,
    PXCommandId::fxEditPatchDump,
    PXCommandId::fxDisplayParam,
    PXCommandId::patchInfo,
    PXCommandId::patchLoad,
    PXCommandId::patchWrite,
    PXCommandId::patchWriteOnly,
    PXCommandId::patchImportClipboard,
    PXCommandId::patchGetSelected,
    PXCommandId::patchSelectEditor,
    PXCommandId::patchParamChange,
    PXCommandId::patchParamTypeChange,
    PXCommandId::patchParamScroll,
    PXCommandId::patchSave,
};

inline constexpr uint8_t unsolicited = 0x7F;
inline constexpr uint8_t channelMessage = 0x80;
} // namespace sysexreplyinput
