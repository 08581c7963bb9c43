// The recorder's exports: the device library's 18, made from the table of
// exports (dc_exports.h), each writing its call line, handing the call on
// to the real library with the same arguments, and writing its answer with
// the record the real library filled. The program gets the real library's
// answer and records as they are; without the real library (or the export)
// every call answers 1.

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

DCREC_EXPORT std::remove_pointer_t<dcrecRealLibrary_t> dcrecRealLibrary;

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

// One export: the call line, the call handed on, the ret line with the
// record the real library filled.
template <dc::export_index E, typename... P>
int32_t recorded(const P &...values)
{
    instance &r = instance::get();
    const int id = r.recording() ? r.call(recording::callOf<E>(r.keepsBytes(), values...)) : 0;
    const int32_t result = forward<dc::function_t<E>>(r, E, handed(r, values)...);
    if (id) {
        json_object out;
        r.ret(id, result, recording::filledOf<E>(out, values...) ? &out : nullptr);
    }
    return result;
}

}  // namespace

#define DCREC_DEFINE(name, params)                                                                           \
    DCREC_EXPORT int32_t DC_CALL name(DC_DECLS(params))                                                      \
    {                                                                                                        \
        return recorded<dc::name##_index>(DC_NAMES(params));                                                 \
    }
DC_EXPORTS(DCREC_DEFINE)
#undef DCREC_DEFINE
