#pragma once
// The upgrade's device served by the device library, through the window's
// and hidfw's devices_handler.

#include "upgrade/upgrade_ports.h"

class devices_handler;

// The device handler behind the upgrade_device seam; a null handler fails
// every operation.
class library_device : public upgrade_device
{
public:
    explicit library_device(devices_handler *handler) : h(handler) {}
    device_list devices() override;
    void reset(const char16_t *device, const char16_t *second) override;
    bool deviceExist(const char16_t *device) override;
    bool eraseRom(const char16_t *device) override;
    bool bornRom(const char16_t *device, const data_block &block, int32_t length, int32_t offset) override;
    bool checkRom(const char16_t *device, uint32_t size, uint32_t check) override;
    bool finishUpdateRom(const char16_t *device) override;
    bool idClear(const char16_t *device, const char16_t *second) override;
    std::optional<int32_t> lastResult() const override;

private:
    devices_handler *h;
};
