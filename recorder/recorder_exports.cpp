// The recorder's exports: the device library's 18, each writing its call
// line, handing the call on to the real library with the same arguments,
// and writing its answer with the records the real library filled. The
// program gets the real library's answer and records as they are; without
// the real library (or the export) every call answers 1.

#include <algorithm>
#include <cstring>
#include <string>
#include <type_traits>

#include "dc_api.h"
#include "recorder.h"

#if defined(_WIN32)
#define DCREC_EXPORT extern "C" __declspec(dllexport)
#else
#define DCREC_EXPORT extern "C" __attribute__((visibility("default")))
#endif

// Every export declared with exactly the type the tool binds it with: a
// definition below of any other type does not compile.
#define DCREC_DECLARE(name) DCREC_EXPORT std::remove_pointer_t<name##_t> name;
DC_EXPORT_NAMES(DCREC_DECLARE)
DCREC_DECLARE(dcrecRealLibrary)
#undef DCREC_DECLARE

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

json_object &target(json_object &o, const char16_t *device, const char16_t *second, int32_t code)
{
    return o.text16("device", device).text16("second", second).number("code", code);
}

const unsigned char *bytesOf(const void *data)
{
    return static_cast<const unsigned char *>(data);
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
DCREC_EXPORT int32_t DC_CALLBACK_CALL dcrecRealLibrary(char *why, int32_t size)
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

// The calls that hand on the device, the second text and the code, and fill no record.
#define DCREC_TARGET_ONLY(name)                                                                              \
    DCREC_EXPORT int32_t DC_CALL name(const char16_t *device, const char16_t *second, int32_t code)          \
    {                                                                                                        \
        instance &r = instance::get();                                                                       \
        int id = 0;                                                                                          \
        if (r.recording()) {                                                                                 \
            json_object args;                                                                                \
            id = r.call(recorder::name##_index, target(args, device, second, code));                         \
        }                                                                                                    \
        const int32_t result = forward<name##_t>(r, recorder::name##_index, device, second, code);           \
        r.ret(id, result);                                                                                   \
        return result;                                                                                       \
    }

DCREC_TARGET_ONLY(dcFinishUpdateRom)
DCREC_TARGET_ONLY(dcEraseRom)

// The calls without arguments.
#define DCREC_NO_ARGS(name)                                                                                  \
    DCREC_EXPORT int32_t DC_CALL name()                                                                      \
    {                                                                                                        \
        instance &r = instance::get();                                                                       \
        const int id = r.recording() ? r.call(recorder::name##_index, json_object()) : 0;                    \
        const int32_t result = forward<name##_t>(r, recorder::name##_index);                                 \
        r.ret(id, result);                                                                                   \
        return result;                                                                                       \
    }

DCREC_NO_ARGS(dconDeviceData)
DCREC_NO_ARGS(dcScriptOut)
DCREC_NO_ARGS(dcRebootRom)

DCREC_EXPORT int32_t DC_CALL dcDeviceExist(const char16_t *device)
{
    instance &r = instance::get();
    int id = 0;
    if (r.recording())
        id = r.call(recorder::dcDeviceExist_index, json_object().text16("device", device));
    const int32_t result = forward<dcDeviceExist_t>(r, recorder::dcDeviceExist_index, device);
    r.ret(id, result);
    return result;
}

DCREC_EXPORT int32_t DC_CALL dcDevices(usage_filter filter, device_list *list, int32_t size)
{
    instance &r = instance::get();
    int id = 0;
    if (r.recording())
        id = r.call(recorder::dcDevices_index,
                    json_object().raw("filter", recording::usageFilter(filter)).number("size", size));
    const int32_t result = forward<dcDevices_t>(r, recorder::dcDevices_index, filter, list, size);
    if (id) {
        json_object out;
        if (list)
            out.raw("list", recording::deviceList(*list));
        else
            out.null("list");
        r.ret(id, result, &out);
    }
    return result;
}

DCREC_EXPORT int32_t DC_CALL dcOnDeviceEvent(dc_event_callback *callback)
{
    instance &r = instance::get();
    int id = 0;
    if (r.recording()) {
        json_object args;
        if (callback)
            args.boolean("callback", *callback != nullptr);
        else
            args.null("callback");
        id = r.call(recorder::dcOnDeviceEvent_index, args);
    }
    int32_t result;
    if (!callback) {
        result = forward<dcOnDeviceEvent_t>(r, recorder::dcOnDeviceEvent_index, callback);
    } else {
        // The real library gets the recorder's callback (or none, as the
        // program's variable says), from a variable that outlives the call.
        r.program_callback = *callback;
        r.forwarded_callback = *callback ? &onDeviceEvent : nullptr;
        result = forward<dcOnDeviceEvent_t>(r, recorder::dcOnDeviceEvent_index, &r.forwarded_callback);
    }
    r.ret(id, result);
    return result;
}

DCREC_EXPORT int32_t DC_CALL dcAsk(const char16_t *device, const char16_t *second, int32_t code,
                                   ask_reply *reply, int32_t size)
{
    instance &r = instance::get();
    int id = 0;
    if (r.recording()) {
        json_object args;
        id = r.call(recorder::dcAsk_index, target(args, device, second, code).number("size", size));
    }
    const int32_t result = forward<dcAsk_t>(r, recorder::dcAsk_index, device, second, code, reply, size);
    if (id) {
        json_object out;
        if (reply)
            out.hex("reply", reply->bytes, sizeof reply->bytes);
        else
            out.null("reply");
        r.ret(id, result, &out);
    }
    return result;
}

// dcReset and dcNotify: a command word and a data area that the library
// reads `length` bytes of (not kept: the format has its length alone).
#define DCREC_COMMAND(name)                                                                                  \
    DCREC_EXPORT int32_t DC_CALL name(const char16_t *device, const char16_t *second, int32_t code,          \
                                      uint16_t command, const void *data, int32_t length)                    \
    {                                                                                                        \
        instance &r = instance::get();                                                                       \
        int id = 0;                                                                                          \
        if (r.recording()) {                                                                                 \
            json_object args;                                                                                \
            target(args, device, second, code).number("command", command).number("length", length);          \
            id = r.call(recorder::name##_index, args);                                                       \
        }                                                                                                    \
        const int32_t result =                                                                               \
            forward<name##_t>(r, recorder::name##_index, device, second, code, command, data, length);       \
        r.ret(id, result);                                                                                   \
        return result;                                                                                       \
    }

DCREC_COMMAND(dcReset)
DCREC_COMMAND(dcNotify)

// dcRead and dcReadProp: the block the library filled comes back in `out`.
#define DCREC_READ(name)                                                                                     \
    DCREC_EXPORT int32_t DC_CALL name(const char16_t *device, const char16_t *second, int32_t code,          \
                                      data_block *block, int32_t a, int32_t b)                               \
    {                                                                                                        \
        instance &r = instance::get();                                                                       \
        int id = 0;                                                                                          \
        if (r.recording()) {                                                                                 \
            json_object args;                                                                                \
            id = r.call(recorder::name##_index,                                                              \
                        target(args, device, second, code).number("a", a).number("b", b));                   \
        }                                                                                                    \
        const int32_t result =                                                                               \
            forward<name##_t>(r, recorder::name##_index, device, second, code, block, a, b);                 \
        if (id) {                                                                                            \
            json_object out;                                                                                 \
            if (block)                                                                                       \
                out.hex("block", block->bytes, sizeof block->bytes);                                         \
            else                                                                                             \
                out.null("block");                                                                           \
            r.ret(id, result, &out);                                                                         \
        }                                                                                                    \
        return result;                                                                                       \
    }

DCREC_READ(dcRead)
DCREC_READ(dcReadProp)

// dcWrite and dcWriteProp: the whole 2000-byte block is handed on.
#define DCREC_WRITE(name)                                                                                    \
    DCREC_EXPORT int32_t DC_CALL name(const char16_t *device, const char16_t *second, int32_t code,          \
                                      const data_block *block, int32_t a, int32_t b)                         \
    {                                                                                                        \
        instance &r = instance::get();                                                                       \
        int id = 0;                                                                                          \
        if (r.recording()) {                                                                                 \
            json_object args;                                                                                \
            target(args, device, second, code).number("a", a).number("b", b);                                \
            args.raw("block", recording::writtenBytes(block ? block->bytes : nullptr,                        \
                                                      recording::kBlockBytes, r.keepsBytes()));              \
            id = r.call(recorder::name##_index, args);                                                       \
        }                                                                                                    \
        const int32_t result =                                                                               \
            forward<name##_t>(r, recorder::name##_index, device, second, code, block, a, b);                 \
        r.ret(id, result);                                                                                   \
        return result;                                                                                       \
    }

DCREC_WRITE(dcWrite)
DCREC_WRITE(dcWriteProp)

DCREC_EXPORT int32_t DC_CALL dcIDWrite(const char16_t *device, const char16_t *second, int32_t code,
                                       int32_t part, const void *data, int32_t length)
{
    instance &r = instance::get();
    int id = 0;
    if (r.recording()) {
        json_object args;
        target(args, device, second, code).number("part", part).number("length", length);
        const int32_t handed = std::clamp<int32_t>(length, 0, recording::kIdPartBytes);
        args.raw("data", recording::writtenBytes(bytesOf(data), std::size_t(handed), r.keepsBytes()));
        id = r.call(recorder::dcIDWrite_index, args);
    }
    const int32_t result =
        forward<dcIDWrite_t>(r, recorder::dcIDWrite_index, device, second, code, part, data, length);
    r.ret(id, result);
    return result;
}

DCREC_EXPORT int32_t DC_CALL dcCheckRom(const char16_t *device, const char16_t *second, int32_t code,
                                        uint32_t size, uint32_t check)
{
    instance &r = instance::get();
    int id = 0;
    if (r.recording()) {
        json_object args;
        id = r.call(recorder::dcCheckRom_index,
                    target(args, device, second, code).number("size", size).number("check", check));
    }
    const int32_t result =
        forward<dcCheckRom_t>(r, recorder::dcCheckRom_index, device, second, code, size, check);
    r.ret(id, result);
    return result;
}

DCREC_EXPORT int32_t DC_CALL dcBornRom(const char16_t *device, const char16_t *second, int32_t code,
                                       const data_block *block, int32_t length, int32_t offset)
{
    instance &r = instance::get();
    int id = 0;
    if (r.recording()) {
        json_object args;
        target(args, device, second, code).number("length", length).number("offset", offset);
        const int32_t handed = std::clamp<int32_t>(length, 0, recording::kBlockBytes);
        args.raw("block", recording::writtenBytes(block ? block->bytes : nullptr, std::size_t(handed),
                                                  r.keepsBytes()));
        id = r.call(recorder::dcBornRom_index, args);
    }
    const int32_t result =
        forward<dcBornRom_t>(r, recorder::dcBornRom_index, device, second, code, block, length, offset);
    r.ret(id, result);
    return result;
}
