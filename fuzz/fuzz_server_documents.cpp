// The web service's four documents: every input is read as each of them, as the download and the cache
// turn their bytes into text.
#include "library/ServerDocuments.h"

#include <stdexcept>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const auto text = juce::String::fromUTF8(reinterpret_cast<const char*>(data), static_cast<int>(size));

    try
    {
        ServerDocuments::selectAppVersion(ServerDocuments::parseAppVersions(text));
    }
    catch (const std::exception&)
    {
    }
    try
    {
        ServerDocuments::findModelVersion(ServerDocuments::parseModelVersions(text), 0x6E);
    }
    catch (const std::exception&)
    {
    }
    try
    {
        const auto catalogue = ServerDocuments::parseCatalogue(text);
        for (const auto& model : catalogue.models)
            for (const auto& module : model.modules)
                if (!ServerDocuments::isUsableModuleFileName(module.fileName))
                    std::abort();
    }
    catch (const std::exception&)
    {
    }
    try
    {
        ServerDocuments::parseNews(text).toXmlString();
    }
    catch (const std::exception&)
    {
    }
    return 0;
}
