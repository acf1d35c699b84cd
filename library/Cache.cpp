#include "library/Cache.h"

#include "common/Constants.h"
#include "library/ServerConnection.h"

#include <algorithm>
#include <mutex>

namespace
{
// Two saves at once must not pick the same temporary file; loads need no lock, as an entry is only
// ever replaced whole.
std::mutex saveMutex;

bool isSeparator(char c)
{
    return c == '/' || c == '\\';
}

// Reads through the one open handle until it ends. The framework's whole-file reads ask the path for
// the size, and a save that replaces the entry in between would cut the copy being read.
bool readWholeFile(const juce::File& file, juce::MemoryBlock& data)
{
    juce::FileInputStream stream(file);
    if (!stream.openedOk())
        return false;

    juce::MemoryOutputStream contents(data, false);
    char buffer[16384];
    for (;;)
    {
        const int got = stream.read(buffer, (int)sizeof(buffer));
        if (got < 0)
            return false;
        if (got == 0)
            return true;
        contents.write(buffer, (size_t)got);
    }
}
} // namespace

juce::File Cache::getCacheFolder()
{
    return juce::File(juce::String::fromUTF8(ServerConnection::getLocalDataPath().c_str()))
        .getChildFile(constants::cacheFolder);
}

bool Cache::isAcceptableName(const std::string& name)
{
    if (name.empty() || isSeparator(name.front()))
        return false;

    // A drive prefix ("C:") would make the name absolute on Windows.
    if (name.size() >= 2 && name[1] == ':')
        return false;

    for (unsigned char c : name)
        if (c < 0x20 || c == 0x7f)
            return false;

    size_t start = 0;
    while (start <= name.size())
    {
        size_t end = start;
        while (end < name.size() && !isSeparator(name[end]))
            ++end;

        const auto component = name.substr(start, end - start);
        if (component.empty() || component == "." || component == "..")
            return false;

        start = end + 1;
    }
    return true;
}

juce::File Cache::getFile(const std::string& name)
{
    if (!isAcceptableName(name))
        return {};

    const auto folder = getCacheFolder();
    auto file = folder.getChildFile(juce::String::fromUTF8(name.c_str()));
    return file.isAChildOf(folder) ? file : juce::File();
}

bool Cache::Save(const std::string& name, const Writer& writer)
{
    const auto file = getFile(name);
    if (file == juce::File() || file.isDirectory())
        return false;

    std::lock_guard<std::mutex> lock(saveMutex);
    if (!file.getParentDirectory().createDirectory().wasOk())
        return false;

    juce::TemporaryFile temporary(file);
    {
        juce::FileOutputStream stream(temporary.getFile(), bufferSize);
        if (!stream.openedOk())
            return false;

        writer(stream);
        stream.flush();
        if (!stream.getStatus().wasOk())
            return false;
    }
    return temporary.overwriteTargetFileWithTemporary();
}

bool Cache::Save(const std::string& name, const juce::String& text)
{
    return Save(name, Writer([&text](juce::FileOutputStream& stream) { stream.writeString(text); }));
}

bool Cache::Save(const std::string& name, const juce::MemoryBlock& data)
{
    return Save(name,
                Writer([&data](juce::FileOutputStream& stream) { stream.write(data.getData(), data.getSize()); }));
}

juce::String Cache::Load(const std::string& name)
{
    const auto file = getFile(name);
    juce::MemoryBlock data;
    if (file == juce::File() || !file.existsAsFile() || !readWholeFile(file, data))
        return {};

    // The zero byte that ends a text entry ends the text.
    const auto* bytes = static_cast<const char*>(data.getData());
    const auto* end = std::find(bytes, bytes + data.getSize(), '\0');
    return juce::String::fromUTF8(bytes, (int)(end - bytes));
}

bool Cache::Load(const std::string& name, juce::MemoryBlock& data)
{
    const auto file = getFile(name);
    if (file == juce::File() || !file.existsAsFile())
        return false;

    juce::MemoryBlock contents;
    if (!readWholeFile(file, contents))
        return false;

    data = std::move(contents);
    return true;
}

bool Cache::SetAside(const std::string& name)
{
    const auto file = getFile(name);
    if (file == juce::File() || !file.existsAsFile())
        return false;

    std::lock_guard<std::mutex> lock(saveMutex);
    const auto aside = file.getSiblingFile(file.getFileName() + ".unusable");
    return file.moveFileTo(aside);
}
