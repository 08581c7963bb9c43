#pragma once
// The device library's exports (dc_exports.h) as C function types, bound by
// name at run time. Device texts are zero-terminated UTF-16 on every
// platform. Every result is 0 on success.

#include <cstdint>

#include "dc_exports.h"
#include "dc_protocol.h"
#include "dc_records.h"

// The exports' calling convention as the tool declares them. A 32-bit
// library may use __stdcall instead under the same names; the tool's calls
// hold for both (library_call.h). DC_EXPORTS_STDCALL builds the
// simulated library that way, to show it.
#if defined(_WIN32) && defined(DC_EXPORTS_STDCALL)
#define DC_CALL __stdcall
#elif defined(_WIN32)
#define DC_CALL __cdecl
#else
#define DC_CALL
#endif

extern "C" {

// dcDeviceExist_t, dcDevices_t, ...: each export's function type.
#define DC_FUNCTION_TYPE(name, params) typedef int32_t(DC_CALL *name##_t)(DC_DECLS(params));
DC_EXPORTS(DC_FUNCTION_TYPE)
#undef DC_FUNCTION_TYPE

}  // extern "C"

using dc::kDeviceCode;

// Only the simulated library has this one, beside the 18: whether it is
// replaying a recording (dc_replay_state), with what the reading noticed
// (in step), the first divergence, where the recording ended or why it
// cannot be replayed in `text` (UTF-8, cut to `size` bytes with its zero)
// and the recorded calls not yet replayed in `calls_left`. hidfw replay
// drives no library without it.
enum dc_replay_state : int32_t {
    ReplayOff = 0,
    ReplayInStep = 1,
    ReplayDiverged = 2,
    ReplayUnusable = 3,
    ReplayEnded = 4,  // the recording was cut, and the run has reached its end
};
extern "C" typedef int32_t(DC_CALLBACK_CALL *dcsimReplayStatus_t)(char *text, int32_t size,
                                                                  int32_t *calls_left);
inline constexpr const char kSimReplayStatusExport[] = "dcsimReplayStatus";

// Only the recording library (recorder/) has this one, beside the 18: 1 when
// a real library serves behind it, else 0 with why in `why` (UTF-8, naming
// the real library's file, cut to `size` bytes with its zero). The tool
// takes a recorder without a real library for a library that does not load.
extern "C" typedef int32_t(DC_CALLBACK_CALL *dcrecRealLibrary_t)(char *why, int32_t size);
inline constexpr const char kRecorderMarkerExport[] = "dcrecRealLibrary";
