/*
 * Converts numbers and raw bytes to the 7-bit form that system-exclusive data requires, and back
 * for packed bytes. Groups go out lowest first, the order in which SysExMessage's L7 readers
 * expect them.
 */
#include "devicelink/SysExEncoding.h"

#include <zlib.h>

#include <algorithm>

void appendUInt14L7(std::vector<uint8_t>& out, uint32_t value)
{
    // 300 becomes 2C 02, as 300 = 2 * 128 + 44; bits above the fourteenth are dropped.
    out.push_back(static_cast<uint8_t>(value & 0x7F));
    out.push_back(static_cast<uint8_t>((value >> 7) & 0x7F));
}

void appendUInt32L7(std::vector<uint8_t>& out, uint32_t value)
{
    out.push_back(static_cast<uint8_t>(value & 0x7F));
    out.push_back(static_cast<uint8_t>((value >> 7) & 0x7F));
    out.push_back(static_cast<uint8_t>((value >> 14) & 0x7F));
    out.push_back(static_cast<uint8_t>((value >> 21) & 0x7F));
    // Only 4 bits remain after the shift, so this byte is at most 0x0F and needs no mask.
    out.push_back(static_cast<uint8_t>(value >> 28));
}

int pack7Bit(uint8_t* out, const uint8_t* in, int n)
{
    int written = 0;
    for (int start = 0; start < n; start += 7)
    {
        const int groupLength = std::min(7, n - start);
        // The header's place is taken before its group, then filled in through the reference as
        // top bits turn up.
        uint8_t& header = out[written++];
        header = 0;
        for (int i = 0; i < groupLength; ++i)
        {
            const uint8_t byte = in[start + i];
            if (byte & 0x80)
                header |= static_cast<uint8_t>(0x40 >> i);
            out[written++] = byte & 0x7F;
        }
    }
    return written;
}

int unpack7Bit(uint8_t* out, const uint8_t* in, int n)
{
    int produced = 0;
    for (int groupStart = 0; groupStart < n; groupStart += 8)
    {
        // A last group may be short: for n = 10 the second group starts at 8 and holds 10 - 1 - 8
        // = 1 byte.
        const int groupLength = groupStart + 7 < n ? 7 : n - 1 - groupStart;
        const uint8_t header = in[groupStart];
        for (int i = 0; i < groupLength; ++i)
        {
            uint8_t byte = in[groupStart + 1 + i];
            if (header & (0x40 >> i))
                byte |= 0x80;
            out[produced++] = byte;
        }
    }
    return produced;
}

uint32_t sysExCrc32(const uint8_t* data, size_t length)
{
    // zlib computes the standard CRC-32, which ends inverted; the pedal's leaves that last step out.
    return static_cast<uint32_t>(crc32_z(0, data, length)) ^ 0xFFFFFFFFu;
}
