/*
 * Feeds an upgrade run with in-memory images and device lists, and answers its device, wait,
 * guard, lock and keep-awake interfaces without hardware or real delay. A test sets the list and
 * the outcomes before the run and reads the recorded calls afterwards. Time moves only by the
 * pauses asked of the waiter, and the timed log can point at that clock to stamp lock and awake
 * steps. Logs and clock are held by reference, so they must outlive the fakes that use them.
 */
#pragma once
// Fixtures for upgrade runs in virtual time: an image builder, a device list
// builder, a scripted device and a host that records what a run shows.

#include <QStringList>
#include <QtEndian>

#include <cstring>
#include <functional>
#include <optional>
#include <set>

#include "host/run_guard.h"
#include "upgrade/upgrade_image.h"
#include "upgrade/upgrade_ports.h"
#include "upgrade/upgrade_sequence.h"

namespace fx {

inline upgrade_image makeImage(const QString &ident, int64_t payloadSize, uint32_t check = 0x1234abcd,
                               int64_t code = 4118)
{
    upgrade_image img;
    std::memset(&img, 0, sizeof img);
    qToLittleEndian<qint64>(code, img.image_code);
    qToLittleEndian<qint64>(payloadSize, img.payload_size);
    qToLittleEndian<quint32>(check, img.check_value);
    // Text beyond kIdentUnits is cut; an ident that fills the field leaves no zero unit after it.
    for (int i = 0; i < ident.size() && i < upgrade_image::kIdentUnits; ++i)
        qToLittleEndian<quint16>(ident.at(i).unicode(), img.ident + 2 * i);
    // The whole capacity is filled whatever payloadSize says, so a test may pass a size that is
    // out of range. The bytes run 3, 10, 17 and wrap at 256 (i = 37 gives 262, stored as 6); the
    // pattern repeats only every 256 bytes, so data read from a slightly wrong offset differs.
    for (int i = 0; i < upgrade_image::kPayloadCapacity; ++i)
        img.payload[i] = uint8_t(i * 7 + 3);
    return img;
}

// Taking the array by reference keeps sizeof at 510 bytes, which is 255 UTF-16 units. A text of
// 255 units or more fills them all and leaves no terminator.
inline void setUtf16Field(unsigned char (&field)[510], const QString &text)
{
    std::memset(field, 0, sizeof field);
    for (int i = 0; i < text.size() && i < 255; ++i)
        qToLittleEndian<quint16>(text.at(i).unicode(), field + 2 * i);
}

struct entry_spec
{
    QByteArray id_text;
    QString path;
    QString aux;
};

// A negative count means the number of entries given. Another value may disagree with them: count
// 3 with one entry leaves two zeroed entries that the list still claims.
inline device_list makeList(const QList<entry_spec> &entries, int count = -1)
{
    device_list list;
    std::memset(&list, 0, sizeof list);
    list.count = uint16_t(count < 0 ? entries.size() : count);
    for (int i = 0; i < entries.size() && i < device_list::kMaxEntries; ++i) {
        device_entry &e = list.entries[i];
        std::memcpy(e.id_text, entries[i].id_text.constData(),
                    size_t(qMin(entries[i].id_text.size(), int(sizeof e.id_text))));
        setUtf16Field(e.path, entries[i].path);
        setUtf16Field(e.aux, entries[i].aux);
    }
    return list;
}

inline const QString kAppPath = QStringLiteral("\\\\?\\hid#vid_258a&pid_0049&mi_01#7&1a2b3c&0&0000");
inline const QString kBootPath = QStringLiteral("\\\\?\\hid#vid_258a&pid_ff12#8&2b3c4d&0&0000");
inline const char16_t *const *kBootIds = kBootloaderIds;

// A device driven by a script; records every call as one line.
class scripted_device : public upgrade_device
{
public:
    device_list list{};
    int presentAfterTests = 1;  // presence test number (1..3) that first answers true; 0 never
    bool eraseOk = true, checkOk = true, finishOk = true;
    // Zero-based numbers of bornRom calls, not offsets: 2 fails the third call.
    std::set<int> failingBlocks;
    QStringList calls;
    QList<data_block> blocks;
    int presenceTests = 0;
    // What the "library" answers to a failed call.
    static constexpr int32_t kFailCode = 4;
    // Empty until the first call that goes through answer(); devices, reset and idClear leave it
    // as it was.
    std::optional<int32_t> last;

    std::optional<int32_t> lastResult() const override { return last; }
    bool answer(bool ok)
    {
        last = ok ? 0 : kFailCode;
        return ok;
    }

    scripted_device() { std::memset(&list, 0, sizeof list); }

    device_list devices() override
    {
        calls << "devices";
        return list;
    }
    void reset(const char16_t *d, const char16_t *s) override
    {
        calls << QString("reset %1 %2").arg(str(d), str(s));
    }
    bool deviceExist(const char16_t *d) override
    {
        ++presenceTests;
        calls << "exist " + str(d);
        // With presentAfterTests at 3 the answers are false, false, then true from there on; the
        // count runs on across resets.
        return answer(presentAfterTests != 0 && presenceTests >= presentAfterTests);
    }
    bool eraseRom(const char16_t *d) override
    {
        calls << "erase " + str(d);
        return answer(eraseOk);
    }
    bool bornRom(const char16_t *d, const data_block &b, int32_t length, int32_t offset) override
    {
        calls << QString("born %1 %2 %3").arg(str(d)).arg(length).arg(offset);
        blocks << b;
        // The block is appended first, so size() - 1 is this call's own number; a repeated write
        // gets a new number.
        return answer(failingBlocks.count(blocks.size() - 1) == 0);
    }
    bool checkRom(const char16_t *d, uint32_t size, uint32_t check) override
    {
        calls << QString("check %1 %2 %3").arg(str(d)).arg(size).arg(check, 0, 16);
        return answer(checkOk);
    }
    bool finishUpdateRom(const char16_t *d) override
    {
        calls << "finish " + str(d);
        return answer(finishOk);
    }
    bool idClear(const char16_t *d, const char16_t *s) override
    {
        calls << QString("idClear %1 %2").arg(str(d), str(s));
        return true;
    }

    static QString str(const char16_t *t) { return QString::fromUtf16(t); }
};

// Waits in virtual time: records each pause, returns at once.
class virtual_waiter : public upgrade_waiter
{
public:
    QList<int> pauses;
    qint64 now = 0;
    std::function<void(int)> onWait;
    void waitMs(int ms) override
    {
        pauses << ms;
        // The clock moves before the callback, which therefore sees the time at the end of the
        // pause.
        now += ms;
        if (onWait)
            onWait(ms);
    }
};

// A run guard that writes what it is asked into a log shared with the
// device's calls, so that its order among them shows.
class recording_guard : public run_guard
{
public:
    explicit recording_guard(QStringList &log) : log(log) {}
    QStringList &log;
    bool refuse = false;
    QStringList stages;
    bool begin() override
    {
        log << "guard begin";
        return !refuse;
    }
    // Kept out of the shared log, which holds only the begin and end marks among the device's
    // calls.
    void stage(const QString &text) override { stages << text; }
    void end() override { log << "guard end"; }
    lock_holder holder() const override
    {
        lock_holder h;
        h.identified = true;
        h.pid = 1;
        h.program = QStringLiteral("hidfw");
        h.user = QStringLiteral("test");
        return h;
    }
};

// A run lock and a host in virtual time: each step is logged with the time
// `now` points at.
class timed_log
{
public:
    explicit timed_log(const qint64 &now) : now(now) {}
    const qint64 &now;
    QStringList lines;
    // The clock is read at each call: "lock @0", then "unlock @500" after a 500 ms pause.
    void add(const QString &what) { lines << QString("%1 @%2").arg(what).arg(now); }
};

class fake_lock : public run_lock
{
public:
    explicit fake_lock(timed_log &log) : log(log) {}
    timed_log &log;
    bool taken_by_other = false;
    bool acquire() override
    {
        // Read at every attempt, so a test can free the lock between two tries.
        log.add(taken_by_other ? "lock refused" : "lock");
        return !taken_by_other;
    }
    void release() override { log.add("unlock"); }
    lock_holder holder() const override
    {
        lock_holder h;
        h.identified = true;
        h.pid = 2;
        h.program = QStringLiteral("orvanta_tools");
        h.user = QStringLiteral("other");
        return h;
    }
};

class fake_awake : public host_awake
{
public:
    explicit fake_awake(timed_log &log) : log(log) {}
    timed_log &log;
    QStringList reasons;
    // The text given here is dropped; reasons collects only what setReason receives.
    void hold(const QString &) override { log.add("hold"); }
    void setReason(const QString &reason) override { reasons << reason; }
    void release() override { log.add("release"); }
};

}  // namespace fx
