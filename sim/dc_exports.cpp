// The simulated device library's exports: the same names and types as the
// real device library, so the tool binds it exactly as it would the real one.
// A test build can leave one export out (DCSIM_OMIT_<name>).

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <type_traits>

#include "dc_api.h"
#include "sim_model.h"
#include "sim_text.h"

#if defined(_WIN32)
#define DCSIM_EXPORT extern "C" __declspec(dllexport)
#else
#define DCSIM_EXPORT extern "C" __attribute__((visibility("default")))
#endif

using namespace dcsim;

namespace {

// Checks the device text and the code shared by most exports. Returns Ok
// and the device's index, or the result to answer with.
int32_t address(simulator::call &c, const char16_t *device, int32_t code, int &index, bool lingering = false)
{
    index = -1;
    if (c.refused())
        return BadArgument;
    index = c.sim.find(device, lingering);
    if (index < 0)
        return NotPresent;
    if (code != kDeviceCode)
        return BadArgument;
    return Ok;
}

// Like address(), for the flash commands that only the bootloader takes,
// and only with an empty second text.
int32_t address_boot(simulator::call &c, const char16_t *device, const char16_t *second, int32_t code,
                     int &index)
{
    const int32_t r = address(c, device, code, index);
    if (r != Ok)
        return r;
    if (second && !read_text(second, 1).empty() && !c.sim.config(index).lenient_second)
        return BadArgument;
    return c.sim.in_boot(index) ? Ok : WrongState;
}

bool area_ok(const void *data, int32_t length, int32_t limit)
{
    return length >= 0 && length <= limit && (data || length == 0);
}

// The two integers of dcRead / dcWrite and their Prop forms: offset and length.
bool range_ok(int32_t offset, int32_t length, int64_t size)
{
    return offset >= 0 && length >= 0 && length <= kBlockSize && int64_t(offset) + length <= size;
}

void put_u16(unsigned char *at, uint16_t v)
{
    at[0] = static_cast<unsigned char>(v & 0xFF);
    at[1] = static_cast<unsigned char>(v >> 8);
}

// The helpers of dcDevices go unused in a copy built without it.
[[maybe_unused]] void put_text16(unsigned char *at, std::size_t field_bytes, const std::u16string &text)
{
    const std::size_t units = std::min(text.size(), field_bytes / 2 - 1);
    for (std::size_t i = 0; i < units; ++i)
        put_u16(at + 2 * i, text[i]);
    put_u16(at + 2 * units, 0);
}

[[maybe_unused]] std::string filter_text(const usage_filter &filter)
{
    const unsigned char *bytes = reinterpret_cast<const unsigned char *>(&filter);
    std::string out;
    for (int k = 0; k < 20; ++k) {
        const unsigned usage = bytes[4 * k] | (bytes[4 * k + 1] << 8);
        const unsigned page = bytes[4 * k + 2] | (bytes[4 * k + 3] << 8);
        if (usage == 0 && page == 0)
            continue;
        if (!out.empty())
            out += ',';
        out += std::to_string(usage) + ':' + std::to_string(page);
    }
    return out;
}

[[maybe_unused]] bool filter_matches(const usage_filter &filter, uint16_t usage, uint16_t page)
{
    const unsigned char *bytes = reinterpret_cast<const unsigned char *>(&filter);
    for (int k = 0; k < 20; ++k) {
        const unsigned u = bytes[4 * k] | (bytes[4 * k + 1] << 8);
        const unsigned p = bytes[4 * k + 2] | (bytes[4 * k + 3] << 8);
        if ((u || p) && u == usage && p == page)
            return true;
    }
    return false;
}

}  // namespace

#ifndef DCSIM_OMIT_dcDeviceExist
DCSIM_EXPORT int32_t DC_CALL dcDeviceExist(const char16_t *device)
{
    simulator::call c(sim(), "dcDeviceExist");
    c.text("device", device);
    if (c.refused())
        return c.finish(BadArgument);
    return c.finish(c.sim.find(device, true) >= 0 ? Ok : NotPresent);
}
#endif

#ifndef DCSIM_OMIT_dcDevices
DCSIM_EXPORT int32_t DC_CALL dcDevices(usage_filter filter, device_list *list, int32_t size)
{
    simulator::call c(sim(), "dcDevices");
    c.str("filter", filter_text(filter)).num("size", size);
    if (c.refused() || !list || size < int32_t(sizeof(device_list)))
        return c.finish(BadArgument);
    int count = 0;
    for (int i = 0; i < c.sim.device_count() && count < device_list::kMaxEntries; ++i) {
        const device_state &s = c.sim.state(i);
        if (s.current != mode::app && s.current != mode::boot)
            continue;
        const bool boot = s.current == mode::boot;
        const device_config &d = c.sim.config(i);
        const uint16_t page = boot ? dc::kBootUsagePage : d.usage_page;
        if (!filter_matches(filter, d.usage, page))
            continue;
        device_entry &entry = list->entries[count];
        std::memset(&entry, 0, sizeof entry);
        // The library's own header: vendor, product, usage page and usage.
        put_u16(entry.reserved + 0, 0x258A);
        put_u16(entry.reserved + 2, boot ? (d.bootloader == boot_kind::ff13 ? 0xFF13 : 0xFF12) : 0x0049);
        put_u16(entry.reserved + 4, page);
        put_u16(entry.reserved + 6, d.usage);
        const std::string id = boot ? std::string("TRV-KOB-BOOT") : s.id_text;
        std::memcpy(entry.id_text, id.data(), std::min<std::size_t>(id.size(), sizeof entry.id_text - 1));
        put_text16(entry.aux, sizeof entry.aux, boot ? c.sim.boot_aux(i) : c.sim.app_aux(i));
        put_text16(entry.path, sizeof entry.path, c.sim.list_path(i));
        ++count;
    }
    put_u16(reinterpret_cast<unsigned char *>(list) + offsetof(device_list, count), uint16_t(count));
    c.num("count", count);
    return c.finish(Ok);
}
#endif

#ifndef DCSIM_OMIT_dcOnDeviceEvent
DCSIM_EXPORT int32_t DC_CALL dcOnDeviceEvent(dc_event_callback *callback)
{
    simulator::call c(sim(), "dcOnDeviceEvent");
    if (c.refused()) {
        c.str("callback", callback ? (*callback ? "set" : "none") : "<null>");
        return c.finish(BadArgument);
    }
    if (!callback) {
        c.str("callback", "<null>");
        return c.finish(BadArgument);
    }
    // Taken now: the caller's variable may be gone after the call.
    c.sim.set_callback(*callback);
    c.str("callback", *callback ? "set" : "none");
    return c.finish(Ok);
}
#endif

#ifndef DCSIM_OMIT_dconDeviceData
DCSIM_EXPORT int32_t DC_CALL dconDeviceData()
{
    simulator::call c(sim(), "dconDeviceData");
    return c.finish(c.refused() ? BadArgument : Ok);
}
#endif

#ifndef DCSIM_OMIT_dcAsk
DCSIM_EXPORT int32_t DC_CALL dcAsk(const char16_t *device, const char16_t *second, int32_t code,
                                   ask_reply *reply, int32_t size)
{
    simulator::call c(sim(), "dcAsk");
    c.text("device", device).text("second", second).num("code", code).num("size", size);
    int index = -1;
    int32_t r = address(c, device, code, index);
    if (r == Ok && (!reply || size < 0))
        r = BadArgument;
    if (r == Ok) {
        // Mode byte, then the identification string.
        unsigned char answer[sizeof(ask_reply)] = {};
        answer[0] = c.sim.in_boot(index) ? 2 : 1;
        const std::string &id = c.sim.state(index).id_text;
        std::memcpy(answer + 1, id.data(), std::min<std::size_t>(id.size(), sizeof answer - 2));
        const std::size_t n = std::min<std::size_t>(std::size_t(size), sizeof answer);
        std::memcpy(reply, answer, n);
        c.str("reply", trace_area(reply, int32_t(n)));
    }
    return c.finish(r);
}
#endif

namespace {

int32_t command_call(const char *name, const char16_t *device, const char16_t *second, int32_t code,
                     uint16_t command, const void *data, int32_t length, bool is_reset)
{
    simulator::call c(sim(), name);
    c.text("device", device).text("second", second).num("code", code).num("command", command);
    c.str("data", trace_area(data, length)).num("length", length);
    int index = -1;
    int32_t r = address(c, device, code, index);
    if (r == Ok && !area_ok(data, length, 0x10000))
        r = BadArgument;
    if (r == Ok && is_reset) {
        if (command != dc::kResetToBootloader) {
            r = BadArgument;
        } else {
            // The device restarts into its bootloader, which shows up after a while.
            const device_config &d = c.sim.config(index);
            if (d.bootloader == boot_kind::never)
                c.sim.leave(index, mode::gone, 0);
            else
                c.sim.leave(index, mode::boot, d.boot_delay_ms);
        }
    }
    return c.finish(r);
}

int32_t read_call(const char *name, const char16_t *device, const char16_t *second, int32_t code,
                  data_block *block, int32_t offset, int32_t length, bool prop)
{
    simulator::call c(sim(), name);
    c.text("device", device).text("second", second).num("code", code);
    int index = -1;
    int32_t r = address(c, device, code, index);
    if (r == Ok && (!block || !range_ok(offset, length, kAreaSize)))
        r = BadArgument;
    if (r == Ok) {
        const std::vector<unsigned char> &area = prop ? c.sim.state(index).prop : c.sim.state(index).data;
        std::memcpy(block, area.data() + offset, std::size_t(length));
    }
    c.str("block", trace_area(block, block ? int32_t(sizeof(data_block)) : 0));
    c.num("offset", offset).num("length", length);
    return c.finish(r);
}

int32_t write_call(const char *name, const char16_t *device, const char16_t *second, int32_t code,
                   const data_block *block, int32_t offset, int32_t length, bool prop)
{
    simulator::call c(sim(), name);
    c.text("device", device).text("second", second).num("code", code);
    c.str("block", trace_area(block, block ? int32_t(sizeof(data_block)) : 0));
    c.num("offset", offset).num("length", length);
    int index = -1;
    int32_t r = address(c, device, code, index);
    if (r == Ok && (!block || !range_ok(offset, length, kAreaSize)))
        r = BadArgument;
    if (r == Ok) {
        std::vector<unsigned char> &area = prop ? c.sim.state(index).prop : c.sim.state(index).data;
        std::memcpy(area.data() + offset, block, std::size_t(length));
    }
    return c.finish(r);
}

}  // namespace

#ifndef DCSIM_OMIT_dcReset
DCSIM_EXPORT int32_t DC_CALL dcReset(const char16_t *device, const char16_t *second, int32_t code,
                                     uint16_t command, const void *data, int32_t length)
{
    return command_call("dcReset", device, second, code, command, data, length, true);
}
#endif

#ifndef DCSIM_OMIT_dcNotify
DCSIM_EXPORT int32_t DC_CALL dcNotify(const char16_t *device, const char16_t *second, int32_t code,
                                      uint16_t command, const void *data, int32_t length)
{
    return command_call("dcNotify", device, second, code, command, data, length, false);
}
#endif

#ifndef DCSIM_OMIT_dcRead
DCSIM_EXPORT int32_t DC_CALL dcRead(const char16_t *device, const char16_t *second, int32_t code,
                                    data_block *block, int32_t offset, int32_t length)
{
    return read_call("dcRead", device, second, code, block, offset, length, false);
}
#endif

#ifndef DCSIM_OMIT_dcWrite
DCSIM_EXPORT int32_t DC_CALL dcWrite(const char16_t *device, const char16_t *second, int32_t code,
                                     const data_block *block, int32_t offset, int32_t length)
{
    return write_call("dcWrite", device, second, code, block, offset, length, false);
}
#endif

#ifndef DCSIM_OMIT_dcReadProp
DCSIM_EXPORT int32_t DC_CALL dcReadProp(const char16_t *device, const char16_t *second, int32_t code,
                                        data_block *block, int32_t offset, int32_t length)
{
    return read_call("dcReadProp", device, second, code, block, offset, length, true);
}
#endif

#ifndef DCSIM_OMIT_dcWriteProp
DCSIM_EXPORT int32_t DC_CALL dcWriteProp(const char16_t *device, const char16_t *second, int32_t code,
                                         const data_block *block, int32_t offset, int32_t length)
{
    return write_call("dcWriteProp", device, second, code, block, offset, length, true);
}
#endif

#ifndef DCSIM_OMIT_dcScriptOut
DCSIM_EXPORT int32_t DC_CALL dcScriptOut()
{
    simulator::call c(sim(), "dcScriptOut");
    return c.finish(c.refused() ? BadArgument : Ok);
}
#endif

#ifndef DCSIM_OMIT_dcIDWrite
DCSIM_EXPORT int32_t DC_CALL dcIDWrite(const char16_t *device, const char16_t *second, int32_t code,
                                       int32_t part, const void *data, int32_t length)
{
    simulator::call c(sim(), "dcIDWrite");
    c.text("device", device).text("second", second).num("code", code).num("part", part);
    c.str("data", trace_area(data, length)).num("length", length);
    int index = -1;
    // The bootloader id may still answer for a while after a finish.
    int32_t r = address(c, device, code, index, true);
    device_state *s = r == Ok ? &c.sim.state(index) : nullptr;
    unsigned char *target = nullptr;
    int32_t capacity = 0;
    if (s && part == 1) {
        target = s->part1.data();
        capacity = int32_t(s->part1.size());
    } else if (s && part == 2) {
        target = s->part2.data();
        capacity = int32_t(s->part2.size());
    } else if (s && part == 3) {
        target = s->part3.data();
        capacity = int32_t(s->part3.size());
    }
    if (r == Ok && (!target || !area_ok(data, length, capacity)))
        r = BadArgument;
    if (r == Ok && c.sim.config(index).id_fail_parts.count(part))
        r = Fault;
    if (r == Ok) {
        std::memset(target, 0, std::size_t(capacity));
        if (length > 0)
            std::memcpy(target, data, std::size_t(length));
        c.sim.changed();
    }
    return c.finish(r);
}
#endif

#ifndef DCSIM_OMIT_dcRebootRom
DCSIM_EXPORT int32_t DC_CALL dcRebootRom()
{
    simulator::call c(sim(), "dcRebootRom");
    return c.finish(c.refused() ? BadArgument : Ok);
}
#endif

#ifndef DCSIM_OMIT_dcFinishUpdateRom
DCSIM_EXPORT int32_t DC_CALL dcFinishUpdateRom(const char16_t *device, const char16_t *second, int32_t code)
{
    simulator::call c(sim(), "dcFinishUpdateRom");
    c.text("device", device).text("second", second).num("code", code);
    int index = -1;
    int32_t r = address_boot(c, device, second, code, index);
    if (r == Ok) {
        c.sim.write_flash_dump(index);
        const device_config &d = c.sim.config(index);
        device_state &s = c.sim.state(index);
        if (d.finish_fails) {
            r = Fault;  // the bootloader stays
        } else if (s.check_passed || d.lenient_finish) {
            if (s.check_passed && !d.new_id_text.empty())
                s.id_text = d.new_id_text;
            c.sim.leave(index, mode::app, d.return_delay_ms);
        } else {
            // Nothing good to start: the device restarts into its bootloader.
            c.sim.leave(index, mode::boot, d.boot_delay_ms);
        }
        if (r == Ok)
            s.linger_ns = now_ns() + int64_t(d.boot_linger_ms) * 1000000;
    }
    return c.finish(r);
}
#endif

#ifndef DCSIM_OMIT_dcCheckRom
DCSIM_EXPORT int32_t DC_CALL dcCheckRom(const char16_t *device, const char16_t *second, int32_t code,
                                        uint32_t size, uint32_t check)
{
    simulator::call c(sim(), "dcCheckRom");
    c.text("device", device).text("second", second).num("code", code);
    c.num("size", size).num("check", check);
    int index = -1;
    int32_t r = address_boot(c, device, second, code, index);
    if (r == Ok && size > uint32_t(kFlashSize))
        r = BadArgument;
    if (r == Ok && c.sim.config(index).check_fails)
        r = Fault;
    if (r == Ok && crc32_of(c.sim.state(index).flash.data(), size) != check)
        r = CheckMismatch;
    // Bytes past the image mean a block went too long or landed wrong.
    if (r == Ok && !c.sim.config(index).lenient_tail) {
        const auto &flash = c.sim.state(index).flash;
        if (std::any_of(flash.begin() + size, flash.end(), [](unsigned char b) { return b != 0xFF; }))
            r = CheckMismatch;
    }
    if (index >= 0 && c.sim.in_boot(index) && r != BadArgument) {
        c.sim.state(index).check_passed = r == Ok;
        c.sim.changed();
    }
    return c.finish(r);
}
#endif

#ifndef DCSIM_OMIT_dcBornRom
DCSIM_EXPORT int32_t DC_CALL dcBornRom(const char16_t *device, const char16_t *second, int32_t code,
                                       const data_block *block, int32_t length, int32_t offset)
{
    simulator::call c(sim(), "dcBornRom");
    c.text("device", device).text("second", second).num("code", code);
    c.str("block", trace_area(block, block ? int32_t(sizeof(data_block)) : 0));
    c.num("length", length).num("offset", offset);
    int index = -1;
    int32_t r = address_boot(c, device, second, code, index);
    if (r == Ok && !c.sim.state(index).erased)
        r = WrongState;
    if (r == Ok
        && (!block || length < 0 || length > kBlockSize || offset < 0
            || int64_t(offset) + length > kFlashSize))
        r = BadArgument;
    // Blocks come from offset 0 on, each after the one before.
    if (r == Ok && !c.sim.config(index).lenient_order) {
        const int32_t end = c.sim.state(index).written_end;
        if (end < 0 ? offset != 0 : offset < end)
            r = WrongState;
    }
    const int block_index = offset >= 0 ? offset / kBlockSize : -1;
    if (r == Ok && c.sim.config(index).fail_blocks.count(block_index))
        r = Fault;
    if (r == Ok) {
        device_state &s = c.sim.state(index);
        unsigned char *at = s.flash.data() + offset;
        // Flash: a write can only clear bits; only the erase sets them again.
        if (c.sim.config(index).lenient_flash) {
            std::memcpy(at, block, std::size_t(length));
        } else {
            for (int32_t i = 0; i < length; ++i)
                at[i] &= block->bytes[i];
        }
        s.written_end = offset + length;
        s.check_passed = false;
        c.sim.changed();
    }
    if (index >= 0 && block_index >= 0 && c.sim.in_boot(index)
        && c.sim.config(index).vanish_after_block == block_index)
        c.sim.vanish(index);
    return c.finish(r);
}
#endif

#ifndef DCSIM_OMIT_dcEraseRom
DCSIM_EXPORT int32_t DC_CALL dcEraseRom(const char16_t *device, const char16_t *second, int32_t code)
{
    simulator::call c(sim(), "dcEraseRom");
    c.text("device", device).text("second", second).num("code", code);
    int index = -1;
    int32_t r = address_boot(c, device, second, code, index);
    if (r == Ok && c.sim.config(index).erase_hangs)
        c.hang();
    if (r == Ok && c.sim.config(index).erase_fails)
        r = Fault;
    if (r == Ok) {
        device_state &s = c.sim.state(index);
        std::fill(s.flash.begin(), s.flash.end(), 0xFF);
        s.erased = true;
        s.written_end = -1;
        s.check_passed = false;
        c.sim.changed();
    }
    return c.finish(r);
}
#endif

// Each export has exactly the type the tool binds it with.
#define DCSIM_SAME_TYPE(name) static_assert(std::is_same_v<decltype(&name), name##_t>, #name)
#ifndef DCSIM_OMIT_dcDeviceExist
DCSIM_SAME_TYPE(dcDeviceExist);
#endif
#ifndef DCSIM_OMIT_dcDevices
DCSIM_SAME_TYPE(dcDevices);
#endif
#ifndef DCSIM_OMIT_dcOnDeviceEvent
DCSIM_SAME_TYPE(dcOnDeviceEvent);
#endif
#ifndef DCSIM_OMIT_dconDeviceData
DCSIM_SAME_TYPE(dconDeviceData);
#endif
#ifndef DCSIM_OMIT_dcAsk
DCSIM_SAME_TYPE(dcAsk);
#endif
#ifndef DCSIM_OMIT_dcReset
DCSIM_SAME_TYPE(dcReset);
#endif
#ifndef DCSIM_OMIT_dcNotify
DCSIM_SAME_TYPE(dcNotify);
#endif
#ifndef DCSIM_OMIT_dcRead
DCSIM_SAME_TYPE(dcRead);
#endif
#ifndef DCSIM_OMIT_dcWrite
DCSIM_SAME_TYPE(dcWrite);
#endif
#ifndef DCSIM_OMIT_dcReadProp
DCSIM_SAME_TYPE(dcReadProp);
#endif
#ifndef DCSIM_OMIT_dcWriteProp
DCSIM_SAME_TYPE(dcWriteProp);
#endif
#ifndef DCSIM_OMIT_dcScriptOut
DCSIM_SAME_TYPE(dcScriptOut);
#endif
#ifndef DCSIM_OMIT_dcIDWrite
DCSIM_SAME_TYPE(dcIDWrite);
#endif
#ifndef DCSIM_OMIT_dcRebootRom
DCSIM_SAME_TYPE(dcRebootRom);
#endif
#ifndef DCSIM_OMIT_dcFinishUpdateRom
DCSIM_SAME_TYPE(dcFinishUpdateRom);
#endif
#ifndef DCSIM_OMIT_dcCheckRom
DCSIM_SAME_TYPE(dcCheckRom);
#endif
#ifndef DCSIM_OMIT_dcBornRom
DCSIM_SAME_TYPE(dcBornRom);
#endif
#ifndef DCSIM_OMIT_dcEraseRom
DCSIM_SAME_TYPE(dcEraseRom);
#endif
