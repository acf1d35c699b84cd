#include "devicelink/SysExEncoding.h"

#include <algorithm>
#include <array>

void appendUInt14L7(std::vector<uint8_t>& out, uint32_t value)
{
    out.push_back(static_cast<uint8_t>(value & 0x7F));
    out.push_back(static_cast<uint8_t>((value >> 7) & 0x7F));
}

void appendUInt32L7(std::vector<uint8_t>& out, uint32_t value)
{
    out.push_back(static_cast<uint8_t>(value & 0x7F));
    out.push_back(static_cast<uint8_t>((value >> 7) & 0x7F));
    out.push_back(static_cast<uint8_t>((value >> 14) & 0x7F));
    out.push_back(static_cast<uint8_t>((value >> 21) & 0x7F));
    out.push_back(static_cast<uint8_t>(value >> 28));
}

int pack7Bit(uint8_t* out, const uint8_t* in, int n)
{
    int written = 0;
    for (int start = 0; start < n; start += 7)
    {
        const int groupLength = std::min(7, n - start);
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

namespace
{
const std::array<uint32_t, 256>& crcTable()
{
    static const std::array<uint32_t, 256> table = [] {
        std::array<uint32_t, 256> t{};
        for (uint32_t i = 0; i < 256; ++i)
        {
            uint32_t c = i;
            for (int k = 0; k < 8; ++k)
                c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            t[i] = c;
        }
        return t;
    }();
    return table;
}
} // namespace

uint32_t sysExCrc32(const uint8_t* data, size_t length)
{
    const auto& table = crcTable();
    uint32_t crc = 0xFFFFFFFFu;
    for (size_t i = 0; i < length; ++i)
        crc = table[(crc ^ data[i]) & 0xFF] ^ (crc >> 8);
    return crc;
}
