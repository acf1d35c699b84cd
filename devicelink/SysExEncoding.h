#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// Value encodings of the pedal protocol: 7-bit number groups, 8-to-7-bit packing and the block CRC.

void appendUInt14L7(std::vector<uint8_t>& out, uint32_t value);
void appendUInt32L7(std::vector<uint8_t>& out, uint32_t value);

// Packs n bytes into n + ceil(n / 7) bytes: per group of 7, a header byte of top bits (0x40 for the
// first byte, down to 0x01 for the seventh) followed by the group with its top bits cleared.
int pack7Bit(uint8_t* out, const uint8_t* in, int n);

// Inverse of pack7Bit; never produces more bytes than it reads.
int unpack7Bit(uint8_t* out, const uint8_t* in, int n);

// Reflected CRC-32 (polynomial 0xEDB88320, initial 0xFFFFFFFF) without the final inversion.
uint32_t sysExCrc32(const uint8_t* data, size_t length);
