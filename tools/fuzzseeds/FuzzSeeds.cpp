// Writes a few small seed inputs per fuzz target, each in the layout its target reads, from the same
// fixture builders the tests use. Usage: pedalyx_fuzzseeds <corpus folder>
#include "devicemodel/ClipData.h"
#include "devicemodel/PX.h"
#include "devicemodel/PXCommandIds.h"
#include "fuzz/SysExReplyInput.h"
#include "standins/DemoSite.h"
#include "standins/PatchFixtures.h"
#include "standins/PedalCommands.h"
#include "standins/SimulatedPedal.h"
#include "standins/VxmFixtures.h"
#include "standins/VxmListFixtures.h"

#include <juce_core/juce_core.h>
#include <juce_graphics/juce_graphics.h>

#include <algorithm>
#include <cstdio>
#include <stdexcept>
#include <vector>

namespace
{
using Bytes = std::vector<uint8_t>;

// Copies the block, so the result may outlive it; callers pass temporaries.
Bytes bytesOf(const juce::MemoryBlock& block)
{
    const auto* data = static_cast<const uint8_t*>(block.getData());
    return Bytes(data, data + block.getSize());
}

// Takes the UTF-8 form without its terminating zero, so the input ends with the last character of
// the text.
Bytes bytesOf(const juce::String& text)
{
    return Bytes(text.toRawUTF8(), text.toRawUTF8() + text.getNumBytesAsUTF8());
}

// Joins the parts in the order given, and an empty part adds nothing. The seeds are put together
// this way: leading bytes that steer the target, then the file or message itself.
Bytes concat(std::initializer_list<Bytes> parts)
{
    Bytes all;
    for (const auto& part : parts)
        all.insert(all.end(), part.begin(), part.end());
    return all;
}

class Writer
{
public:
    explicit Writer(const juce::File& root) : root(root) {}

    // Each target gets a folder of its own under the root, made on first use. An existing seed of
    // the same name is replaced, so the tool can be run again on the same folder. A file that
    // cannot be written is reported, and the run goes on with the next one.
    void write(const char* target, const std::string& name, const Bytes& bytes)
    {
        const auto folder = root.getChildFile(target);
        folder.createDirectory();
        if (!folder.getChildFile(name).replaceWithData(bytes.data(), bytes.size()))
            std::fprintf(stderr, "cannot write %s/%s\n", target, name.c_str());
    }

private:
    juce::File root;
};

// Builds a patch that differs between seeds only in its effects; name, comments and parameters
// stay the same. An empty list gives a patch without effects.
juce::MemoryBlock typicalPatch(const std::vector<uint32_t>& ids)
{
    standins::PatchDescription d;
    d.name = "Lead";
    d.englishComment = "A lead sound";
    // Given as raw bytes that are not valid UTF-8, so the seed also leads the target to text in
    // another encoding.
    d.japaneseComment = "\x83\x8a\x81\x5b\x83\x68";
    d.effectIds = ids;
    d.patchParams = {1, 2, 0, 0, 0, 0, 0, 120, 0, 0, 0, 0};
    return standins::buildPatchBlock(d);
}

void patchSeeds(Writer& out)
{
    out.write("fuzz_patch_block", "typical", bytesOf(typicalPatch({0x01000010, 0x02000001, 0x0B000003})));
    out.write("fuzz_patch_block", "two-slot", bytesOf(typicalPatch({0x01000010, 1, 0})));
    out.write("fuzz_patch_block", "empty", bytesOf(typicalPatch({})));
    // Built from the lower-level fixture, with the slot table as its only chunk and padding to
    // 256, so the target also sees a patch that lacks the other chunks.
    standins::PatchFixture bare;
    bare.name = "Bare";
    bare.effectIds = {0x01000010};
    bare.chunks = {standins::slotTableChunk(standins::slotRecordsFor(bare.effectIds))};
    bare.padTo = 256;
    out.write("fuzz_patch_block", "bare-padded", bytesOf(standins::buildPatchBlock(bare)));
}

// The layout of the replies target: records split at F7, each a selector byte and the message's data.
void sysExSeeds(Writer& out)
{
    const auto& replied = sysexreplyinput::repliedCommands;
    using sysexreplyinput::unsolicited;

    // State and progress are made once, outside the loop, so all commands talk to the same demo
    // pedal in the order of the list.
    auto state = SimulatedPedal::makeDemoSetup();
    pedalcommands::Progress progress;
    PX px;

    // A message from the pedal as one record of the given selector.
    const auto record = [](uint8_t selector, const Bytes& message)
    {
        Bytes r{selector};
        if (!message.empty() && message.front() == 0xF0)
            r.insert(r.end(), message.begin() + 1, message.end() - 1);
        else if (!message.empty())
        {
            r[0] |= sysexreplyinput::channelMessage;
            r.push_back(message[0] & 0x7F);
            r.insert(r.end(), message.begin() + 1, message.end());
        }
        r.push_back(0xF7);
        return r;
    };

    // Gathers the exchanges of all commands in list order, for one long seed that plays them one
    // after another.
    Bytes connect;
    for (size_t index = 0; index < replied.size(); ++index)
    {
        // Works on a copy, so stepping through the exchange leaves the manager's own command as it
        // was. The lookup is dereferenced at once, so every listed id must be known to the
        // manager.
        Command command(*px.getCommandManager().findCommand(replied[index]));
        CommandRequest request(replied[index]);
        if (replied[index] == PXCommandId::patchLoad)
            request.params[0] = 1;
        auto message = command.begin(request);
        Bytes exchange;
        // Plays the conversation between the command and the pedal: each request goes to the
        // handler, and the replies go back into the command, which then names its next request. It
        // stops when the command is done or has nothing to send, when no handler or no reply is
        // found, or after eight steps at the latest.
        for (int step = 0; step < 8 && !Command::isEmptyMessage(message); ++step)
        {
            const auto requestBytes = pedalwire::toBytes(message);
            const auto* entry = pedalcommands::find(requestBytes);
            if (entry == nullptr)
                break;
            pedalcommands::Exchange ex{state, progress, requestBytes, pedalcommands::argsOf(*entry, requestBytes), {}};
            try
            {
                entry->handler(ex);
            }
            catch (const std::exception&)
            {
                // Leaves only the step loop: records from earlier steps stay in the exchange and
                // are still written.
                break; // a request that needs values this plain one lacks
            }
            bool done = false;
            // All replies of a step are recorded, even those that come after the one that
            // completes the command.
            for (const auto& reply : ex.replies)
            {
                exchange = concat({exchange, record(static_cast<uint8_t>(index), reply)});
                command.handleMessage(pedalwire::toMidiMessage(reply), done);
            }
            if (done || ex.replies.empty())
                break;
            // The flag is needed for the call but not read; the end shows as an empty message in
            // the loop's condition.
            bool isLast = false;
            message = command.getNextMessage(isLast);
        }
        // A command without any reply gets no file, so the numbers in the file names can have
        // gaps. The number is the command's index, the same value as the selector in its records.
        if (!exchange.empty())
        {
            out.write("fuzz_sysex_replies", "reply-" + std::to_string(index), exchange);
            connect = concat({connect, exchange});
        }
    }
    out.write("fuzz_sysex_replies", "connect", connect);

    Bytes notifications;
    notifications = concat({notifications, record(unsolicited, pedalcommands::parameterMessage(0, 2, 3, 40))});
    notifications = concat({notifications, record(unsolicited, pedalcommands::editBufferDump(state))});
    notifications = concat({notifications, record(unsolicited, pedalcommands::patchDataMessage(state, 0))});
    for (const auto& selection : pedalcommands::selectionMessages(state, 1))
        notifications = concat({notifications, record(unsolicited, selection)});
    // The unsolicited messages follow the complete set of replies, so the target handles them
    // after the same exchanges as in the "connect" seed.
    out.write("fuzz_sysex_replies", "notifications", concat({connect, notifications}));
}

// Always 18 bytes: the id in 4 with the lowest byte first, 1 of flags, 9 of name and 4 of version.
// The id 0x02000009 is written as 09 00 00 02.
Bytes listHeader(uint32_t effectId, uint8_t flags, const std::string& name, const std::string& version)
{
    Bytes header;
    for (int i = 0; i < 4; ++i)
        header.push_back(static_cast<uint8_t>(effectId >> (8 * i)));
    header.push_back(flags);
    auto padded = name;
    // Fills up with zeros or cuts to fit: "CHORUS" gets three zeros. A version such as "1.00"
    // fills its four bytes exactly and has no terminator.
    padded.resize(9, '\0');
    header.insert(header.end(), padded.begin(), padded.end());
    auto v = version;
    v.resize(4, '\0');
    header.insert(header.end(), v.begin(), v.end());
    return header;
}

void moduleListSeeds(Writer& out)
{
    namespace fx = vxmlistfixtures;
    // The list holds categories 1 and 2, and the top byte of each id is its category. The ids in
    // the headers are chosen against this list: 0x09000001 belongs to neither category, 0x02000009
    // is new in a category with a free entry, and 0x02000003 is the module marked as removed.
    auto drive = fx::module("DRIVE", "1.00", 0x01000010);
    drive.tail = {0x11, 0x22, 0x33};
    const auto list = bytesOf(fx::makeListFile({{1, {drive, fx::module("FUZZ", "1.10", 0x01000011, true)}},
                                                {2,
                                                 {fx::module("DELAY", "2.00", 0x02000001), fx::freeEntry(0x02000002),
                                                  fx::removedModule("ECHO", "1.01", 0x02000003)},
                                                 18,
                                                 6}},
                                               8));
    // flags: bit 0 favourite, bits 1-2 the edit (modify, remove, add, rewrite).
    out.write("fuzz_module_list", "add-new-category", concat({listHeader(0x09000001, 2 << 1, "NEWCAT", "1.00"), list}));
    out.write("fuzz_module_list", "add-into-free", concat({listHeader(0x02000009, 2 << 1, "CHORUS", "1.00"), list}));
    out.write("fuzz_module_list", "restore", concat({listHeader(0x02000003, 2 << 1, "ECHO", "1.01"), list}));
    out.write("fuzz_module_list", "remove", concat({listHeader(0x01000011, 1 << 1, "FUZZ", "1.10"), list}));
    // The edit bits are 0 here, which is modify, and only the favourite bit is set. For
    // comparison, 2 << 1 = 4 is add and 3 << 1 = 6 is rewrite.
    out.write("fuzz_module_list", "favourite", concat({listHeader(0x01000010, 1, "DRIVE", "1.00"), list}));
    out.write("fuzz_module_list", "rewrite", concat({listHeader(0x02000001, 3 << 1, "DELAY", "2.10"), list}));

    fx::Entry markerInName;
    markerInName.fileName = "X<<<";
    markerInName.version = "1.00";
    markerInName.effectId = 0x01000001;
    out.write("fuzz_module_list", "swallowed-section",
              concat({listHeader(0x09000001, 2 << 1, "N", "1.00"),
                      bytesOf(fx::makeListFile({{1, {markerInName}, 18, 0, false}}, 4))}));
}

void clipSeeds(Writer& out)
{
    const std::vector<uint32_t> clipIds{0x02000001, 0x0B000003};
    // The slot table's payload holds one record of 24 bytes per effect. The loop below cuts it
    // into the clip's blocks, so the blocks stand in the same order as effectIds.
    const auto records = standins::slotTableChunk(standins::slotRecordsFor(clipIds)).payload;
    ClipData clip;
    clip.mask32 = 0x1;
    clip.mask64 = 0x1;
    clip.name = "Clip";
    for (size_t i = 0; i < clipIds.size(); ++i)
        clip.blocks.emplace_back(records.data() + 24 * i, 24);
    clip.effectIds = clipIds;
    juce::MemoryBlock file;
    std::string error;
    ClipFile::encode(clip, file, error);

    const auto fileBytes = bytesOf(file);
    // The length goes in front, low byte first, so that the target can tell where the clip file
    // ends; 300 bytes would give 2C 01. Two bytes can count no further than 65535, so the clip has
    // to stay small.
    const Bytes sized{static_cast<uint8_t>(fileBytes.size() & 0xFF), static_cast<uint8_t>(fileBytes.size() >> 8)};
    // After the clip file come two more bytes and then the patch that receives the clip. The
    // second seed differs from the first in those two bytes and in using a patch without effects.
    out.write("fuzz_clip", "into-middle",
              concat({sized, fileBytes, {1, 0}, bytesOf(typicalPatch({0x01000010, 0x0C000001}))}));
    out.write("fuzz_clip", "into-empty-limited", concat({sized, fileBytes, {0, 40}, bytesOf(typicalPatch({}))}));
}

void moduleFileSeeds(Writer& out)
{
    using namespace vxmfixtures;
    out.write("fuzz_module_file", "typical-english",
              concat({{1}, bytesOf(makeModuleFile(makeTypicalModule(0x01000001, "COMP", 3)))}));
    // Starts from the typical module and adds a parameter chunk and a description chunk whose
    // texts are raw bytes that are not valid UTF-8.
    auto japanese = makeTypicalModule(0x02000001, "DELAY", 2);
    japanese.chunks.push_back(parameterChunk(false, {{"Time", "\x8e\x9e\x8a\xd4", false, true}}));
    japanese.chunks.push_back(descriptionChunk(false, "\x83\x66\x83\x42\x83\x8c\x83\x43"));
    out.write("fuzz_module_file", "japanese-checked-id", concat({{2}, bytesOf(makeModuleFile(japanese))}));
    ModuleDescription bare;
    bare.effectId = 0x03000001;
    out.write("fuzz_module_file", "bare", concat({{1}, bytesOf(makeModuleFile(bare))}));
    auto deep = makeTypicalModule(0x01000002, "DEEP", 1);
    // Swaps the first chunk's text for 80 opening brackets that are never closed, so a parser goes
    // down 80 levels and then meets the end of the text. The typical module must have at least one
    // chunk for this.
    deep.chunks.front().payload = "{\"Parameters\":" + std::string(80, '[');
    out.write("fuzz_module_file", "deep-parameters", concat({{1}, bytesOf(makeModuleFile(deep))}));
}

void archiveSeeds(Writer& out)
{
    using namespace vxmfixtures;
    // The same module file goes into two archives, once under a plain name and once under the name
    // that is damaged below. The byte in front is 0 for these and 1 for the bundle of patches.
    const auto module = makeModuleFile(makeTypicalModule(0x01000001, "COMP", 2));
    out.write("fuzz_module_archive", "module", concat({{0}, bytesOf(makeZip({{"COMP.VX2", module}}))}));
    out.write("fuzz_module_archive", "bundle",
              concat({{1},
                      bytesOf(makeZip({{"Patches/Lead.dqpt", typicalPatch({0x01000010})},
                                       {"Patches/", juce::MemoryBlock()},
                                       {"Clean.dqpt", typicalPatch({})}}))}));

    // An entry name that ends in a cut-off UTF-8 sequence, patched into the archive's bytes.
    auto cut = bytesOf(makeZip({{"MODULE.VXX", module}}));
    const std::string placeholder = "MODULE.VXX";
    for (auto at = std::search(cut.begin(), cut.end(), placeholder.begin(), placeholder.end()); at != cut.end();
         at = std::search(at + 1, cut.end(), placeholder.begin(), placeholder.end()))
        *(at + 9) = 0xF0;
    out.write("fuzz_module_archive", "name-cut-utf8", concat({{0}, cut}));
}

void documentSeeds(Writer& out)
{
    // Each document is the whole input, with no leading byte to say which kind it is.
    demosite::Contents contents;
    const juce::String base = "http://127.0.0.1:8080/";
    out.write("fuzz_server_documents", "app-versions", bytesOf(demosite::appVersionList("1.2.3")));
    out.write("fuzz_server_documents", "model-versions", bytesOf(demosite::modelVersionList(0x6E, "1.10")));
    out.write("fuzz_server_documents", "catalogue", bytesOf(demosite::catalogue(contents, base)));
    out.write("fuzz_server_documents", "news", bytesOf(demosite::newsIndex(contents, base)));
}
} // namespace

// Small pictures in each format the navigation bar decodes: opaque and transparent, colour and grey.
void pictureSeeds(Writer& out)
{
    // The gradient runs from opaque teal to half transparent orange. Only the ARGB picture can
    // keep both its colours and its changing alpha; the same drawing becomes opaque in RGB and one
    // channel in the grey picture. The GIF further down is spelled out in bytes because JUCE reads
    // that format but does not write it.
    const auto encoded = [](juce::ImageFileFormat&& format, juce::Image::PixelFormat pixels, int width, int height)
    {
        juce::Image picture(pixels, width, height, true);
        juce::Graphics g(picture);
        g.setGradientFill(juce::ColourGradient(juce::Colours::teal, 0.0f, 0.0f, juce::Colours::orange.withAlpha(0.5f),
                                               (float)width, (float)height, false));
        g.fillAll();
        juce::MemoryOutputStream stream;
        format.writeImageToStream(picture, stream);
        return bytesOf(stream.getMemoryBlock());
    };
    out.write("fuzz_picture", "rgb.png", encoded(juce::PNGImageFormat(), juce::Image::RGB, 12, 8));
    out.write("fuzz_picture", "argb.png", encoded(juce::PNGImageFormat(), juce::Image::ARGB, 8, 8));
    out.write("fuzz_picture", "grey.png", encoded(juce::PNGImageFormat(), juce::Image::SingleChannel, 6, 4));
    out.write("fuzz_picture", "colour.jpg", encoded(juce::JPEGImageFormat(), juce::Image::RGB, 24, 16));
    // The smallest GIF there is: one transparent pixel.
    out.write("fuzz_picture", "pixel.gif",
              {0x47, 0x49, 0x46, 0x38, 0x39, 0x61, 0x01, 0x00, 0x01, 0x00, 0x80, 0x00, 0x00, 0xFF, 0xFF,
               0xFF, 0x00, 0x00, 0x00, 0x21, 0xF9, 0x04, 0x01, 0x00, 0x00, 0x00, 0x00, 0x2C, 0x00, 0x00,
               0x00, 0x00, 0x01, 0x00, 0x01, 0x00, 0x00, 0x02, 0x02, 0x44, 0x01, 0x00, 0x3B});
}

int main(int argc, char** argv)
{
    if (argc != 2)
    {
        std::fprintf(stderr, "usage: %s <corpus folder>\n", argv[0]);
        return 2;
    }
    // Has to exist before JUCE is used and to outlive that use, so it comes before the writer and
    // lasts until main() returns.
    const juce::ScopedJuceInitialiser_GUI juce;
    // A relative path is taken from the current folder, and an absolute one is used as it is. The
    // calls below share only this writer and fill different target folders, so their order does
    // not matter.
    Writer out(juce::File::getCurrentWorkingDirectory().getChildFile(argv[1]));
    patchSeeds(out);
    sysExSeeds(out);
    moduleListSeeds(out);
    clipSeeds(out);
    moduleFileSeeds(out);
    archiveSeeds(out);
    documentSeeds(out);
    pictureSeeds(out);
    return 0;
}
