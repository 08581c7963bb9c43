// The host kept up during a run (run_guard.h).

#include "run_guard.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <QFile>
#include <QLibrary>
#include <QtDebug>

#include <unistd.h>

#include "host/host_process.h"
#include "logind/logind_inhibit.h"
#endif

#ifdef _WIN32

void system_host_awake::hold(const QString &reason)
{
    SetThreadExecutionState(ES_CONTINUOUS | ES_SYSTEM_REQUIRED);
    held = true;
    state = inhibitor::Held;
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
// that it is loaded by the first run that has a bus to talk to, not by
// every start.
orvanta_logind_inhibit_fn inhibitCall()
{
    static orvanta_logind_inhibit_fn fn = [] {
        const QString folder = host_process::programFolder();
        if (folder.isEmpty())
            return orvanta_logind_inhibit_fn(nullptr);
        QLibrary module(folder + QStringLiteral("/liborvanta_logind.so"));
        // Stays loaded for the process's life.
        if (!module.load()) {
            qDebug("liborvanta_logind.so: %s", qPrintable(module.errorString()));
            return orvanta_logind_inhibit_fn(nullptr);
        }
        return reinterpret_cast<orvanta_logind_inhibit_fn>(module.resolve(ORVANTA_LOGIND_INHIBIT));
    }();
    return fn;
}

}  // namespace

void system_host_awake::hold(const QString &)
{
    held = true;
    if (inhibitor_fd >= 0)
        return;
    state = inhibitor::NotOffered;
    if (!systemBusOffered())
        return;
    const orvanta_logind_inhibit_fn inhibit = inhibitCall();
    if (!inhibit) {
        qDebug("no logind inhibitor: liborvanta_logind.so beside the program cannot be loaded");
        return;
    }
    // The lid switch ignores the high-level locks by default: without its
    // own, closing a laptop's lid would still suspend it.
    int outcome = OrvantaLogindRefused;
    char detail[160] = {};
    inhibitor_fd = inhibit("sleep:shutdown:idle:handle-lid-switch", "orvanta_tools",
                           "A firmware upgrade is being written to the device", kBusTimeoutMs, &outcome,
                           detail, sizeof detail);
    if (inhibitor_fd >= 0) {
        state = inhibitor::Held;
        return;
    }
    state = outcome == OrvantaLogindNoAnswer  ? inhibitor::NoAnswer
            : outcome == OrvantaLogindRefused ? inhibitor::Refused
                                              : inhibitor::NotOffered;
    qDebug("no logind inhibitor: %s", detail);
}

void system_host_awake::setReason(const QString &)
{
    // logind takes its reason once, when the inhibitor is made.
}

void system_host_awake::release()
{
    if (inhibitor_fd >= 0) {
        ::close(inhibitor_fd);  // closing the descriptor ends the inhibitor
        inhibitor_fd = -1;
    }
    held = false;
}

#endif
