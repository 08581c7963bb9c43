// The machine's run lock: the words a holder may say of itself, and on
// Windows who the holder's objects let read and write them, and what a
// refused run makes of a holder that lies. (Linux's holders that lie are
// processes on the lock's socket: tst_hidfw_run.)

#include <QtTest>

#include "host/run_guard.h"

#ifdef Q_OS_WIN
#include <QSemaphore>
#include <QThread>

#include <cstring>
#include <functional>
#include <memory>

#include <windows.h>
// After windows.h:
#include <aclapi.h>
#include <sddl.h>
#endif

class tst_run_lock : public QObject
{
    Q_OBJECT

private slots:
    void words_data();
    void words();
    void ownWordsRead();
    void windowsHolderWords_data();
    void windowsHolderWords();
    void windowsOthersMayNotWrite();
};

void tst_run_lock::words_data()
{
    QTest::addColumn<QString>("words");
    QTest::addColumn<bool>("read");
    QTest::addColumn<qint64>("pid");
    QTest::addColumn<QString>("program");
    // clang-format off
    QTest::newRow("hidfw")                          << "pid 4242, hidfw"                   << true  << qint64(4242)       << "hidfw";
    QTest::newRow("the window")                     << "pid 7, orvanta_tools"              << true  << qint64(7)          << "orvanta_tools";
    QTest::newRow("the largest pid")                << "pid 9999999999, hidfw"             << true  << qint64(9999999999) << "hidfw";
    // The program is a name of the tool's, and the last of the words.
    QTest::newRow("a user after the program")       << "pid 4242, hidfw, user root"        << false << qint64(0) << "";
    QTest::newRow("a program that swallows a user") << "pid 4242, hidfw, user root, user x" << false << qint64(0) << "";
    QTest::newRow("another tool's program")         << "pid 4242, sshd"                    << false << qint64(0) << "";
    QTest::newRow("a build's file name")            << "pid 4242, hidfw_fast"              << false << qint64(0) << "";
    QTest::newRow("in capitals")                    << "pid 4242, HIDFW"                   << false << qint64(0) << "";
    QTest::newRow("a line end after it")            << "pid 4242, hidfw\n"                 << false << qint64(0) << "";
    QTest::newRow("a space before it")              << " pid 4242, hidfw"                  << false << qint64(0) << "";
    QTest::newRow("no space after the comma")       << "pid 4242,hidfw"                    << false << qint64(0) << "";
    QTest::newRow("no program")                     << "pid 4242"                          << false << qint64(0) << "";
    QTest::newRow("pid 0")                          << "pid 0, hidfw"                      << false << qint64(0) << "";
    QTest::newRow("a leading zero")                 << "pid 0042, hidfw"                   << false << qint64(0) << "";
    QTest::newRow("a pid of eleven digits")         << "pid 12345678901, hidfw"            << false << qint64(0) << "";
    QTest::newRow("a negative pid")                 << "pid -1, hidfw"                     << false << qint64(0) << "";
    QTest::newRow("nothing")                        << ""                                  << false << qint64(0) << "";
    // clang-format on
}

// What a refused run takes from a holder's words: a pid and one of the
// tool's program names, and nothing from words of any other form.
void tst_run_lock::words()
{
    QFETCH(QString, words);
    QFETCH(bool, read);
    QFETCH(qint64, pid);
    QFETCH(QString, program);
    qint64 saidPid = 0;
    QString saidProgram;
    QCOMPARE(lock_holder::parse(words, saidPid, saidProgram), read);
    QCOMPARE(saidPid, pid);
    QCOMPARE(saidProgram, program);
}

// Each of the tool's programs says words that a refused run reads back.
void tst_run_lock::ownWordsRead()
{
    for (const char *p : kRunPrograms) {
        qint64 pid = 0;
        QString program;
        QVERIFY2(lock_holder::parse(lock_holder::words(31337, QLatin1String(p)), pid, program), p);
        QCOMPARE(pid, qint64(31337));
        QCOMPARE(program, QString::fromLatin1(p));
    }
}

#ifdef Q_OS_WIN
namespace {

// A lock name of this test's own, apart from the machine's.
QString lockName()
{
    static int n = 0;
    return QStringLiteral("orvanta_tools.test.%1.%2").arg(GetCurrentProcessId()).arg(++n);
}

std::wstring global(const QString &name)
{
    return (QStringLiteral("Global\\") + name).toStdWString();
}

// What `body` takes, on a thread of its own (a Windows mutex is taken
// again by the thread that holds it), held until the guard goes; `end` lets
// go of it there.
struct other_thread
{
    QSemaphore ready, done;
    std::unique_ptr<QThread> thread;
    explicit other_thread(std::function<void()> body, std::function<void()> end = {})
    {
        thread.reset(QThread::create([this, body, end] {
            body();
            ready.release();
            done.acquire();
            if (end)
                end();
        }));
        thread->start();
        ready.acquire();
    }
    ~other_thread()
    {
        done.release();
        thread->wait();
    }
};

// The user the words' owner is shown as: this process's.
QString me()
{
    return qEnvironmentVariable("USERNAME");
}

// This process's user, as a SID string.
QString ownSid()
{
    HANDLE token = nullptr;
    union
    {
        TOKEN_USER user;
        char room[256];
    } info;
    DWORD size = 0;
    wchar_t *text = nullptr;
    QString sid;
    if (OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)
        && GetTokenInformation(token, TokenUser, &info, sizeof info, &size)
        && ConvertSidToStringSidW(info.user.User.Sid, &text)) {
        sid = QString::fromWCharArray(text);
        LocalFree(text);
    }
    if (token)
        CloseHandle(token);
    return sid;
}

// Owned by this user, with everyone allowed everything: what a process
// that takes the lock's names to lie about the holder may make (LocalFree).
PSECURITY_DESCRIPTOR openToAll()
{
    PSECURITY_DESCRIPTOR sd = nullptr;
    const std::wstring sddl = QStringLiteral("O:%1D:(A;;GA;;;WD)").arg(ownSid()).toStdWString();
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1, &sd, nullptr))
        return nullptr;
    return sd;
}

}  // namespace
#endif

void tst_run_lock::windowsHolderWords_data()
{
    QTest::addColumn<QString>("words");   // the holder's mapping; %own: this process's pid
    QTest::addColumn<QString>("holder");  // what a refused run says; %own, %me
    QTest::addColumn<bool>("identified");
#ifndef Q_OS_WIN
    QSKIP("Windows' mutex and mapping");
#else
    // clang-format off
    QTest::newRow("a pid, a program and a user of its choice") << "pid 4, hidfw, user Administrator" << "user %me"               << false;
    QTest::newRow("a program that swallows a user")            << "pid %own, hidfw, user root, user x" << "user %me"             << false;
    QTest::newRow("another process's pid")                     << "pid 4, hidfw"                      << "hidfw, user %me"        << true;
    QTest::newRow("its own pid")                               << "pid %own, hidfw"                   << "pid %own, hidfw, user %me" << true;
    QTest::newRow("no words")                                  << ""                                  << "user %me"               << false;
    // clang-format on
#endif
}

// A process holds the mutex and writes what it likes beside it, in objects
// anyone may open and write: a refused run takes the user from
// the system (the words' owner), the pid only where the process runs as
// that owner, and the words only in a run's own form.
void tst_run_lock::windowsHolderWords()
{
#ifdef Q_OS_WIN
    QFETCH(QString, words);
    QFETCH(QString, holder);
    QFETCH(bool, identified);
    const QString own = QString::number(GetCurrentProcessId());
    const QString name = lockName();
    HANDLE mutex = nullptr, mapping = nullptr;
    {
        other_thread squatter(
            [&] {
                // Anyone may open them, as a NULL DACL would let them; the
                // owner is the creator, as Windows makes it by default.
                SECURITY_ATTRIBUTES open{sizeof(SECURITY_ATTRIBUTES), openToAll(), FALSE};
                mutex = CreateMutexW(&open, TRUE, global(name).c_str());
                mapping = CreateFileMappingW(INVALID_HANDLE_VALUE, &open, PAGE_READWRITE, 0, 512,
                                             global(name + ".holder").c_str());
                LocalFree(open.lpSecurityDescriptor);
                if (void *view = mapping ? MapViewOfFile(mapping, FILE_MAP_WRITE, 0, 0, 512) : nullptr) {
                    const std::u16string text = QString(words).replace("%own", own).toStdU16String();
                    std::memcpy(view, text.data(), text.size() * 2);
                    UnmapViewOfFile(view);
                }
            },
            [&] { ReleaseMutex(mutex); });
        QVERIFY(mutex && mapping);
        machine_run_lock probe(QStringLiteral("hidfw"), name);
        QVERIFY(!probe.acquire());
        QCOMPARE(probe.holder().text(), QString(holder).replace("%own", own).replace("%me", me()));
        QCOMPARE(probe.holder().identified, identified);
    }
    CloseHandle(mapping);
    CloseHandle(mutex);
#endif
}

#ifdef Q_OS_WIN
namespace {

// The access that anyone but `owner` has by `object`'s DACL; false when
// it has none (a NULL DACL: anyone may do anything).
bool othersMay(HANDLE object, PSID owner, ACCESS_MASK &others, ACCESS_MASK &everyone)
{
    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR sd = nullptr;
    if (GetSecurityInfo(object, SE_KERNEL_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, &dacl, nullptr,
                        &sd)
        != ERROR_SUCCESS)
        return false;
    const bool has = dacl != nullptr;
    SID_IDENTIFIER_AUTHORITY world = SECURITY_WORLD_SID_AUTHORITY;
    PSID all = nullptr;
    AllocateAndInitializeSid(&world, 1, SECURITY_WORLD_RID, 0, 0, 0, 0, 0, 0, 0, &all);
    others = everyone = 0;
    for (DWORD i = 0; has && i < dacl->AceCount; ++i) {
        ACE_HEADER *ace = nullptr;
        if (!GetAce(dacl, i, reinterpret_cast<void **>(&ace)) || ace->AceType != ACCESS_ALLOWED_ACE_TYPE)
            continue;
        auto *allowed = reinterpret_cast<ACCESS_ALLOWED_ACE *>(ace);
        PSID sid = &allowed->SidStart;
        if (EqualSid(sid, owner))
            continue;
        others |= allowed->Mask;
        if (EqualSid(sid, all))
            everyone |= allowed->Mask;
    }
    FreeSid(all);
    LocalFree(sd);
    return has;
}

// This process's token without its user (deny-only), so that it is granted
// what everyone is and nothing that only the user is: another user.
HANDLE tokenOfAnother()
{
    HANDLE token = nullptr, restricted = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_ALL_ACCESS, &token))
        return nullptr;
    union
    {
        TOKEN_USER user;
        char room[256];
    } info;
    DWORD size = 0;
    if (GetTokenInformation(token, TokenUser, &info, sizeof info, &size)) {
        SID_AND_ATTRIBUTES disable{info.user.User.Sid, 0};
        if (!CreateRestrictedToken(token, 0, 1, &disable, 0, nullptr, 0, nullptr, &restricted))
            restricted = nullptr;
    }
    CloseHandle(token);
    return restricted;
}

// `body` run on a thread as `token`.
void runAs(HANDLE token, const std::function<void()> &body)
{
    std::unique_ptr<QThread> t(QThread::create([&] {
        if (!ImpersonateLoggedOnUser(token))
            return;
        body();
        RevertToSelf();
    }));
    t->start();
    t->wait();
}

}  // namespace
#endif

// The holder's objects let every user wait on and take the mutex and read
// the words, and no one but their owner write the words (or change the
// objects' security): another user's run still sees the lock and takes it
// after the holder's end, but cannot rewrite who holds it.
void tst_run_lock::windowsOthersMayNotWrite()
{
#ifndef Q_OS_WIN
    QSKIP("Windows' mutex and mapping");
#else
    const QString name = lockName();
    bool held = false;
    auto holder = std::make_unique<machine_run_lock>(QStringLiteral("orvanta_tools"), name);
    auto thread =
        std::make_unique<other_thread>([&] { held = holder->acquire(); }, [&] { holder->release(); });
    QVERIFY(held);

    HANDLE mapping = OpenFileMappingW(FILE_MAP_READ | READ_CONTROL, FALSE, global(name + ".holder").c_str());
    HANDLE mutex = OpenMutexW(SYNCHRONIZE | READ_CONTROL, FALSE, global(name).c_str());
    QVERIFY(mapping && mutex);
    union
    {
        TOKEN_USER user;
        char room[256];
    } info;
    HANDLE token = nullptr;
    DWORD size = 0;
    QVERIFY(OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token));
    QVERIFY(GetTokenInformation(token, TokenUser, &info, sizeof info, &size));
    CloseHandle(token);
    PSID owner = info.user.User.Sid;
    for (HANDLE object : {mapping, mutex}) {
        PSID objectOwner = nullptr;
        PSECURITY_DESCRIPTOR sd = nullptr;
        QCOMPARE(GetSecurityInfo(object, SE_KERNEL_OBJECT, OWNER_SECURITY_INFORMATION, &objectOwner, nullptr,
                                 nullptr, nullptr, &sd),
                 DWORD(ERROR_SUCCESS));
        QVERIFY(EqualSid(objectOwner, owner));
        LocalFree(sd);
    }
    ACCESS_MASK others = 0, everyone = 0;
    const ACCESS_MASK never = WRITE_DAC | WRITE_OWNER | DELETE | GENERIC_WRITE | GENERIC_ALL;
    QVERIFY2(othersMay(mapping, owner, others, everyone), "the mapping has a DACL");
    QCOMPARE(others & (never | SECTION_MAP_WRITE | SECTION_EXTEND_SIZE), ACCESS_MASK(0));
    QCOMPARE(everyone & SECTION_MAP_READ, ACCESS_MASK(SECTION_MAP_READ));
    QVERIFY2(othersMay(mutex, owner, others, everyone), "the mutex has a DACL");
    QCOMPARE(others & never, ACCESS_MASK(0));
    QCOMPARE(everyone & SYNCHRONIZE, ACCESS_MASK(SYNCHRONIZE));
    CloseHandle(mapping);
    CloseHandle(mutex);

    // As another user, where Wine tells users apart: a control object that
    // only this user may open shows whether it does.
    HANDLE another = tokenOfAnother();
    QVERIFY(another);
    const auto closeToken = qScopeGuard([another] { CloseHandle(another); });
    PSECURITY_DESCRIPTOR mine = nullptr;
    const std::wstring sddl = QStringLiteral("D:P(A;;GA;;;%1)").arg(ownSid()).toStdWString();
    QVERIFY(
        ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1, &mine, nullptr));
    SECURITY_ATTRIBUTES onlyMe{sizeof(SECURITY_ATTRIBUTES), mine, FALSE};
    HANDLE control = CreateMutexW(&onlyMe, FALSE, global(name + ".control").c_str());
    LocalFree(mine);
    QVERIFY(control);
    bool controlOpens = true, writes = true, reads = false, refused = false, identified = false,
         takes = false;
    runAs(another, [&] {
        HANDLE c = OpenMutexW(SYNCHRONIZE, FALSE, global(name + ".control").c_str());
        controlOpens = c != nullptr;
        if (c)
            CloseHandle(c);
        HANDLE w = OpenFileMappingW(FILE_MAP_WRITE, FALSE, global(name + ".holder").c_str());
        writes = w != nullptr;
        if (w)
            CloseHandle(w);
        HANDLE r = OpenFileMappingW(FILE_MAP_READ, FALSE, global(name + ".holder").c_str());
        reads = r != nullptr;
        if (r)
            CloseHandle(r);
        machine_run_lock probe(QStringLiteral("hidfw"), name);
        refused = !probe.acquire();
        identified = probe.holder().identified;
    });
    CloseHandle(control);
    if (controlOpens)
        QSKIP("this Wine grants a token without its user what only the user may have");
    QVERIFY2(!writes, "another user opened the holder's words for writing");
    QVERIFY(reads);
    QVERIFY(refused);
    QVERIFY(identified);

    // The holder ends: the other user's run takes the lock.
    thread.reset();
    holder.reset();
    runAs(another, [&] {
        machine_run_lock probe(QStringLiteral("hidfw"), name);
        takes = probe.acquire();
    });
    QVERIFY(takes);
#endif
}

QTEST_GUILESS_MAIN(tst_run_lock)
#include "tst_run_lock.moc"
