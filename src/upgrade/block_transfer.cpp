#include "block_transfer.h"

#include <cstring>

#include "upgrade/upgrade_image.h"
#include "upgrade/upgrade_ports.h"

namespace transfer {

int64_t blockCount(int64_t payload_size)
{
    return payload_size / kBlockSize + 1;
}

block_slot blockAt(int64_t payload_size, int64_t index)
{
    // The bytes still to send are kept as the low 32 bits of the size.
    const int32_t left = int32_t(uint32_t(uint64_t(payload_size))) - int32_t(index) * kBlockSize;
    return {left <= kBlockSize ? left : kBlockSize, int32_t(index) * kBlockSize};
}

data_block fillBlock(const upgrade_image &image, const block_slot &slot)
{
    data_block block;
    std::memset(&block, 0, sizeof block);
    // Copy only what lies inside the payload area.
    if (slot.length > 0 && slot.offset >= 0 && slot.offset < upgrade_image::kPayloadCapacity) {
        const int32_t room = upgrade_image::kPayloadCapacity - slot.offset;
        const int32_t n = slot.length < room ? slot.length : room;
        std::memcpy(block.bytes, image.payload + slot.offset, size_t(n));
    }
    return block;
}

bool writeFirmware(upgrade_device &device, const char16_t *target, const upgrade_image &image,
                   upgrade_waiter &waiter)
{
    const int64_t size = image.payloadSize();
    const int64_t blocks = blockCount(size);
    bool answer = false;
    for (int64_t i = 0; i < blocks; ++i) {
        const block_slot slot = blockAt(size, i);
        // Every block is offered, even after a failed one: the device's
        // check of the whole image decides.
        answer = device.bornRom(target, fillBlock(image, slot), slot.length, slot.offset);
        waiter.waitMs(kPauseMs);
    }
    return answer;
}

}  // namespace transfer
