/*
 * Forwards each upgrade operation to the device handler, and gives a fixed answer when that
 * handler is null: false, a zeroed list or an empty optional.
 */
#include "upgrade_ports.h"

#include <cstring>

#include "device/devices_handler.h"

device_list handler_device::devices()
{
    if (h)
        return h->devices();
    // The list is a plain record, so it is cleared by hand; otherwise the caller would read
    // indeterminate entries.
    device_list list;
    std::memset(&list, 0, sizeof list);
    return list;
}

void handler_device::reset(const char16_t *device, const char16_t *second)
{
    // With a null handler the reset is skipped, and the caller gets no sign of it.
    if (h)
        h->reset(device, second);
}

bool handler_device::deviceExist(const char16_t *device)
{
    return h && h->deviceExist(device);
}

bool handler_device::eraseRom(const char16_t *device)
{
    return h && h->eraseRom(device);
}

bool handler_device::bornRom(const char16_t *device, const data_block &block, int32_t length, int32_t offset)
{
    return h && h->bornRom(device, block, length, offset);
}

bool handler_device::checkRom(const char16_t *device, uint32_t size, uint32_t check)
{
    return h && h->checkRom(device, size, check);
}

bool handler_device::finishUpdateRom(const char16_t *device)
{
    return h && h->finishUpdateRom(device);
}

std::optional<int32_t> handler_device::lastResult() const
{
    // An empty optional, not 0, so that a missing handler cannot be taken for a result code.
    return h ? h->lastResult() : std::nullopt;
}

bool handler_device::idClear(const char16_t *device, const char16_t *second)
{
    return h && h->idClear(device, second);
}
