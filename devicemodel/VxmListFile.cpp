/*
 * Finds the sections and 26-byte entries of a module list held in memory and works out one edit at
 * a time on a copy. findSections turns the image into offsets, and the readers and edits take
 * entries from those offsets as values. editVxmList looks up the module's entry, then changes a
 * flag byte, overwrites the entry or hands an add to editAdd. No file is touched here: the
 * returned edit names the file operations that belong to the new image. Numbers are stored low
 * byte first, so the highest byte of an effect id is its category.
 */
#include "devicemodel/VxmListFile.h"

#include "devicemodel/VxmEffect.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <optional>

using namespace vxmlist;

namespace
{
const uint8_t* bytesOf(const juce::MemoryBlock& block)
{
    return static_cast<const uint8_t*>(block.getData());
}

bool markerAt(const juce::MemoryBlock& image, size_t offset, const std::array<uint8_t, 4>& marker)
{
    // The length test has to come first: it keeps memcmp inside the image when fewer than four
    // bytes are left.
    return offset + marker.size() <= image.getSize() &&
           std::memcmp(bytesOf(image) + offset, marker.data(), marker.size()) == 0;
}

std::string textField(const VxmListEntry& entry, size_t offset, size_t size)
{
    const auto* first = reinterpret_cast<const char*>(entry.bytes.data() + offset);
    // A field filled to its full width has no closing zero, for example a 13-character name, so
    // the search for the end must stop at size.
    return std::string(first, strnlen(first, size));
}

// Shows a name from the pedal in an error text without letting its control bytes through.
std::string printable(const std::string& text)
{
    std::string result;
    for (const char c : text)
    {
        // Without the cast a signed char of 0xFF would be formatted as FFFFFFFF and cut off by the
        // buffer. With it, every escape is four characters, such as \x1B.
        const auto byte = static_cast<unsigned char>(c);
        if (byte >= 0x20 && byte < 0x7F)
        {
            result += c;
        }
        else
        {
            char escaped[8];
            std::snprintf(escaped, sizeof(escaped), "\\x%02X", byte);
            result += escaped;
        }
    }
    return result;
}

bool isNameCharacter(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
}

// Builds a 78-byte section that findSections can read back: the category byte and three of the
// zeros after it form the 32-bit category, and the other 18 zeros are skipped up to the
// placeholder. The placeholder is marked free, so the second pass of editAdd overwrites it through
// replaceEntry.
juce::MemoryBlock newSectionBytes(const VxmListModule& module)
{
    std::vector<uint8_t> bytes(newSectionLeadingZeros, 0);
    bytes.insert(bytes.end(), startMarker.begin(), startMarker.end());
    bytes.push_back(module.getCategory());
    bytes.insert(bytes.end(), newSectionHeaderZeros, 0);

    std::array<uint8_t, entrySize> placeholder;
    // Bytes 23 to 25 keep this fill value, and replaceEntry carries them over as the tail of the
    // module's entry.
    placeholder.fill(freeMark);
    for (size_t i = 0; i < 4; ++i)
        placeholder[idOffset + i] = static_cast<uint8_t>(module.effectId >> (8 * i));
    bytes.insert(bytes.end(), placeholder.begin(), placeholder.end());

    bytes.insert(bytes.end(), endMarker.begin(), endMarker.end());
    return juce::MemoryBlock(bytes.data(), bytes.size());
}

std::array<uint8_t, tailSize> tailOf(const VxmListEntry& entry)
{
    std::array<uint8_t, tailSize> tail{};
    std::copy_n(entry.bytes.begin() + tailOffset, tailSize, tail.begin());
    return tail;
}

void writeEntry(juce::MemoryBlock& image, size_t offset, const VxmListEntry& entry)
{
    // copyFrom overwrites within the block and does not enlarge it, so offsets found earlier stay
    // valid.
    image.copyFrom(entry.bytes.data(), static_cast<int>(offset), entry.bytes.size());
}

// The module's own entry: not free, carrying its id, in every section or in those of its category.
std::optional<size_t> findModuleEntry(const juce::MemoryBlock& image, const std::vector<Section>& sections,
                                      const VxmListModule& module, bool categoryOnly)
{
    for (const auto& section : sections)
    {
        if (categoryOnly && section.category != module.getCategory())
            continue;
        for (const auto offset : section.entryOffsets)
        {
            const auto entry = VxmListEntry::readAt(image, offset);
            // A free entry can still carry an id, as the placeholder of a new section does, so the
            // id alone is not enough. With duplicates the first in file order wins.
            if (!entry.isFree() && entry.getEffectId() == module.effectId)
                return offset;
        }
    }
    return std::nullopt;
}

void replaceEntry(VxmListEdit& edit, size_t offset, const VxmListModule& module)
{
    // The old entry must be read before it is overwritten, because its three tail bytes pass into
    // the new one.
    const auto found = VxmListEntry::readAt(edit.image, offset);
    writeEntry(edit.image, offset, makeVxmListEntry(module, tailOf(found)));
    edit.replace = true;
    edit.sendsModuleFile = true;
    edit.entryOffset = offset;
    edit.entryFileName = module.localFileName;
    edit.result = VxmListEdit::Result::Edited;
}

// mayAddSection: a list that lacks the category gets its section once; a damaged list whose entry walk
// swallows the inserted section is malformed rather than grown again.
VxmListEdit editAdd(const juce::MemoryBlock& image, const std::vector<Section>& sections, const VxmListModule& module,
                    bool mayAddSection = true)
{
    VxmListEdit edit;
    edit.image = image;

    if (const auto own = findModuleEntry(image, sections, module, true))
    {
        const auto entry = VxmListEntry::readAt(image, *own);
        edit.entryOffset = *own;
        edit.entryFileName = getVxmEntryFileName(entry);
        if (entry.isPresent())
        {
            edit.result = VxmListEdit::Result::AlreadyInstalled;
            return edit;
        }
        // Only the presence byte changes. The stored name, version and favourite flag stay, which
        // is why entryFileName above comes from the list and not from the module.
        static_cast<uint8_t*>(edit.image.getData())[*own + presentOffset] = 1;
        edit.restore = true;
        edit.sendsModuleFile = true;
        edit.result = VxmListEdit::Result::Edited;
        return edit;
    }

    const Section* target = nullptr;
    for (const auto& section : sections)
    {
        if (section.category != module.getCategory())
            continue;
        // Takes the first section of the category that has entries, or the first empty one if none
        // has. With an empty section followed by two filled ones, the first filled one is chosen.
        if (target == nullptr || (target->entryOffsets.empty() && !section.entryOffsets.empty()))
            target = &section;
    }

    if (target == nullptr)
    {
        const auto lastEnd = findLastEndMarker(image);
        if (lastEnd == std::string::npos || !mayAddSection)
        {
            edit.result = VxmListEdit::Result::Malformed;
            return edit;
        }
        auto grown = image;
        const auto section = newSectionBytes(module);
        grown.insert(section.getData(), section.getSize(), lastEnd + endMarker.size());
        // The sections are searched again because the inserted one is not in the old list. Passing
        // false limits the recursion to one level.
        auto added = editAdd(grown, findSections(grown), module, false);
        if (!added.isEdited())
        {
            edit.result = VxmListEdit::Result::Malformed;
            return edit;
        }
        added.newSection = true;
        return added;
    }

    // Only the first entry is tested; a free entry further back does not stop the new one from
    // being appended.
    if (!target->entryOffsets.empty() && VxmListEntry::readAt(image, target->entryOffsets.front()).isFree())
    {
        replaceEntry(edit, target->entryOffsets.front(), module);
        return edit;
    }

    // Without the marker, entriesEnd is merely where the walk gave up, not a known end of the
    // entries, so nothing is inserted there.
    if (!target->endsWithMarker)
    {
        edit.result = VxmListEdit::Result::Malformed;
        return edit;
    }

    // An appended entry takes over the tail of the section's last entry, or zeros when the section
    // is empty.
    std::array<uint8_t, tailSize> tail{};
    if (!target->entryOffsets.empty())
        tail = tailOf(VxmListEntry::readAt(image, target->entryOffsets.back()));
    const auto entry = makeVxmListEntry(module, tail);
    // The insertion pushes the end marker and all that follows back by 26 bytes. With entriesEnd
    // at 100, the new entry fills 100 to 125 and the marker moves to 126; offsets behind that
    // point in sections are then out of date.
    edit.image.insert(entry.bytes.data(), entry.bytes.size(), target->entriesEnd);
    edit.append = true;
    edit.sendsModuleFile = true;
    edit.entryOffset = target->entriesEnd;
    edit.entryFileName = module.localFileName;
    edit.result = VxmListEdit::Result::Edited;
    return edit;
}
} // namespace

//==============================================================================
std::vector<Section> vxmlist::findSections(const juce::MemoryBlock& image)
{
    std::vector<Section> sections;
    const auto size = image.getSize();
    const auto* data = bytesOf(image);

    size_t position = 0;
    while (position + startMarker.size() <= size)
    {
        if (!markerAt(image, position, startMarker))
        {
            ++position;
            continue;
        }

        Section section;
        section.markerOffset = position;
        // In a truncated image the missing category bytes count as zero.
        for (size_t i = 0; i < 4 && position + 4 + i < size; ++i)
            section.category |= static_cast<uint32_t>(data[position + 4 + i]) << (8 * i);

        auto p = std::min(position + 8, size);
        // The zeros after the category have no fixed length here, so the first entry starts at the
        // first byte that is not zero.
        while (p < size && data[p] == 0)
            ++p;
        // The comparison is strict: an entry is taken only if at least one more byte follows it.
        // Steps are whole entries, so marker bytes inside an entry are not noticed, while a first
        // byte of 0x3C ends the walk even if no full marker is there.
        while (p + entrySize < size && data[p] != endMarker[0])
        {
            section.entryOffsets.push_back(p);
            p += entrySize;
        }
        section.entriesEnd = p;
        section.endsWithMarker = markerAt(image, p, endMarker);
        sections.push_back(std::move(section));

        if (p >= size)
            break;
        // At this point p is at least 8 bytes past the start marker, so the outer loop always
        // moves forward.
        position = p;
    }
    return sections;
}

size_t vxmlist::findLastEndMarker(const juce::MemoryBlock& image)
{
    // offset is the end of the candidate, not its start, so the unsigned value cannot wrap below
    // zero. An image shorter than a marker skips the loop.
    for (size_t offset = image.getSize(); offset >= endMarker.size(); --offset)
    {
        if (markerAt(image, offset - endMarker.size(), endMarker))
            return offset - endMarker.size();
    }
    return std::string::npos;
}

//==============================================================================
uint32_t VxmListEntry::getEffectId() const
{
    uint32_t id = 0;
    for (size_t i = 0; i < 4; ++i)
        id |= static_cast<uint32_t>(bytes[idOffset + i]) << (8 * i);
    return id;
}

VxmListEntry VxmListEntry::readAt(const juce::MemoryBlock& image, size_t offset)
{
    VxmListEntry entry;
    // An offset too near the end gives an all-zero entry, which has id 0 and is neither free nor
    // present.
    if (offset + entrySize <= image.getSize())
        std::copy_n(bytesOf(image) + offset, entrySize, entry.bytes.begin());
    return entry;
}

std::string getVxmEntryFileName(const VxmListEntry& entry)
{
    return textField(entry, nameOffset, nameSize);
}

std::string getVxmEntryVersion(const VxmListEntry& entry)
{
    return textField(entry, versionOffset, versionSize);
}

std::vector<VxmListEntry> parseVxmListEntries(const juce::MemoryBlock& data)
{
    std::vector<VxmListEntry> entries;
    for (const auto& section : findSections(data))
    {
        for (const auto offset : section.entryOffsets)
        {
            auto entry = VxmListEntry::readAt(data, offset);
            if (entry.getEffectId() != 0)
                entries.push_back(entry);
        }
    }
    return entries;
}

bool isSafeVxmEntryFileName(const std::string& fileName)
{
    static const std::string ending = ".VX2";
    // The ending is case-sensitive and needs a name before it: "MOD.vx2" and ".VX2" both fail. The
    // size test also protects the subtraction in compare.
    if (fileName.size() <= ending.size() ||
        fileName.compare(fileName.size() - ending.size(), ending.size(), ending) != 0)
        return false;
    return std::all_of(fileName.begin(), fileName.end() - static_cast<std::ptrdiff_t>(ending.size()), isNameCharacter);
}

std::vector<VxmListEntry> selectVxmModuleEntries(const std::vector<VxmListEntry>& entries, ErrorReporter& errors)
{
    std::vector<VxmListEntry> modules;
    for (const auto& entry : entries)
    {
        // Free entries go first, since their 0xFF name byte would otherwise be reported as an
        // error. Entries marked as removed are kept.
        if (entry.isFree())
            continue;
        const auto name = getVxmEntryFileName(entry);
        if (!isSafeVxmEntryFileName(name))
        {
            errors.addError("Skipped a module-list entry whose file name is not a plain module name: \"" +
                            printable(name) + "\"");
            continue;
        }
        modules.push_back(entry);
    }
    return modules;
}

//==============================================================================
VxmListModule VxmListModule::of(const VxmEffect& effect)
{
    VxmListModule module;
    module.effectId = effect.getEffectId();
    module.localFileName = effect.getLocalFileName();
    module.versionText = effect.getVersionText();
    module.favourite = effect.favourite;
    return module;
}

VxmListEntry makeVxmListEntry(const VxmListModule& module, const std::array<uint8_t, tailSize>& tail)
{
    // The entry starts as zeros, which pad short texts: "MOD_1.VX2" leaves four zero bytes in the
    // name field. Longer texts are cut at the field width.
    VxmListEntry entry;
    std::copy_n(module.localFileName.begin(), std::min(module.localFileName.size(), nameSize),
                entry.bytes.begin() + nameOffset);
    std::copy_n(module.versionText.begin(), std::min(module.versionText.size(), versionSize),
                entry.bytes.begin() + versionOffset);
    entry.bytes[favouriteOffset] = module.favourite ? 1 : 0;
    entry.bytes[presentOffset] = 1;
    for (size_t i = 0; i < 4; ++i)
        entry.bytes[idOffset + i] = static_cast<uint8_t>(module.effectId >> (8 * i));
    std::copy(tail.begin(), tail.end(), entry.bytes.begin() + tailOffset);
    return entry;
}

VxmListEdit editVxmList(const juce::MemoryBlock& image, const VxmListModule& module, VxmFxCmd cmd)
{
    // The default result is NotFound, so an early return hands back an unchanged copy with that
    // result.
    VxmListEdit edit;
    edit.image = image;
    // The reader ignores entries with id 0, so such a module has no entry to find or to write.
    if (module.effectId == 0)
        return edit;

    const auto sections = findSections(image);
    // Points into the copy, while the offsets come from the original; they match as long as the
    // size is the same. The Add case replaces edit.image, so this pointer must not be used after
    // it.
    auto* data = static_cast<uint8_t*>(edit.image.getData());

    switch (cmd)
    {
    case VxmFxCmd::Modify:
    case VxmFxCmd::Remove:
    {
        // Modify and Remove search all sections, whereas Rewrite and Add look only in those of the
        // module's category.
        const auto offset = findModuleEntry(image, sections, module, false);
        if (!offset)
            return edit;
        edit.entryOffset = *offset;
        edit.entryFileName = getVxmEntryFileName(VxmListEntry::readAt(image, *offset));
        if (cmd == VxmFxCmd::Modify)
        {
            data[*offset + favouriteOffset] = module.favourite ? 1 : 0;
        }
        else
        {
            // The rest of the entry stays in place, so a later add can find it by its id and
            // restore it.
            data[*offset + presentOffset] = 0;
            edit.unlinksModuleFile = true;
        }
        edit.result = VxmListEdit::Result::Edited;
        break;
    }
    case VxmFxCmd::Rewrite:
    {
        const auto offset = findModuleEntry(image, sections, module, true);
        if (offset)
            replaceEntry(edit, *offset, module);
        break;
    }
    case VxmFxCmd::Add:
        edit = editAdd(image, sections, module);
        break;
    }

    // An append adds 26 bytes and an inserted section 78; the other edits keep the size.
    edit.shrank = edit.image.getSize() < image.getSize();
    return edit;
}
