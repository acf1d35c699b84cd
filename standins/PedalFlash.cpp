/*
 * Keeps named files in memory and serves them through numbered handles, answering with flashstatus
 * codes. A transfer runs open, then read or write as often as needed, then close. Written bytes
 * gather in the handle and reach the stored files only at close, so until then the old content
 * stays in place. Files and handles together decide free space, the file limit and which opens or
 * unlinks are refused.
 */
#include "standins/PedalFlash.h"

#include <algorithm>

uint32_t PedalFlash::usedBytes() const
{
    // Replacing a file counts the old and the new bytes until close: 100 stored and 60 arrived
    // make 160. The 64-bit sum is capped so that it can't wrap.
    uint64_t used = 0;
    for (const auto& [name, data] : files)
        used += data.size();
    for (const auto& [handle, file] : handles)
        if (file.writing)
            used += file.data.size();
    return static_cast<uint32_t>(std::min<uint64_t>(used, 0xFFFFFFFFu));
}

uint32_t PedalFlash::freeBytes() const
{
    const auto used = usedBytes();
    return used >= totalBytes ? 0 : totalBytes - used;
}

int32_t PedalFlash::open(const std::string& name, uint8_t mode, uint32_t& handle)
{
    if (name.empty() || (mode != openForWriting && mode != openForReading))
        return flashstatus::badParameter;

    // Several readers may share a file, but a writer needs it alone.
    for (const auto& [h, file] : handles)
        if (file.name == name && (file.writing || mode == openForWriting))
            return flashstatus::already;

    OpenFile file;
    file.name = name;
    if (mode == openForReading)
    {
        const auto found = files.find(name);
        if (found == files.end())
            return flashstatus::notFound;
        file.data = found->second;
    }
    else
    {
        // New files still being written hold a place under the limit: with 199 stored and one new
        // file open, another new name is refused. Overwriting a stored file needs no place.
        size_t pendingNew = 0;
        for (const auto& [h, other] : handles)
            if (other.writing && files.count(other.name) == 0)
                ++pendingNew;
        if (files.count(name) == 0 && files.size() + pendingNew >= maxFiles)
            return flashstatus::noSpace;
        file.writing = true;
    }

    handle = nextHandle++;
    handles[handle] = std::move(file);
    return flashstatus::ok;
}

int32_t PedalFlash::read(uint32_t handle, uint32_t length, MidiBytes& chunk)
{
    const auto found = handles.find(handle);
    if (found == handles.end() || found->second.writing)
        return flashstatus::badParameter;

    auto& file = found->second;
    if (file.position >= file.data.size())
        return flashstatus::endOfFile;

    const size_t count = std::min<size_t>(length, file.data.size() - file.position);
    const auto start = file.data.begin() + static_cast<std::ptrdiff_t>(file.position);
    chunk.assign(start, start + static_cast<std::ptrdiff_t>(count));
    file.position += count;
    return flashstatus::ok;
}

int32_t PedalFlash::write(uint32_t handle, const MidiBytes& chunk)
{
    const auto found = handles.find(handle);
    if (found == handles.end() || !found->second.writing)
        return flashstatus::badParameter;
    if (chunk.size() > freeBytes())
        return flashstatus::noSpace;

    auto& data = found->second.data;
    data.insert(data.end(), chunk.begin(), chunk.end());
    return flashstatus::ok;
}

int32_t PedalFlash::close(uint32_t handle)
{
    const auto found = handles.find(handle);
    if (found == handles.end())
        return flashstatus::badParameter;

    if (found->second.writing)
        files[found->second.name] = std::move(found->second.data);
    handles.erase(found);
    return flashstatus::ok;
}

int32_t PedalFlash::unlink(const std::string& name)
{
    // Any open handle on the name, reading or writing, blocks the removal.
    for (const auto& [h, file] : handles)
        if (file.name == name)
            return flashstatus::already;
    return files.erase(name) > 0 ? flashstatus::ok : flashstatus::notFound;
}

void PedalFlash::flush()
{
    ++flushCount;
}
