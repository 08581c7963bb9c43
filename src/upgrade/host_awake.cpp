// The host kept up during a run (run_guard.h).

#include "run_guard.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <QFile>
#include <QLibrary>

#include <unistd.h>

#include "device/host_process.h"
#endif

#ifdef _WIN32

void system_host_awake::hold(const QString &reason)
{
    SetThreadExecutionState(ES_CONTINUOUS | ES_SYSTEM_REQUIRED);
    held = true;
    setReason(reason);
}

void system_host_awake::setReason(const QString &reason)
{
    if (!held || !window)
        return;
    // The reason Windows shows when it asks to end the session; a new one
    // replaces the one before.
    const QString text = reason.trimmed().isEmpty() ? QStringLiteral("Firmware upgrade in progress")
                                                    : QStringLiteral("Firmware upgrade: ") + reason.trimmed();
    ShutdownBlockReasonCreate(reinterpret_cast<HWND>(window), reinterpret_cast<LPCWSTR>(text.utf16()));
}

void system_host_awake::release()
{
    if (!held)
        return;
    if (window)
        ShutdownBlockReasonDestroy(reinterpret_cast<HWND>(window));
    SetThreadExecutionState(ES_CONTINUOUS);
    held = false;
}

#else

namespace {

// The system bus, where logind listens: without one there is nothing to ask.
bool systemBusOffered()
{
    return !qEnvironmentVariableIsEmpty("DBUS_SYSTEM_BUS_ADDRESS")
           || QFile::exists(QStringLiteral("/run/dbus/system_bus_socket"))
           || QFile::exists(QStringLiteral("/var/run/dbus/system_bus_socket"));
}

// The inhibitor's D-Bus side lives in a small module beside the program, so
// that the D-Bus libraries are loaded by the first run that has a bus to
// talk to, not by every start.
using inhibit_fn = int (*)(const char *what, const char *who, const char *why);

inhibit_fn inhibitCall()
{
    static inhibit_fn fn = [] {
        const QString folder = host_process::programFolder();
        if (folder.isEmpty())
            return inhibit_fn(nullptr);
        QLibrary module(folder + QStringLiteral("/liborvanta_logind.so"));
        // Stays loaded for the process's life.
        return module.load() ? reinterpret_cast<inhibit_fn>(module.resolve("orvanta_logind_inhibit"))
                             : nullptr;
    }();
    return fn;
}

}  // namespace

void system_host_awake::hold(const QString &)
{
    held = true;
    if (inhibitor >= 0 || !systemBusOffered())
        return;
    // The lid switch ignores the high-level locks by default: without its
    // own, closing a laptop's lid would still suspend it.
    if (const inhibit_fn inhibit = inhibitCall())
        inhibitor = inhibit("sleep:shutdown:idle:handle-lid-switch", "orvanta_tools",
                            "A firmware upgrade is being written to the device");
}

void system_host_awake::setReason(const QString &)
{
    // logind takes its reason once, when the inhibitor is made.
}

void system_host_awake::release()
{
    if (inhibitor >= 0) {
        ::close(inhibitor);  // closing the descriptor ends the inhibitor
        inhibitor = -1;
    }
    held = false;
}

#endif
