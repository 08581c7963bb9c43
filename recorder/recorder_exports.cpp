// The recorder's exports: the device library's 18, each an ordinary
// function declared from the table of exports (dc_functions.h) that hands
// its arguments to recorded(): the call line written, the call handed on to
// the real library with the same arguments, its answer written with the
// record the real library filled. The program gets the real library's
// answer and records as they are; without the real library (or the export)
// every call answers 1.

#include <algorithm>
#include <cstring>
#include <string>
#include <type_traits>

#include "dc_functions.h"
#include "recorder.h"

DC_LIBRARY_EXPORT std::remove_pointer_t<dcrecRealLibrary_t> dcrecRealLibrary;

using recorder::instance;
using recording::json_object;

namespace {

constexpr int32_t kNoLibrary = 1;

// Hands the call on to the real library's export, or answers 1 without it.
// Through the tool's own call (library_call.h): on 32-bit x86 it serves a
// real library of __cdecl or __stdcall exports alike, and tells which.
template <typename F, typename... A>
int32_t forward(instance &r, recorder::export_index index, A... args)
{
    const F fn = r.real<F>(index);
    if (!fn)
        return kNoLibrary;
    library_call::convention seen = library_call::convention::Unknown;
    const int32_t result = library_call::call(fn, seen, args...);
    r.noteConvention(seen);
    return result;
}

// The recorder's own callback, registered with the real library in place
// of the program's: notes the event, asks the program's callback.
bool DC_CALLBACK_CALL onDeviceEvent(uint16_t code)
{
    instance &r = instance::get();
    const dc_event_callback program = r.program_callback.load();
    if (!program) {
        r.event(code, nullptr);
        return false;
    }
    const bool answer = program(code);
    r.event(code, &answer);
    return answer;
}

}  // namespace

// The recorder's mark (kRecorderMarkerExport): whether a real library
// serves behind it, and if not why. Not one of the device library's calls,
// so not in the recording.
DC_LIBRARY_EXPORT int32_t DC_CALLBACK_CALL dcrecRealLibrary(char *why, int32_t size)
{
    const std::string &text = instance::get().whyNoRealLibrary();
    if (why && size > 0) {
        std::size_t n = std::min(text.size(), std::size_t(size) - 1);
        // Never half a UTF-8 character.
        while (n > 0 && n < text.size() && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80)
            --n;
        std::memcpy(why, text.data(), n);
        why[n] = '\0';
    }
    return text.empty() ? 1 : 0;
}

namespace {

// What the real library gets: the program's values, but the recorder's own
// callback, from a variable that outlives the call, in place of the
// program's (or none, as the program's variable says).
template <typename T>
T handed(instance &, T value)
{
    return value;
}

dc_event_callback *handed(instance &r, dc_event_callback *callback)
{
    if (!callback)
        return callback;
    r.program_callback = *callback;
    r.forwarded_callback = *callback ? &onDeviceEvent : nullptr;
    return &r.forwarded_callback;
}

// Export E called with `values`: the call line, the call handed on to the
// real library's export of the same parameters, the ret line with the
// record the real library filled.
template <dc::export_index E, typename... P>
int32_t recorded(const P &...values)
{
    instance &r = instance::get();
    const int id = r.recording() ? r.call(recording::callOf<E>(r.keepsBytes(), values...)) : 0;
    using real_export = int32_t (*)(P...);
    const int32_t result = forward<real_export>(r, E, handed(r, values)...);
    if (id) {
        json_object out;
        r.ret(id, result, recording::filledOf<E>(out, values...) ? &out : nullptr);
    }
    return result;
}

}  // namespace

DC_LIBRARY_EXPORT int32_t DC_CALL dcDeviceExist(const char16_t *device)
{
    return recorded<dc::dcDeviceExist_index>(device);
}

DC_LIBRARY_EXPORT int32_t DC_CALL dcDevices(usage_filter filter, device_list *list, int32_t size)
{
    return recorded<dc::dcDevices_index>(filter, list, size);
}

DC_LIBRARY_EXPORT int32_t DC_CALL dcOnDeviceEvent(dc_event_callback *callback)
{
    return recorded<dc::dcOnDeviceEvent_index>(callback);
}

DC_LIBRARY_EXPORT int32_t DC_CALL dconDeviceData()
{
    return recorded<dc::dconDeviceData_index>();
}

DC_LIBRARY_EXPORT int32_t DC_CALL dcAsk(const char16_t *device, const char16_t *second, int32_t code,
                                        ask_reply *reply, int32_t size)
{
    return recorded<dc::dcAsk_index>(device, second, code, reply, size);
}

DC_LIBRARY_EXPORT int32_t DC_CALL dcReset(const char16_t *device, const char16_t *second, int32_t code,
                                          uint16_t command, const void *data, int32_t length)
{
    return recorded<dc::dcReset_index>(device, second, code, command, data, length);
}

DC_LIBRARY_EXPORT int32_t DC_CALL dcNotify(const char16_t *device, const char16_t *second, int32_t code,
                                           uint16_t command, const void *data, int32_t length)
{
    return recorded<dc::dcNotify_index>(device, second, code, command, data, length);
}

DC_LIBRARY_EXPORT int32_t DC_CALL dcRead(const char16_t *device, const char16_t *second, int32_t code,
                                         data_block *block, int32_t a, int32_t b)
{
    return recorded<dc::dcRead_index>(device, second, code, block, a, b);
}

DC_LIBRARY_EXPORT int32_t DC_CALL dcWrite(const char16_t *device, const char16_t *second, int32_t code,
                                          const data_block *block, int32_t a, int32_t b)
{
    return recorded<dc::dcWrite_index>(device, second, code, block, a, b);
}

DC_LIBRARY_EXPORT int32_t DC_CALL dcReadProp(const char16_t *device, const char16_t *second, int32_t code,
                                             data_block *block, int32_t a, int32_t b)
{
    return recorded<dc::dcReadProp_index>(device, second, code, block, a, b);
}

DC_LIBRARY_EXPORT int32_t DC_CALL dcWriteProp(const char16_t *device, const char16_t *second, int32_t code,
                                              const data_block *block, int32_t a, int32_t b)
{
    return recorded<dc::dcWriteProp_index>(device, second, code, block, a, b);
}

DC_LIBRARY_EXPORT int32_t DC_CALL dcScriptOut()
{
    return recorded<dc::dcScriptOut_index>();
}

DC_LIBRARY_EXPORT int32_t DC_CALL dcIDWrite(const char16_t *device, const char16_t *second, int32_t code,
                                            int32_t part, const void *data, int32_t length)
{
    return recorded<dc::dcIDWrite_index>(device, second, code, part, data, length);
}

DC_LIBRARY_EXPORT int32_t DC_CALL dcRebootRom()
{
    return recorded<dc::dcRebootRom_index>();
}

DC_LIBRARY_EXPORT int32_t DC_CALL dcFinishUpdateRom(const char16_t *device, const char16_t *second,
                                                    int32_t code)
{
    return recorded<dc::dcFinishUpdateRom_index>(device, second, code);
}

DC_LIBRARY_EXPORT int32_t DC_CALL dcCheckRom(const char16_t *device, const char16_t *second, int32_t code,
                                             uint32_t size, uint32_t check)
{
    return recorded<dc::dcCheckRom_index>(device, second, code, size, check);
}

DC_LIBRARY_EXPORT int32_t DC_CALL dcBornRom(const char16_t *device, const char16_t *second, int32_t code,
                                            const data_block *block, int32_t length, int32_t offset)
{
    return recorded<dc::dcBornRom_index>(device, second, code, block, length, offset);
}

DC_LIBRARY_EXPORT int32_t DC_CALL dcEraseRom(const char16_t *device, const char16_t *second, int32_t code)
{
    return recorded<dc::dcEraseRom_index>(device, second, code);
}
