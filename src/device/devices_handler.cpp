/*
 * Loads the device library, binds its exports by name and wraps the device commands in methods.
 * The constructor works in a fixed order: load, turn away a recorder with nothing behind it, bind,
 * then register the event callback. Operations test their bound pointer before calling, so after a
 * failed load they return false, zeroed data or nothing. A library result of 0 counts as success.
 * The methods from deviceExist to idClear also clear last_result first and pass the library's
 * answer to note; the later ones do neither.
 */
#include "devices_handler.h"

#include <QFileInfo>
#include <QtDebug>

#include <cstring>

#include "device/library_location.h"

namespace {

// The device's vendor-defined HID collections: usage 1 on pages 0xFFA0 and 0xFFAA.
usage_filter deviceFilter()
{
    usage_filter filter;
    // The pairs after the first two stay zero, and no stack leftovers reach the library.
    std::memset(&filter, 0, sizeof filter);
    filter.pairs[0].usage = dc::kUsage;
    filter.pairs[0].usage_page = dc::kAppUsagePage;
    filter.pairs[1].usage = dc::kUsage;
    filter.pairs[1].usage_page = dc::kBootUsagePage;
    return filter;
}

const char16_t kEmptyText[] = u"";

// Identification parts written by dcIDWrite.
constexpr int32_t kPart1Size = 40;
constexpr int32_t kPart2Size = 17;
constexpr int32_t kPart3Size = 14;

}  // namespace

devices_handler::devices_handler(QObject *parent, const QString &library_file) : QObject(parent)
{
    bool loaded = false;
    if (library_file.isEmpty()) {
        loaded = library_location::loadDeviceLibrary(lib);
    } else {
        // A file named by the caller is loaded directly, without the search in library_location.
        lib.setFileName(library_file);
        loaded = lib.load();
    }
    if (!loaded) {
        load_error = lib.errorString();
        return;  // the caller tells the user (isLoaded()); every operation fails
    }
    // The recorder without a real library behind it would answer every
    // call with 1, which looks like a missing device: it does not load.
    if (const auto marker = reinterpret_cast<dcrecRealLibrary_t>(lib.resolve(kRecorderMarkerExport))) {
        // Zeroed so that the text is still terminated if the marker writes nothing.
        char why[2048] = {};
        if (marker(why, int32_t(sizeof why)) != 1) {
            load_error =
                QStringLiteral("%1 is the recording library, and its real library does not serve: %2")
                    .arg(QFileInfo(lib.fileName()).fileName(), QString::fromUtf8(why));
            recorder_without_real = true;
            // Leaving before bindExports means that no pointer is ever bound into the unloaded
            // library.
            lib.unload();
            return;
        }
    }
    kind = library_kind::of(lib);
    // Must come before the callback's registration, which goes through one of the pointers bound
    // here.
    bindExports();
    if (p_dcOnDeviceEvent) {
        // The library takes the callback during the call; the variable may go.
        dc_event_callback callback = &devices_handler::deviceEventCallback;
        invoke(p_dcOnDeviceEvent, &callback);
    }
}

devices_handler::~devices_handler()
{
    // The callback's registration is never withdrawn: a library that never
    // saw a null callback could call it from its event thread. The callback
    // is a plain function of the program, safe to call for as long as the
    // process runs.
    lib.unload();
}

void devices_handler::bindExports()
{
// The row dcRead, for instance, sets p_dcRead from resolve("dcRead"), cast to dcRead_t. An export
// the library lacks resolves to null, which is what the operations test for.
#define DC_HANDLER_BIND(name, params) p_##name = reinterpret_cast<name##_t>(lib.resolve(#name));
    DC_EXPORTS(DC_HANDLER_BIND)
#undef DC_HANDLER_BIND
}

QStringList devices_handler::boundExports() const
{
    QStringList names;
// Lists the exports that were found, in the order of the table; those that resolved to null are
// skipped.
#define DC_HANDLER_BOUND(name, params)                                                                       \
    if (p_##name)                                                                                            \
        names << QStringLiteral(#name);
    DC_EXPORTS(DC_HANDLER_BOUND)
#undef DC_HANDLER_BOUND
    return names;
}

QString devices_handler::getLngText(text_key key) const
{
    return lng::text(key);
}

// Only logs the code and uses no handler object, so it doesn't matter which thread calls it or
// whether a handler still exists.
bool devices_handler::deviceEventCallback(uint16_t event_code)
{
    qDebug("OnDeviceEvent %u", unsigned(event_code));
    return true;
}

bool devices_handler::deviceExist(const char16_t *device)
{
    // Cleared before the pointer test, so a missing export can't leave an earlier call's result
    // looking like this one's.
    last_result.reset();
    if (!p_dcDeviceExist)
        return false;
    return note(invoke(p_dcDeviceExist, device)) == 0;
}

device_list devices_handler::devices()
{
    last_result.reset();
    device_list list;
    // With count at zero, a missing export or a call that writes nothing reads as an empty list.
    std::memset(&list, 0, sizeof list);
    if (!p_dcDevices)
        return list;
    // The filter is passed by value, and the list goes with its full size of 42102 bytes. The list
    // is returned whatever the call's result was.
    note(invoke(p_dcDevices, deviceFilter(), &list, int32_t(sizeof list)));
    return list;
}

void devices_handler::reset(const char16_t *device, const char16_t *second)
{
    last_result.reset();
    if (!p_dcReset)
        return;
    // Command word from the bytes 01 00: restart into the bootloader.
    const uint16_t command = dc::kResetToBootloader;
    // A valid address to pass along with the length 0.
    unsigned char empty[1] = {0};
    note(invoke(p_dcReset, device, second, kDeviceCode, command, empty, 0));
}

bool devices_handler::eraseRom(const char16_t *device)
{
    last_result.reset();
    if (!p_dcEraseRom)
        return false;
    return note(invoke(p_dcEraseRom, device, kEmptyText, kDeviceCode)) == 0;
}

// The block is taken by value, so the library gets the address of this call's own copy and not of
// the caller's data. Length and offset are passed on as given.
bool devices_handler::bornRom(const char16_t *device, data_block block, int32_t length, int32_t offset)
{
    last_result.reset();
    if (!p_dcBornRom)
        return false;
    return note(invoke(p_dcBornRom, device, kEmptyText, kDeviceCode, &block, length, offset)) == 0;
}

bool devices_handler::checkRom(const char16_t *device, uint32_t size, uint32_t check)
{
    last_result.reset();
    if (!p_dcCheckRom)
        return false;
    return note(invoke(p_dcCheckRom, device, kEmptyText, kDeviceCode, size, check)) == 0;
}

bool devices_handler::finishUpdateRom(const char16_t *device)
{
    last_result.reset();
    if (!p_dcFinishUpdateRom)
        return false;
    return note(invoke(p_dcFinishUpdateRom, device, kEmptyText, kDeviceCode)) == 0;
}

// Overwrites parts 2 and 1 with zeros, in that order. Part 1 is attempted even if part 2 failed,
// and its result alone decides the return value.
bool devices_handler::idClear(const char16_t *device, const char16_t *second)
{
    last_result.reset();
    if (!p_dcIDWrite)
        return false;
    // One buffer serves both calls, since the 17 bytes of part 2 fit within the 40 of part 1.
    unsigned char zeros[kPart1Size] = {};
    note(invoke(p_dcIDWrite, device, second, kDeviceCode, 2, zeros, kPart2Size));
    return note(invoke(p_dcIDWrite, device, second, kDeviceCode, 1, zeros, kPart1Size)) == 0;
}

// Writes part 1, then part 2, then zeros as part 3. part1 must point to at least 40 readable bytes
// and part2 to at least 17; a null pointer writes zeros for that part.
bool devices_handler::idWrite(const char16_t *device, const char16_t *second, const unsigned char *part1,
                              const unsigned char *part2)
{
    if (!p_dcIDWrite)
        return false;
    unsigned char buffer[255];
    std::memset(buffer, 0, sizeof buffer);
    if (part1)
        std::memcpy(buffer, part1, kPart1Size);
    // A failure here stops the sequence before parts 2 and 3 are touched.
    if (invoke(p_dcIDWrite, device, second, kDeviceCode, 1, buffer, kPart1Size) != 0)
        return false;
    // Without this, a null part2 would send the first 17 bytes of part 1 again.
    std::memset(buffer, 0, sizeof buffer);
    if (part2)
        std::memcpy(buffer, part2, kPart2Size);
    // Kept until the end because part 3 is written even when part 2 fails, and the return value
    // reports part 2.
    const int32_t written = invoke(p_dcIDWrite, device, second, kDeviceCode, 2, buffer, kPart2Size);
    unsigned char zeros[kPart3Size] = {};
    invoke(p_dcIDWrite, device, second, kDeviceCode, 3, zeros, kPart3Size);
    return written == 0;
}

// The call's result is dropped: the reply holds whatever the library wrote over the zeros, and
// stays all zero when the export is missing.
ask_reply devices_handler::ask(const char16_t *device, const char16_t *second)
{
    ask_reply reply;
    std::memset(&reply, 0, sizeof reply);
    if (p_dcAsk)
        invoke(p_dcAsk, device, second, kDeviceCode, &reply, int32_t(sizeof reply));
    return reply;
}

bool devices_handler::notify(const char16_t *device, const char16_t *second, uint8_t low, uint8_t high)
{
    if (!p_dcNotify)
        return false;
    // low takes the lower half: low 0x01 and high 0x02 give 0x0201, which lies in little-endian
    // memory as 01 02.
    const uint16_t command = uint16_t(low | (high << 8));
    unsigned char empty[1] = {0};
    return invoke(p_dcNotify, device, second, kDeviceCode, command, empty, 0) == 0;
}

namespace {

// dcRead and dcReadProp, dcWrite and dcWriteProp take the same arguments.
data_block readBlock(dcRead_t fn, library_call::convention &seen, const char16_t *device, int32_t a,
                     int32_t b)
{
    // Zeroed first, so a missing export yields a block of zeros. The call's result isn't reported
    // to the caller.
    data_block block;
    std::memset(&block, 0, sizeof block);
    if (fn)
        library_call::call(fn, seen, device, kEmptyText, kDeviceCode, &block, a, b);
    return block;
}

bool writeBlock(dcWrite_t fn, library_call::convention &seen, const char16_t *device, const data_block &block,
                int32_t a, int32_t b)
{
    // A null fn ends the test before the call and gives false.
    return fn && library_call::call(fn, seen, device, kEmptyText, kDeviceCode, &block, a, b) == 0;
}

}  // namespace

data_block devices_handler::read(const char16_t *device, int32_t a, int32_t b)
{
    // The free helper can't reach the members, so the pointer and the convention record are handed
    // to it.
    return readBlock(p_dcRead, seen_convention, device, a, b);
}

bool devices_handler::write(const char16_t *device, const data_block &block, int32_t a, int32_t b)
{
    return writeBlock(p_dcWrite, seen_convention, device, block, a, b);
}

data_block devices_handler::readProp(const char16_t *device, int32_t a, int32_t b)
{
    return readBlock(p_dcReadProp, seen_convention, device, a, b);
}

bool devices_handler::writeProp(const char16_t *device, const data_block &block, int32_t a, int32_t b)
{
    return writeBlock(p_dcWriteProp, seen_convention, device, block, a, b);
}
