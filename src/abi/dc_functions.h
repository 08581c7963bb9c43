#pragma once
// The device library's exports declared as functions, from the table of
// exports (dc_exports.h), for a library made here that defines them: the
// simulated library (sim/sim_exports.cpp) and the recorder
// (recorder/recorder_exports.cpp). Each definition is an ordinary function
// with its parameters by name; one whose parameters or calling convention
// differ from its row conflicts with its declaration here, and the build
// stops. The tool includes dc_api.h alone: it binds the exports at run time
// and never calls these names.

#include "dc_api.h"

// An export of a library made here: C names, seen outside the library.
#if defined(_WIN32)
#define DC_LIBRARY_EXPORT extern "C" __declspec(dllexport)
#else
#define DC_LIBRARY_EXPORT extern "C" __attribute__((visibility("default")))
#endif

// int32_t dcDeviceExist(const char16_t *device); ...
#define DC_DECLARE(name, params) DC_LIBRARY_EXPORT int32_t DC_CALL name(DC_DECLS(params));
DC_EXPORTS(DC_DECLARE)
#undef DC_DECLARE
