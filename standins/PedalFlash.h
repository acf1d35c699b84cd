#pragma once

#include "standins/PedalWire.h"

#include <cstdint>
#include <map>
#include <optional>
#include <string>

// The file system's result codes as the pedal sends them in its status replies.
namespace flashstatus
{
constexpr int32_t ok = 0;
constexpr int32_t badStatus = -1;
constexpr int32_t badParameter = -2;
constexpr int32_t diskAccess = -3;
constexpr int32_t noSpace = -4;
constexpr int32_t invalidFormat = -5;
constexpr int32_t notFound = -6;
constexpr int32_t already = -7;
constexpr int32_t endOfFile = -8;
constexpr int32_t badCrc = -100;
constexpr int32_t tooLarge = -101;
} // namespace flashstatus

// The pedal's flash file system: named files, a capacity and a file limit, and the open handles of
// the transfers in progress. A file written through a handle replaces the stored one when the handle
// is closed; what it holds counts against the free space from the first chunk on.
struct PedalFlash
{
    using MidiBytes = pedalwire::MidiBytes;

    static constexpr uint8_t openForWriting = 1;
    static constexpr uint8_t openForReading = 2;

    struct OpenFile
    {
        std::string name;
        bool writing = false;
        MidiBytes data;      // the whole file when reading, what has arrived when writing
        size_t position = 0; // next byte to read
    };

    uint32_t totalBytes = 4u * 1024u * 1024u;
    size_t maxFiles = 200;
    std::map<std::string, MidiBytes> files;

    std::map<uint32_t, OpenFile> handles;
    uint32_t nextHandle = 1;
    int flushCount = 0;

    uint32_t usedBytes() const;
    uint32_t freeBytes() const;

    // Each returns a result code of flashstatus.
    int32_t open(const std::string& name, uint8_t mode, uint32_t& handle);
    // Up to length bytes from the handle's position; endOfFile when nothing is left.
    int32_t read(uint32_t handle, uint32_t length, MidiBytes& chunk);
    // noSpace, and nothing written, when the chunk does not fit.
    int32_t write(uint32_t handle, const MidiBytes& chunk);
    int32_t close(uint32_t handle);
    int32_t unlink(const std::string& name);
    void flush();
};
