#pragma once
// The seams of an upgrade run: what it shows, how it waits and the device
// operations it calls. The window, the command-line tool and the tests each
// drive the same sequence through them.

#include <cstdint>
#include <optional>

#include "dc_records.h"
#include "i18n/lng.h"
#include "upgrade/upgrade_file.h"

class upgrade_waiter
{
public:
    virtual ~upgrade_waiter() = default;
    virtual void waitMs(int ms) = 0;
};

class upgrade_host : public upgrade_waiter
{
public:
    // Status back to idle with blank texts and "0%".
    virtual void resetStatus() = 0;
    // Buttons disabled, caption 10008, progress animation running.
    virtual void beginRun() = 0;
    // The step text of `key` in the current language; remembers the key.
    virtual void showKey(text_key key) = 0;
    // The milestone percentage.
    virtual void mark(int percent) = 0;
    virtual void showFailure() = 0;
    virtual void showSuccess() = 0;
    virtual void setBar(int value) = 0;
    // Reads update.bin again: what the run needs of it, nothing when it is
    // not usable.
    virtual std::optional<upgrade_file::run_file> readUpgradeFile() = 0;
};

class upgrade_device
{
public:
    virtual ~upgrade_device() = default;
    virtual device_list devices() = 0;
    virtual void reset(const char16_t *device, const char16_t *second) = 0;
    virtual bool deviceExist(const char16_t *device) = 0;
    virtual bool eraseRom(const char16_t *device) = 0;
    virtual bool bornRom(const char16_t *device, const data_block &block, int32_t length, int32_t offset) = 0;
    virtual bool checkRom(const char16_t *device, uint32_t size, uint32_t check) = 0;
    virtual bool finishUpdateRom(const char16_t *device) = 0;
    virtual bool idClear(const char16_t *device, const char16_t *second) = 0;
    // What the library answered to the last call; empty when none was made.
    virtual std::optional<int32_t> lastResult() const { return std::nullopt; }
};
