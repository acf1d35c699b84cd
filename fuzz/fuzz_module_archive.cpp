// Module archives and patch bundles from the web: unpacked onto the disk of a scratch folder, as one
// module file (first byte even) or into a folder (odd).
#include "fuzz/FuzzSupport.h"
#include "library/VxmLoader.h"

#include <stdexcept>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzzsupport::Input input(data, size);
    const bool intoFolder = (input.byte() & 1) != 0;
    const auto archiveBytes = input.rest();

    const auto scratch = fuzzsupport::freshScratchFolder("pedalyx-fuzz-archive");
    const auto archive = scratch.getChildFile("download.tmp");
    if (!archive.replaceWithData(archiveBytes.getData(), archiveBytes.getSize()))
        return 0;
    const auto output = scratch.getChildFile("out");
    if (intoFolder)
        output.createDirectory();

    ErrorReporter errors;
    VxmLoader::Settings settings;
    settings.errors = &errors;
    VxmLoader loader(settings);

    auto outputPath = intoFolder ? output.getFullPathName().toStdString()
                                 : output.getChildFile("MOD_1.vx2").getFullPathName().toStdString();
    if (!intoFolder)
        output.createDirectory();
    try
    {
        const auto written = loader.unzipArchive(archive, "http://127.0.0.1/archive/FUZZ.zip", outputPath);
        // Nothing lands outside the output folder.
        for (const auto& path : written)
            if (!juce::File(path).isAChildOf(output))
                std::abort();
    }
    catch (const std::runtime_error&)
    {
    }
    return 0;
}
