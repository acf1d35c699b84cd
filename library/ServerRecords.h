#pragma once

#include <cstdint>
#include <string>

// What the server connection keeps of the web service's documents. These hold only the fields the
// connection itself needs; the document readers own the full records.
struct AppVersionInfo
{
    std::string appName;
    std::string appVersionWin;
    std::string appVersionMac;
};

struct ModelVersionInfo
{
    uint32_t modelId = 0;
    std::string modelVersion;
};

struct ServerModelInfo
{
    uint32_t modelId = 0;
    std::string modelName;
    std::string jpegImage;
    bool editor = false;
    bool patch = false;
};
