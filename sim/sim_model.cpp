/*
 * Simulates a set of devices that move between application, bootloader, away and gone, and answers
 * commands as they would. A command finds its device by name, passes a chain of checks in which
 * the first failure decides the result, and only then changes the device's state. leave() takes a
 * device off the bus with a due time, and advance() brings it back once that time has come, so
 * advance() has to run before commands that should see the arrival. Flashing goes erase, blocks in
 * order, check, finish. Changes to be saved set dirty. There is no lock here: callers must take
 * turns.
 */
#include "sim_model.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "sim_text.h"

namespace dcsim {

namespace {

// Widens char by char without decoding, so it is right for plain ASCII only.
std::u16string ascii16(const std::string &s)
{
    return std::u16string(s.begin(), s.end());
}

std::string index_tag(int index)
{
    char buf[16];
    // The remainder keeps the tag at four digits: 7 gives 0007, and 10003 gives 0003, the same as
    // device 3.
    std::snprintf(buf, sizeof buf, "%04d", index % 10000);
    return buf;
}

bool area_ok(const void *data, int32_t length, int32_t limit)
{
    // A null pointer is accepted only together with length 0.
    return length >= 0 && length <= limit && (data || length == 0);
}

// The two integers of dcRead / dcWrite and their Prop forms: offset and length.
bool range_ok(int32_t offset, int32_t length, int64_t size)
{
    // The sum is made in 64 bits, since an offset near the 32-bit maximum plus a length would
    // overflow. Length 0 at an offset equal to the size still passes.
    return offset >= 0 && length >= 0 && length <= kBlockSize && int64_t(offset) + length <= size;
}

}  // namespace

int64_t now_ns()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(clock::now().time_since_epoch()).count();
}

device_model::device_model(const scenario &scen) : configs(scen.devices), device_states(scen.devices.size())
{
    // Configurations and states are matched by index, so both lists must keep the same length and
    // order.
    for (std::size_t i = 0; i < device_states.size(); ++i) {
        device_states[i].current = configs[i].start_mode;
        // The field as the device fills it: the string, its zero, and what
        // the firmware leaves after it, within the field's 1045 bytes.
        device_states[i].id_text = configs[i].id_text;
        // The zero is added as a character, so the string carries it inside and goes on after it:
        // 10 characters, the zero and 5 more make 16 bytes. The cut at 1044 applies only when
        // there is something after the zero.
        if (!configs[i].id_after.empty())
            device_states[i].id_text = (configs[i].id_text + '\0' + configs[i].id_after).substr(0, 1044);
    }
}

// ---------------------------------------------------------------- presence

void device_model::notify(uint16_t code)
{
    // No handler is set while a recording is replayed.
    if (on_event)
        on_event(code);
}

void device_model::leave(int index, mode then, int delay_ms)
{
    device_state &s = device_states[std::size_t(index)];
    // Leaving ends any flashing under way, though the flash bytes themselves stay.
    s.erased = false;
    s.written_end = -1;
    s.check_passed = false;
    // A device that goes for good is not pending, so advance() never brings it back and its due
    // time is not read.
    s.pending = then != mode::gone;
    s.current = s.pending ? mode::away : mode::gone;
    s.due_mode = then;
    // Widened before multiplying: 3000 ms is 3,000,000,000 ns, too much for 32 bits.
    s.due_ns = now_ns() + int64_t(delay_ms) * 1000000;
    notify(kEventRemoval);
    dirty = true;
}

void device_model::advance()
{
    // One reading of the clock serves the whole round, so devices due at the same time arrive
    // together. A wait of more than 3600 s ahead counts as stale and ends at once.
    const int64_t now = now_ns();
    for (device_state &s : device_states) {
        // A due time from another boot of the machine is not waited for.
        if (s.pending && (s.due_ns <= now || s.due_ns - now > int64_t(3600) * 1000000000)) {
            s.current = s.due_mode;
            s.pending = false;
            // A bootloader that has just arrived needs a new erase before it takes blocks.
            s.erased = false;
            s.written_end = -1;
            s.check_passed = false;
            notify(kEventArrival);
            dirty = true;
        }
    }
}

bool device_model::any_pending() const
{
    // A device gone for good does not count, as nothing more will come from it.
    return std::any_of(device_states.begin(), device_states.end(),
                       [](const device_state &s) { return s.pending; });
}

int64_t device_model::next_due_ns() const
{
    // Stays at INT64_MAX when no device is on its way.
    int64_t next = INT64_MAX;
    for (const device_state &s : device_states) {
        if (s.pending)
            next = std::min(next, s.due_ns);
    }
    return next;
}

// ---------------------------------------------------------------- names

std::u16string device_model::list_path(int index) const
{
    // The bootloader is tested first, so a path set in the configuration holds only outside the
    // bootloader.
    if (in_boot(index)) {
        const char *pid = config(index).bootloader == boot_kind::ff13 ? "ff13" : "ff12";
        return ascii16(std::string("\\\\?\\hid#vid_258a&pid_") + pid + "#9&2a3b4c5d&0&" + index_tag(index)
                       + "#{4d1e55b2-f16f-11cf-88cb-001111000030}");
    }
    if (!config(index).path.empty())
        return config(index).path;
    return ascii16("\\\\?\\hid#vid_258a&pid_0049&mi_01#8&1f2e3d4c&0&" + index_tag(index)
                   + "#{4d1e55b2-f16f-11cf-88cb-001111000030}");
}

std::u16string device_model::boot_id(int index) const
{
    // Devices with the same kind of bootloader share this id, and find() then gives the one with
    // the lowest index.
    return dc::kBootloaderIds[config(index).bootloader == boot_kind::ff13 ? 1 : 0];
}

std::u16string device_model::boot_aux(int index) const
{
    const char *pid = config(index).bootloader == boot_kind::ff13 ? "FF13" : "FF12";
    return ascii16(std::string("HID\\VID_258A&PID_") + pid + "\\9&2A3B4C5D&0&" + index_tag(index));
}

std::u16string device_model::app_aux(int index) const
{
    if (!config(index).aux.empty())
        return config(index).aux;
    return ascii16("HID\\VID_258A&PID_0049&MI_01\\8&1F2E3D4C&0&" + index_tag(index));
}

int device_model::find(const name_arg &name, bool lingering) const
{
    // A name that was not given matches nothing, rather than the first device.
    if (!name.given)
        return -1;
    const int64_t now = lingering ? now_ns() : 0;
    for (int i = 0; i < device_count(); ++i) {
        const device_state &s = device_states[std::size_t(i)];
        // For a while after a finish the bootloader's id still finds the device, even while it is
        // away or already back in its application. This has to come before the test below, which
        // passes over devices that are not present.
        if (lingering && s.current != mode::boot && s.linger_ns > now && same_name(name.text, boot_id(i)))
            return i;
        if (s.current != mode::app && s.current != mode::boot)
            continue;
        if (same_name(name.text, list_path(i)))
            return i;
        // The short bootloader id is good only while the bootloader runs; the listed path works in
        // both modes.
        if (s.current == mode::boot && same_name(name.text, boot_id(i)))
            return i;
    }
    return -1;
}

// Checks the device text and the code shared by most commands. Returns Ok
// and the device's index, or the result to answer with.
int32_t device_model::address(const name_arg &device, int32_t code, int &index, bool lingering) const
{
    // Presence is judged before the code, so a wrong code for a missing device gives NotPresent.
    // With BadArgument the index is already set, which write_block() and check() rely on after
    // their own checks.
    index = find(device, lingering);
    if (index < 0)
        return NotPresent;
    if (code != dc::kDeviceCode)
        return BadArgument;
    return Ok;
}

// Like address(), for the flash commands that only the bootloader takes,
// and only with an empty second text.
int32_t device_model::address_boot(const name_arg &device, bool second_given, int32_t code, int &index) const
{
    const int32_t r = address(device, code, index);
    if (r != Ok)
        return r;
    // Tested before the mode, so a second text sent to a device in its application gives
    // BadArgument, not WrongState.
    if (second_given && !config(index).lenient_second)
        return BadArgument;
    return in_boot(index) ? Ok : WrongState;
}

std::vector<listed_device> device_model::listing() const
{
    std::vector<listed_device> out;
    for (int i = 0; i < device_count(); ++i) {
        const device_state &s = device_states[std::size_t(i)];
        // Devices away or gone are left out, so a position in this list is not the device's index.
        if (s.current != mode::app && s.current != mode::boot)
            continue;
        const bool boot = s.current == mode::boot;
        const device_config &d = config(i);
        listed_device e;
        e.product = boot ? (d.bootloader == boot_kind::ff13 ? 0xFF13 : 0xFF12) : 0x0049;
        e.usage = d.usage;
        e.usage_page = boot ? dc::kBootUsagePage : d.usage_page;
        // The bootloader shows a fixed text; the application shows the state's own, which a good
        // finish may have changed.
        e.id_text = boot ? std::string("TRV-KOB-BOOT") : s.id_text;
        e.aux = boot ? boot_aux(i) : app_aux(i);
        e.path = list_path(i);
        out.push_back(std::move(e));
    }
    return out;
}

// ---------------------------------------------------------------- application mode

int32_t device_model::exists(const name_arg &device) const
{
    // Looks with lingering on, so a bootloader id can still exist here while most commands already
    // answer NotPresent to it.
    return find(device, true) >= 0 ? Ok : NotPresent;
}

int32_t device_model::ask(const name_arg &device, int32_t code,
                          std::array<unsigned char, kAskReplySize> &reply) const
{
    int index = -1;
    const int32_t r = address(device, code, index);
    if (r != Ok)
        return r;
    // Mode byte, then the identification string.
    reply.fill(0);
    reply[0] = in_boot(index) ? 2 : 1;
    const std::string &id = device_states[std::size_t(index)].id_text;
    // Two bytes are held back, one for the mode and one for a closing zero left by the fill. In a
    // reply of 10 bytes at most 8 are copied, to positions 1 to 8.
    std::memcpy(reply.data() + 1, id.data(), std::min<std::size_t>(id.size(), reply.size() - 2));
    return Ok;
}

int32_t device_model::command(const name_arg &device, int32_t code, bool is_reset, uint16_t word,
                              const void *data, int32_t length)
{
    int index = -1;
    int32_t r = address(device, code, index);
    if (r == Ok && !area_ok(data, length, 0x10000))
        r = BadArgument;
    // Other commands are only checked and answered; they change nothing in the model.
    if (r == Ok && is_reset) {
        if (word != dc::kResetToBootloader) {
            r = BadArgument;
        } else {
            // The device restarts into its bootloader, which shows up after a while.
            const device_config &d = config(index);
            // Without a bootloader to come up, the device goes for good. Otherwise it is away
            // until the boot delay has passed, and Ok is returned before it is back.
            if (d.bootloader == boot_kind::never)
                leave(index, mode::gone, 0);
            else
                leave(index, mode::boot, d.boot_delay_ms);
        }
    }
    return r;
}

int32_t device_model::read_area(const name_arg &device, int32_t code, bool prop, unsigned char *out,
                                int32_t offset, int32_t length) const
{
    int index = -1;
    int32_t r = address(device, code, index);
    // Unlike area_ok(), a null buffer is refused even for length 0.
    if (r == Ok && (!out || !range_ok(offset, length, kAreaSize)))
        r = BadArgument;
    if (r == Ok) {
        const device_state &s = device_states[std::size_t(index)];
        const std::vector<unsigned char> &area = prop ? s.prop : s.data;
        std::memcpy(out, area.data() + offset, std::size_t(length));
    }
    return r;
}

int32_t device_model::write_area(const name_arg &device, int32_t code, bool prop, const unsigned char *in,
                                 int32_t offset, int32_t length)
{
    int index = -1;
    int32_t r = address(device, code, index);
    if (r == Ok && (!in || !range_ok(offset, length, kAreaSize)))
        r = BadArgument;
    // Nothing is copied unless the whole range fits, so there are no partial writes.
    if (r == Ok) {
        device_state &s = device_states[std::size_t(index)];
        std::vector<unsigned char> &area = prop ? s.prop : s.data;
        std::memcpy(area.data() + offset, in, std::size_t(length));
    }
    return r;
}

int32_t device_model::id_write(const name_arg &device, int32_t code, int32_t part, const void *data,
                               int32_t length)
{
    int index = -1;
    // The bootloader id may still answer for a while after a finish.
    int32_t r = address(device, code, index, true);
    // Stays null when the device was not found or the code was wrong; the target then stays null
    // too, and the first result is kept.
    device_state *s = r == Ok ? &device_states[std::size_t(index)] : nullptr;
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
    // A part other than 1, 2 or 3 has no target and ends here as BadArgument.
    if (r == Ok && (!target || !area_ok(data, length, capacity)))
        r = BadArgument;
    if (r == Ok && config(index).id_fail_parts.count(part))
        r = Fault;
    if (r == Ok) {
        // The whole part is cleared first, so a shorter text leaves no rest of the old one: 10
        // bytes into a part of 16 end in 6 zeros. Length 0 just clears the part.
        std::memset(target, 0, std::size_t(capacity));
        if (length > 0)
            std::memcpy(target, data, std::size_t(length));
        dirty = true;
    }
    return r;
}

// ---------------------------------------------------------------- the bootloader's flash

int32_t device_model::erase(const name_arg &device, bool second_given, int32_t code)
{
    int index = -1;
    int32_t r = address_boot(device, second_given, code, index);
    // Decided before anything changes, so a hanging erase leaves the flash as it was.
    if (r == Ok && config(index).erase_hangs)
        return NeverReturns;
    if (r == Ok && config(index).erase_fails)
        r = Fault;
    if (r == Ok) {
        device_state &s = device_states[std::size_t(index)];
        std::fill(s.flash.begin(), s.flash.end(), 0xFF);
        s.erased = true;
        // -1 stands for no block yet, which makes write_block() ask for offset 0 next.
        s.written_end = -1;
        s.check_passed = false;
        dirty = true;
    }
    return r;
}

int32_t device_model::write_block(const name_arg &device, bool second_given, int32_t code,
                                  const unsigned char *block, int32_t length, int32_t offset)
{
    int index = -1;
    int32_t r = address_boot(device, second_given, code, index);
    // The missing erase is reported before a bad block or offset is.
    if (r == Ok && !device_states[std::size_t(index)].erased)
        r = WrongState;
    if (r == Ok
        && (!block || length < 0 || length > kBlockSize || offset < 0
            || int64_t(offset) + length > kFlashSize))
        r = BadArgument;
    // Blocks come from offset 0 on, each after the one before.
    if (r == Ok && !config(index).lenient_order) {
        const int32_t end = device_states[std::size_t(index)].written_end;
        // Gaps are allowed, going back is not. After 16 bytes at offset 0 the end is 16: offsets
        // 16 and 32 pass, 8 gives WrongState.
        if (end < 0 ? offset != 0 : offset < end)
            r = WrongState;
    }
    // Division rounds towards zero, so a small negative offset would count as block 0 and could
    // set off that block's failure or the vanishing below.
    const int block_index = offset >= 0 ? offset / kBlockSize : -1;
    // A failed block leaves the flash and the end of writing alone, so the same block can be sent
    // again.
    if (r == Ok && config(index).fail_blocks.count(block_index))
        r = Fault;
    if (r == Ok) {
        device_state &s = device_states[std::size_t(index)];
        unsigned char *at = s.flash.data() + offset;
        // Flash: a write can only clear bits; only the erase sets them again.
        if (config(index).lenient_flash) {
            std::memcpy(at, block, std::size_t(length));
        } else {
            // Writing 0x3C over 0xF0 leaves 0x30.
            for (int32_t i = 0; i < length; ++i)
                at[i] &= block[i];
        }
        s.written_end = offset + length;
        // A check passed earlier no longer speaks for the changed flash.
        s.check_passed = false;
        dirty = true;
    }
    // The device goes at that block whether or not the write took.
    if (index >= 0 && block_index >= 0 && in_boot(index) && config(index).vanish_after_block == block_index)
        leave(index, mode::gone, 0);
    return r;
}

int32_t device_model::check(const name_arg &device, bool second_given, int32_t code, uint32_t size,
                            uint32_t value)
{
    int index = -1;
    int32_t r = address_boot(device, second_given, code, index);
    if (r == Ok && size > uint32_t(kFlashSize))
        r = BadArgument;
    if (r == Ok && config(index).check_fails)
        r = Fault;
    // Null when no device was found. The tests on r come first in the conditions below, so it is
    // not followed then.
    const std::vector<unsigned char> *flash = index >= 0 ? &device_states[std::size_t(index)].flash : nullptr;
    // Only the first size bytes are summed; the test after this one covers the rest of the flash,
    // which must still read 0xFF.
    if (r == Ok && crc32_of(flash->data(), size) != value)
        r = CheckMismatch;
    // Bytes past the image mean a block went too long or landed wrong.
    if (r == Ok && !config(index).lenient_tail
        && std::any_of(flash->begin() + size, flash->end(), [](unsigned char b) { return b != 0xFF; }))
        r = CheckMismatch;
    // A fault or a mismatch takes back an earlier pass, while a bad argument leaves it standing.
    // finish() reads this flag to choose where the device restarts.
    if (index >= 0 && in_boot(index) && r != BadArgument) {
        device_states[std::size_t(index)].check_passed = r == Ok;
        dirty = true;
    }
    return r;
}

int32_t device_model::finish(const name_arg &device, bool second_given, int32_t code)
{
    int index = -1;
    int32_t r = address_boot(device, second_given, code, index);
    if (r != Ok)
        return r;
    const device_config &d = config(index);
    // A finish that hangs comes before the dump, so it writes no flash file; one that fails below
    // has already written it.
    if (d.finish_hangs)
        return NeverReturns;
    device_state &s = device_states[std::size_t(index)];
    if (on_finish)
        on_finish(s.flash);
    if (d.finish_fails)
        return Fault;  // the bootloader stays
    // The lenient setting lets an unchecked image start, but the new identification text still
    // needs a passed check. Both are read before leave(), which clears the flag.
    if (s.check_passed || d.lenient_finish) {
        if (s.check_passed && !d.new_id_text.empty())
            s.id_text = d.new_id_text;
        leave(index, mode::app, d.return_delay_ms);
    } else {
        // Nothing good to start: the device restarts into its bootloader.
        leave(index, mode::boot, d.boot_delay_ms);
    }
    // Set on both ways out, since the bootloader's id lingers wherever the device restarts. The
    // answer is Ok either way, so only the mode it comes back in shows whether the image was
    // taken.
    s.linger_ns = now_ns() + int64_t(d.boot_linger_ms) * 1000000;
    return Ok;
}

}  // namespace dcsim
