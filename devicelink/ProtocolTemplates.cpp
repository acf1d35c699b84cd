#include "devicelink/ProtocolTemplates.h"

#include <stdexcept>
#include <string>

namespace
{
using Bytes = std::vector<uint8_t>;
constexpr bool Prefix = true;
constexpr bool Exact = false;
constexpr bool SysEx = true;
constexpr bool Channel = false;

const std::vector<SysExMessage>& templateTable()
{
    // Built on first use (thread-safe), destroyed at process exit; never written after construction.
    static const std::vector<SysExMessage> table{
        // T0: acknowledge reply; placeholder = result code
        {Bytes{0x52, 0x00, 0x6E, 0x00, 0xFF}, Exact, SysEx},
        // T1: identity request (universal non-real-time); placeholder = device number
        {Bytes{0x7E, 0xFF, 0x06, 0x01}, Exact, SysEx},
        // T2: identity reply; placeholders = model code (UINT32), then four firmware version characters
        {Bytes{0x7E, 0x00, 0x06, 0x02, 0x52, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, Exact, SysEx},
        // T3: enter async mode
        {Bytes{0x52, 0x00, 0x6E, 0x52}, Exact, SysEx},
        // T4: exit async mode
        {Bytes{0x52, 0x00, 0x6E, 0x53}, Exact, SysEx},
        // T5: enter sync mode
        {Bytes{0x52, 0x00, 0x6E, 0x50}, Exact, SysEx},
        // T6: exit sync mode
        {Bytes{0x52, 0x00, 0x6E, 0x51}, Exact, SysEx},
        // T7: disable audio
        {Bytes{0x52, 0x00, 0x6E, 0x56}, Exact, SysEx},
        // T8: enable audio
        {Bytes{0x52, 0x00, 0x6E, 0x57}, Exact, SysEx},
        // T9: disable user interface
        {Bytes{0x52, 0x00, 0x6E, 0x64, 0x0E}, Exact, SysEx},
        // T10: enable user interface
        {Bytes{0x52, 0x00, 0x6E, 0x64, 0x0F}, Exact, SysEx},
        // T11: module capability request
        {Bytes{0x52, 0x00, 0x6E, 0x55}, Exact, SysEx},
        // T12: module capability reply (payload)
        {Bytes{0x52, 0x00, 0x6E, 0x54}, Prefix, SysEx},
        // T13: patch capability request
        {Bytes{0x52, 0x00, 0x6E, 0x48}, Exact, SysEx},
        // T14: patch capability reply (payload)
        {Bytes{0x52, 0x00, 0x6E, 0x47}, Prefix, SysEx},
        // T15: file-system status request
        {Bytes{0x52, 0x00, 0x6E, 0x60, 0x05, 0x00}, Exact, SysEx},
        // T16: file-system status reply; placeholders = result code as UINT32_L7
        {Bytes{0x52, 0x00, 0x6E, 0x60, 0x03, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, Exact, SysEx},
        // T17: file-system data reply, any device number; payload follows
        {Bytes{0x52, 0xFF, 0x6E, 0x60, 0x04, 0xFF, 0xFF, 0xFF}, Prefix, SysEx},
        // T18: file-system information request
        {Bytes{0x52, 0x00, 0x6E, 0x60, 0x11}, Exact, SysEx},
        // T19: file-system descriptor request
        {Bytes{0x52, 0x00, 0x6E, 0x60, 0x02}, Exact, SysEx},
        // T20: file find request; placeholders = 13 name characters
        {Bytes{0x52, 0x00, 0x6E, 0x60, 0x25, 0x00, 0x00, 0xFF, 0xFF, 0xFF,
               0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF},
         Prefix, SysEx},
        // T21: file find end request
        {Bytes{0x52, 0x00, 0x6E, 0x60, 0x27}, Exact, SysEx},
        // T22: file open request; placeholder = mode byte; the file name follows as payload
        {Bytes{0x52, 0x00, 0x6E, 0x60, 0x20, 0xFF, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}, Prefix,
         SysEx},
        // T23: file read request; ten placeholders: five handle bytes, then the length to read
        {Bytes{0x52, 0x00, 0x6E, 0x60, 0x22, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, Exact, SysEx},
        // T24: file write data request; payload follows
        {Bytes{0x52, 0x00, 0x6E, 0x60, 0x23}, Prefix, SysEx},
        // T25: file close request; placeholders = 5 handle bytes
        {Bytes{0x52, 0x00, 0x6E, 0x60, 0x21, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, Exact, SysEx},
        // T26: free-space request
        {Bytes{0x52, 0x00, 0x6E, 0x60, 0x29}, Exact, SysEx},
        // T27: file delete request; placeholders = 13 name characters
        {Bytes{0x52, 0x00, 0x6E, 0x60, 0x24, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
               0xFF},
         Exact, SysEx},
        // T28: flush request
        {Bytes{0x52, 0x00, 0x6E, 0x60, 0x09}, Exact, SysEx},
        // T29: product information request
        {Bytes{0x52, 0x00, 0x6E, 0x64, 0x11}, Exact, SysEx},
        // T30: product information reply (payload)
        {Bytes{0x52, 0xFF, 0x6E, 0x64, 0x10}, Prefix, SysEx},
        // T31: module parameter information request
        {Bytes{0x52, 0x00, 0x6E, 0x64, 0x04}, Exact, SysEx},
        // T32: module parameter information end reply
        {Bytes{0x52, 0xFF, 0x6E, 0x64, 0x07}, Exact, SysEx},
        // T33: module parameter information next request
        {Bytes{0x52, 0x00, 0x6E, 0x64, 0x05}, Exact, SysEx},
        // T34: module parameter information reply (payload)
        {Bytes{0x52, 0xFF, 0x6E, 0x64, 0x06}, Prefix, SysEx},
        // T35: global data request
        {Bytes{0x52, 0x00, 0x6E, 0x64, 0x0A}, Exact, SysEx},
        // T36: global data reply (payload)
        {Bytes{0x52, 0xFF, 0x6E, 0x64, 0x09}, Prefix, SysEx},
        // T37: editing-patch dump request
        {Bytes{0x52, 0x00, 0x6E, 0x64, 0x13}, Exact, SysEx},
        // T38: editing-patch dump (payload); also sent unasked when the patch changes
        {Bytes{0x52, 0xFF, 0x6E, 0x64, 0x12}, Prefix, SysEx},
        // T39: display parameter request; placeholders = device number, then three bytes
        {Bytes{0x52, 0xFF, 0x6E, 0x64, 0x02, 0xFF, 0xFF, 0xFF}, Exact, SysEx},
        // T40: display parameter reply (payload)
        {Bytes{0x52, 0xFF, 0x6E, 0x64, 0x01}, Prefix, SysEx},
        // T41: patch information request
        {Bytes{0x52, 0x00, 0x6E, 0x44}, Exact, SysEx},
        // T42: patch information reply (payload)
        {Bytes{0x52, 0xFF, 0x6E, 0x43}, Prefix, SysEx},
        // T43: patch load request; placeholders = the position as three UINT16_L7 numbers (group, bank, program)
        {Bytes{0x52, 0x00, 0x6E, 0x46, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, Exact, SysEx},
        // T44: patch data (payload): reply to a load, request of a write, unasked dump
        {Bytes{0x52, 0x00, 0x6E, 0x45}, Prefix, SysEx},
        // T45: patch select request (payload)
        {Bytes{0x52, 0x00, 0x6E, 0x28}, Prefix, SysEx},
        // T46: selected-patch request
        {Bytes{0x52, 0x00, 0x6E, 0x33}, Exact, SysEx},
        // T47: bank select, most significant part (controller 0 on channel 1)
        {Bytes{0xB0, 0x00, 0xFF}, Exact, Channel},
        // T48: bank select, least significant part (controller 32 on channel 1)
        {Bytes{0xB0, 0x20, 0xFF}, Exact, Channel},
        // T49: program change on channel 1
        {Bytes{0xC0, 0xFF}, Exact, Channel},
        // T50: parameter change; placeholders = a leading byte, module, parameter, then the value as UINT32_L7
        {Bytes{0x52, 0x00, 0x6E, 0x64, 0x03, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, Exact, SysEx},
        // T51: patch save request; placeholders = the target position as three UINT16_L7 numbers
        {Bytes{0x52, 0x00, 0x6E, 0x64, 0x0D, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, Exact, SysEx},
        // T52: enter tuner (request, and the pedal's own notice)
        {Bytes{0x52, 0x00, 0x6E, 0x64, 0x0B}, Exact, SysEx},
        // T53: leave tuner (request, and the pedal's own notice)
        {Bytes{0x52, 0x00, 0x6E, 0x64, 0x0C}, Exact, SysEx},
        // T54: tuner data, lower part (controller 98 on channel 1)
        {Bytes{0xB0, 0x62, 0xFF}, Exact, Channel},
        // T55: tuner data, upper part (controller 99 on channel 1)
        {Bytes{0xB0, 0x63, 0xFF}, Exact, Channel},
    };
    return table;
}
} // namespace

const SysExMessage& protocolTemplate(int number)
{
    const auto& table = templateTable();
    if (number < 0 || number >= static_cast<int>(table.size()))
        throw std::out_of_range("No protocol template T" + std::to_string(number));
    return table[static_cast<size_t>(number)];
}
