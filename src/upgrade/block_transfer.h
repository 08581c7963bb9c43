#pragma once
// Sending the firmware payload in 2000-byte blocks.

#include <cstdint>

#include "dc_protocol.h"
#include "dc_records.h"

struct upgrade_image;
class upgrade_device;
class upgrade_waiter;

namespace transfer {

constexpr int32_t kBlockSize = dc::kBlockSize;
constexpr int kPauseMs = 20;

// payload_size / 2000 + 1: a whole multiple of 2000 gets a last, empty block.
int64_t blockCount(int64_t payload_size);

struct block_slot
{
    int32_t length;  // payload bytes in the block, 0..2000
    int32_t offset;  // position of its first byte in the payload
};

// Length and offset of block `index` for a payload of `payload_size` bytes.
block_slot blockAt(int64_t payload_size, int64_t index);

// The 2000-byte block `index`: its payload bytes first, zeros after them.
data_block fillBlock(const upgrade_image &image, const block_slot &slot);

// Offers every block to `target` in order, pausing after each; true when the
// last block was written. The payload size must lie within the payload area.
bool writeFirmware(upgrade_device &device, const char16_t *target, const upgrade_image &image,
                   upgrade_waiter &waiter);

}  // namespace transfer
