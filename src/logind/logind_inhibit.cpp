// The logind inhibitor's D-Bus side, a module loaded by the first run that
// finds a system bus (src/upgrade/host_awake.cpp), so that the programs load
// no D-Bus library at start-up.

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusReply>
#include <QDBusUnixFileDescriptor>

#include <fcntl.h>
#include <unistd.h>

// Asks logind for an inhibitor in block mode. Returns its descriptor (the
// inhibitor lasts until it is closed), or -1 when there is none to be had.
extern "C" Q_DECL_EXPORT int orvanta_logind_inhibit(const char *what, const char *who, const char *why)
{
    QDBusConnection bus = QDBusConnection::systemBus();
    if (!bus.isConnected())
        return -1;
    QDBusMessage call = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.login1"),
                                                       QStringLiteral("/org/freedesktop/login1"),
                                                       QStringLiteral("org.freedesktop.login1.Manager"),
                                                       QStringLiteral("Inhibit"));
    call << QString::fromUtf8(what) << QString::fromUtf8(who) << QString::fromUtf8(why)
         << QStringLiteral("block");
    const QDBusReply<QDBusUnixFileDescriptor> reply = bus.call(call, QDBus::Block, 5000);
    if (!reply.isValid() || !reply.value().isValid())
        return -1;
    return ::fcntl(reply.value().fileDescriptor(), F_DUPFD_CLOEXEC, 3);
}
