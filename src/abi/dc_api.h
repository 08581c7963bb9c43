#pragma once
// The device library's exports, bound by name at run time. Device texts are
// zero-terminated UTF-16 on every platform. Every result is 0 on success.

#include <cstdint>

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
// The event callback is the program's own function: always __cdecl.
#if defined(_WIN32)
#define DC_CALLBACK_CALL __cdecl
#else
#define DC_CALLBACK_CALL
#endif

extern "C" {

// The callback the library calls on device arrival and removal.
typedef bool(DC_CALLBACK_CALL *dc_event_callback)(uint16_t event_code);

typedef int32_t(DC_CALL *dcDeviceExist_t)(const char16_t *device);
typedef int32_t(DC_CALL *dcDevices_t)(usage_filter filter, device_list *list, int32_t size);
typedef int32_t(DC_CALL *dcOnDeviceEvent_t)(dc_event_callback *callback);
typedef int32_t(DC_CALL *dconDeviceData_t)();
typedef int32_t(DC_CALL *dcAsk_t)(const char16_t *device, const char16_t *second, int32_t code,
                                  ask_reply *reply, int32_t size);
typedef int32_t(DC_CALL *dcReset_t)(const char16_t *device, const char16_t *second, int32_t code,
                                    uint16_t command, const void *data, int32_t length);
typedef int32_t(DC_CALL *dcNotify_t)(const char16_t *device, const char16_t *second, int32_t code,
                                     uint16_t command, const void *data, int32_t length);
typedef int32_t(DC_CALL *dcRead_t)(const char16_t *device, const char16_t *second, int32_t code,
                                   data_block *block, int32_t a, int32_t b);
typedef int32_t(DC_CALL *dcWrite_t)(const char16_t *device, const char16_t *second, int32_t code,
                                    const data_block *block, int32_t a, int32_t b);
typedef dcRead_t dcReadProp_t;
typedef dcWrite_t dcWriteProp_t;
typedef int32_t(DC_CALL *dcScriptOut_t)();
typedef int32_t(DC_CALL *dcIDWrite_t)(const char16_t *device, const char16_t *second, int32_t code,
                                      int32_t part, const void *data, int32_t length);
typedef int32_t(DC_CALL *dcRebootRom_t)();
typedef int32_t(DC_CALL *dcFinishUpdateRom_t)(const char16_t *device, const char16_t *second, int32_t code);
typedef int32_t(DC_CALL *dcCheckRom_t)(const char16_t *device, const char16_t *second, int32_t code,
                                       uint32_t size, uint32_t check);
typedef int32_t(DC_CALL *dcBornRom_t)(const char16_t *device, const char16_t *second, int32_t code,
                                      const data_block *block, int32_t length, int32_t offset);
typedef int32_t(DC_CALL *dcEraseRom_t)(const char16_t *device, const char16_t *second, int32_t code);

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
