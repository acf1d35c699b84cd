// The connection's document readers, kept apart from the fetch and cache logic. These read only the
// fields the connection keeps; the module records and the module loads join in the catalogue reader.

#include "library/ServerConnection.h"

#include "common/Constants.h"

#include <algorithm>

namespace
{
// The parsed top-level object; a text that is empty or no JSON object is no usable document.
juce::var parseDocument(const juce::String& text)
{
    if (text.isEmpty())
        throw ServerStatus::ServerError;

    juce::var parsed;
    if (juce::JSON::parse(text, parsed).failed() || parsed.getDynamicObject() == nullptr)
        throw ServerStatus::ServerError;
    return parsed;
}

std::string textOf(const juce::var& object, const char* key)
{
    return object.getProperty(key, juce::var()).toString().toStdString();
}

uint32_t hexIdOf(const juce::var& object, const char* key)
{
    const auto text = object.getProperty(key, juce::var()).toString().trim();
    if (!text.containsAnyOf("0123456789abcdefABCDEF"))
        throw ServerStatus::ServerError;
    return (uint32_t)text.getHexValue64();
}
} // namespace

ServerConnection::DocumentInstaller ServerConnection::readAppVersion(const juce::String& text)
{
    const auto document = parseDocument(text);
    std::vector<AppVersionInfo> table;
    if (const auto* apps = document.getProperty("apps", juce::var()).getArray())
        for (const auto& app : *apps)
            table.push_back({textOf(app, "appName"), textOf(app, "appVersionWin"), textOf(app, "appVersionMac")});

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
    const auto document = parseDocument(text);
    std::vector<ModelVersionInfo> table;
    if (const auto* models = document.getProperty("models", juce::var()).getArray())
        for (const auto& model : *models)
            table.push_back({hexIdOf(model, "modelId"), textOf(model, "modelVersion")});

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
    const auto document = parseDocument(text);
    const auto archiveUrl = textOf(document, "vxm_url");

    std::vector<std::shared_ptr<const ServerModelInfo>> table;
    if (const auto* models = document.getProperty("models", juce::var()).getArray())
    {
        for (const auto& model : *models)
        {
            auto info = std::make_shared<ServerModelInfo>();
            info->modelId = hexIdOf(model, "modelId");
            info->modelName = textOf(model, "modelName");
            info->jpegImage = textOf(model, "jpegImage");
            info->editor = (bool)model.getProperty("editor", false);
            info->patch = (bool)model.getProperty("patch", false);
            table.push_back(std::move(info));
        }
    }

    return [this, table, archiveUrl](bool notify)
    {
        {
            std::lock_guard<std::mutex> lock(tablesMutex);
            vxmUrl = archiveUrl;
            serverModels = table;
        }
        // The report waits for the listed modules; with no module records yet there is nothing to wait for.
        if (!waitForModuleLoads([] { return true; }))
            return;
        if (notify)
            call([](ConnectionListener*& listener) { listener->serverInfoReceived(); });
    };
}

ServerConnection::DocumentInstaller ServerConnection::readNewsInfo(const juce::String& text)
{
    const auto document = parseDocument(text);

    juce::ValueTree root("root");
    root.setProperty("name", "root", nullptr);
    if (const auto* models = document.getProperty("models", juce::var()).getArray())
    {
        for (const auto& model : *models)
        {
            juce::ValueTree modelTree("ModelTree");
            modelTree.setProperty("modelid", (int)hexIdOf(model, "modelId"), nullptr);
            modelTree.setProperty("name", model.getProperty("modelName", juce::var()).toString(), nullptr);
            root.appendChild(modelTree, nullptr);
        }
    }

    return [this, root](bool notify)
    {
        if (notify)
            call([root](ConnectionListener*& listener) { listener->newsInfoReceived(root); });
    };
}

AppVersionInfo ServerConnection::getAppVersion() const
{
    std::lock_guard<std::mutex> lock(tablesMutex);
    if (appVersions.empty())
        return {};

    const auto found =
        std::find_if(appVersions.begin(), appVersions.end(),
                     [](const AppVersionInfo& info) { return info.appName == constants::appVersionListName; });
    return found != appVersions.end() ? *found : appVersions.front();
}

std::string ServerConnection::getModelVersion(uint32_t modelId) const
{
    std::lock_guard<std::mutex> lock(tablesMutex);
    for (const auto& info : modelVersions)
        if (info.modelId == modelId)
            return info.modelVersion;
    return {};
}
