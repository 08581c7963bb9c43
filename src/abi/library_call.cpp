/*
 * Gives each calling convention a short name for display; a value outside the enumeration also
 * comes out as "unknown".
 */
#include "library_call.h"

namespace library_call {

const char *conventionName(convention c)
{
    switch (c) {
    case convention::Single:
        return "x64";
    case convention::CallerPops:
        return "cdecl";
    case convention::CalleePops:
        return "stdcall";
    case convention::Unknown:
        break;
    }
    return "unknown";
}

}  // namespace library_call
