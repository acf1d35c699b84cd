// The pedal's module-list file "FLST_SEQ.VT2" and every edit of it. The input's first 18 bytes describe
// a module (effect id, favourite flag, edit, name and version); the rest is the list file.
#include "common/ErrorReporter.h"
#include "devicemodel/VxmListFile.h"
#include "fuzz/FuzzSupport.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzzsupport::Input input(data, size);
    VxmListModule module;
    module.effectId = input.u32();
    const uint8_t flags = input.byte();
    module.favourite = (flags & 1) != 0;
    const auto cmd = static_cast<VxmFxCmd>((flags >> 1) & 3);
    const auto name = input.block(9);
    module.localFileName = std::string(static_cast<const char*>(name.getData()), name.getSize()) + ".VX2";
    const auto version = input.block(4);
    module.versionText = std::string(static_cast<const char*>(version.getData()), version.getSize());
    const auto image = input.rest();

    ErrorReporter errors;
    const auto entries = parseVxmListEntries(image);
    for (const auto& entry : selectVxmModuleEntries(entries, errors))
    {
        getVxmEntryFileName(entry);
        getVxmEntryVersion(entry);
    }
    vxmlist::findLastEndMarker(image);

    const auto edit = editVxmList(image, module, cmd);
    if (!edit.isEdited())
    {
        // An edit that does not happen leaves the list exactly as it was.
        if (edit.image != image)
            std::abort();
        return 0;
    }
    if (edit.entryOffset + vxmlist::entrySize > edit.image.getSize())
        std::abort();
    // The edited list reads again, with the module's entry where the edit says.
    parseVxmListEntries(edit.image);
    if (cmd == VxmFxCmd::Add || cmd == VxmFxCmd::Rewrite)
        if (VxmListEntry::readAt(edit.image, edit.entryOffset).getEffectId() != module.effectId)
            std::abort();
    return 0;
}
