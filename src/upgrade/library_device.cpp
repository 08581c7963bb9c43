/*
 * Passes the upgrade's device calls straight to the handler given at construction and keeps no
 * state of its own, so results and timing are the handler's.
 */
#include "upgrade/library_device.h"

#include <cstring>

#include "device/devices_handler.h"

device_list library_device::devices()
{
    if (h)
        return h->devices();
    // Zeroed whole, since a local record starts with indeterminate bytes and callers go on to walk
    // its entries.
    device_list list;
    std::memset(&list, 0, sizeof list);
    return list;
}

void library_device::reset(const char16_t *device, const char16_t *second)
{
    if (h)
        h->reset(device, second);
}

bool library_device::deviceExist(const char16_t *device)
{
    // The test of the pointer comes first and short-circuits, so a null handler is never called
    // through; the other bool operations rely on the same order.
    return h && h->deviceExist(device);
}

bool library_device::eraseRom(const char16_t *device)
{
    return h && h->eraseRom(device);
}

bool library_device::bornRom(const char16_t *device, const data_block &block, int32_t length, int32_t offset)
{
    return h && h->bornRom(device, block, length, offset);
}

bool library_device::checkRom(const char16_t *device, uint32_t size, uint32_t check)
{
    return h && h->checkRom(device, size, check);
}

bool library_device::finishUpdateRom(const char16_t *device)
{
    return h && h->finishUpdateRom(device);
}

std::optional<int32_t> library_device::lastResult() const
{
    return h ? h->lastResult() : std::nullopt;
}

bool library_device::idClear(const char16_t *device, const char16_t *second)
{
    return h && h->idClear(device, second);
}
