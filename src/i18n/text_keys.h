#pragma once
// The text keys the tool shows, by name. Each names one line of both
// language tables; the lookup (lng::text) gives its text in the current
// language.

#include "i18n/lng.h"

namespace keys {

inline constexpr text_key Blank = u"10000";         // empty: blanks a status line
inline constexpr text_key Update = u"10001";        // the button at rest
inline constexpr text_key Failed = u"10004";        // result after a failure
inline constexpr text_key Retry = u"10005";         // the button after a failure
inline constexpr text_key Succeeded = u"10006";     // result after a success
inline constexpr text_key UpgradeAgain = u"10007";  // the button after a success
inline constexpr text_key Running = u"10008";       // the button during a run
inline constexpr text_key LookupDevice = u"10009";
inline constexpr text_key TargetNotFound = u"10010";
inline constexpr text_key AnotherRun = u"10011";  // another upgrade holds the run lock
inline constexpr text_key FindFile = u"10013";
inline constexpr text_key FileReadFailed = u"10014";
inline constexpr text_key SwitchToBootloader = u"10015";
inline constexpr text_key WaitForBootloader = u"10017";
inline constexpr text_key BootloaderNotFound = u"10018";
inline constexpr text_key Erase = u"10019";
inline constexpr text_key EraseFailed = u"10020";
inline constexpr text_key Write = u"10021";
inline constexpr text_key WriteFailed = u"10022";
inline constexpr text_key Check = u"10023";
inline constexpr text_key CheckFailed = u"10024";
inline constexpr text_key Reboot = u"10025";
inline constexpr text_key Success = u"10027";
inline constexpr text_key BoxOk = u"20001";  // the missing-library box
inline constexpr text_key BoxTitle = u"20002";
inline constexpr text_key LibraryMissing = u"20003";

}  // namespace keys
