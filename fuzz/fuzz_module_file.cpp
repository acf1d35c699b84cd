// Effect-module files, from the pedal, an archive or the module cache: read in the language the first
// byte chooses, against an expected effect id or none, and the icon of a module that loads decoded.
#include "devicemodel/VxmEffect.h"
#include "devicemodel/VxmIconDecoder.h"
#include "fuzz/FuzzSupport.h"
#include "library/VxmLoader.h"

#include <juce_graphics/juce_graphics.h>

#include <stdexcept>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzzsupport::Input input(data, size);
    const uint8_t flags = input.byte();
    const auto file = input.rest();

    ErrorReporter errors;
    VxmLoader::Settings settings;
    settings.errors = &errors;
    const bool english = (flags & 1) != 0;
    settings.isEnglish = [english] { return english; };
    VxmLoader loader(settings);

    VxmEffect effect;
    effect.fileName = "FUZZ.zip";
    effect.localPath = "/modules/FUZZ_1.vx2";
    if ((flags & 2) != 0 && file.getSize() >= 100)
        effect.expectedId = static_cast<const uint8_t*>(file.getData())[96] | 0x01000000u;
    try
    {
        loader.parseVxm(file, &effect);
    }
    catch (const std::runtime_error&)
    {
        return 0;
    }

    if (effect.iconSize > 0)
        decodeVxmIcon(effect.iconBytes.get(), effect.iconSize);
    return 0;
}
