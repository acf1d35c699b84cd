// The connection's document readers, kept apart from the fetch and cache logic. ServerDocuments reads
// the texts; the steps returned here put the tables in place and, for the catalogue, load its modules.

#include "library/ServerConnection.h"

#include "library/ServerDocuments.h"

#include <memory>

namespace
{
// An empty text (a failed download or a missing cache file) fails quietly; an unusable one says why.
template <typename Parse> auto readDocument(ErrorReporter& errors, const juce::String& text, Parse parse)
{
    try
    {
        return parse(text);
    }
    catch (const ServerDocumentError& e)
    {
        if (text.isNotEmpty())
            errors.addError(e.what());
        throw ServerStatus::ServerError;
    }
}
} // namespace

ServerConnection::DocumentInstaller ServerConnection::readAppVersion(const juce::String& text)
{
    auto table = readDocument(*this, text, ServerDocuments::parseAppVersions);

    return [this, table](bool notify)
    {
        {
            std::lock_guard<std::mutex> lock(tablesMutex);
            appVersions = table;
        }
        if (notify && !table.empty())
            call([](ConnectionListener*& listener) { listener->appVersionReceived(); });
    };
}

ServerConnection::DocumentInstaller ServerConnection::readModelVersion(const juce::String& text)
{
    auto table = readDocument(*this, text, ServerDocuments::parseModelVersions);

    return [this, table](bool notify)
    {
        {
            std::lock_guard<std::mutex> lock(tablesMutex);
            modelVersions = table;
        }
        if (notify && !table.empty())
            call([](ConnectionListener*& listener) { listener->modelVersionReceived(); });
    };
}

ServerConnection::DocumentInstaller ServerConnection::readServerInfo(const juce::String& text)
{
    auto catalogue = std::make_shared<const Catalogue>(readDocument(*this, text, ServerDocuments::parseCatalogue));

    return [this, catalogue](bool notify)
    {
        for (const auto& rejected : catalogue->rejectedModules)
            addError(rejected);

        // The loads ask for the archive address, so it changes first; the models follow once their
        // modules are ready, and until then readers keep the previous table.
        {
            std::lock_guard<std::mutex> lock(tablesMutex);
            vxmUrl = catalogue->vxmUrl;
        }

        CatalogueModuleLoad load(*catalogue);
        if (!waitForModuleLoads([&load] { return load.poll(); }))
            return;

        std::vector<std::shared_ptr<const ServerModelInfo>> table;
        for (const auto& model : load.getModels())
            table.push_back(std::make_shared<const ServerModelInfo>(model));
        {
            std::lock_guard<std::mutex> lock(tablesMutex);
            serverModels.swap(table);
        }

        if (notify)
            call([](ConnectionListener*& listener) { listener->serverInfoReceived(); });
    };
}

ServerConnection::DocumentInstaller ServerConnection::readNewsInfo(const juce::String& text)
{
    const auto tree = readDocument(*this, text, ServerDocuments::parseNews);

    return [this, tree](bool notify)
    {
        if (notify)
            call([tree](ConnectionListener*& listener) { listener->newsInfoReceived(tree); });
    };
}

AppVersionInfo ServerConnection::getAppVersion() const
{
    std::lock_guard<std::mutex> lock(tablesMutex);
    return ServerDocuments::selectAppVersion(appVersions);
}

std::string ServerConnection::getModelVersion(uint32_t modelId) const
{
    std::lock_guard<std::mutex> lock(tablesMutex);
    return ServerDocuments::findModelVersion(modelVersions, modelId);
}
