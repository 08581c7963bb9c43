// The machine-wide run lock on Windows (run_guard.h): a named mutex, and a
// mapping that names its holder.

#include "run_guard.h"

#include <cstring>
#include <string>

#include <windows.h>
// After windows.h:
#include <aclapi.h>
#include <sddl.h>

namespace {

constexpr DWORD kInfoBytes = 512;

// What others than the owner may do with the lock's objects: wait on the
// mutex, take it once it is free and let it go again, and read its and the
// mapping's security; read the words in the mapping. Never write them.
constexpr DWORD kMutexOthers = SYNCHRONIZE | READ_CONTROL | MUTEX_MODIFY_STATE;
constexpr DWORD kMappingOthers = READ_CONTROL | SECTION_QUERY | SECTION_MAP_READ;

// The user this process runs as, as a SID string; empty when unknown.
QString ownUserSid()
{
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token))
        return QString();
    QString text;
    union
    {
        TOKEN_USER user;
        char room[256];
    } info;
    DWORD size = 0;
    wchar_t *sid = nullptr;
    if (GetTokenInformation(token, TokenUser, &info, sizeof info, &size)
        && ConvertSidToStringSidW(info.user.User.Sid, &sid)) {
        text = QString::fromWCharArray(sid);
        LocalFree(sid);
    }
    CloseHandle(token);
    return text;
}

// Owned by this user, who may do anything; everyone else only `others`.
// A run of another user must be able to see the lock and take it after the
// holder's end, but not rewrite who holds it.
struct owned_by_me
{
    PSECURITY_DESCRIPTOR sd = nullptr;
    SECURITY_ATTRIBUTES sa{};
    explicit owned_by_me(DWORD others)
    {
        const QString me = ownUserSid();
        if (me.isEmpty())
            return;
        const std::wstring sddl = QStringLiteral("O:%1D:P(A;;GA;;;%1)(A;;0x%2;;;WD)")
                                      .arg(me)
                                      .arg(qulonglong(others), 0, 16)
                                      .toStdWString();
        if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1, &sd,
                                                                  nullptr))
            sd = nullptr;
        sa.nLength = sizeof sa;
        sa.lpSecurityDescriptor = sd;
        sa.bInheritHandle = FALSE;
    }
    ~owned_by_me()
    {
        if (sd)
            LocalFree(sd);
    }
    owned_by_me(const owned_by_me &) = delete;
    owned_by_me &operator=(const owned_by_me &) = delete;
    // Without a descriptor of its own, the object gets the default one:
    // this user and the system only (another user's run then cannot open
    // the mutex, and takes that as held).
    SECURITY_ATTRIBUTES *attributes() { return sd ? &sa : nullptr; }
};

std::wstring objectName(const QString &scope, const QString &name)
{
    return (scope + QLatin1Char('\\') + name).toStdWString();
}

// The account a SID names ("ann"), or the SID itself when it has no name.
QString accountName(PSID sid)
{
    wchar_t name[256];
    wchar_t domain[256];
    DWORD nameSize = 256;
    DWORD domainSize = 256;
    SID_NAME_USE use;
    if (LookupAccountSidW(nullptr, sid, name, &nameSize, domain, &domainSize, &use))
        return QString::fromWCharArray(name, int(nameSize));
    wchar_t *text = nullptr;
    if (!ConvertSidToStringSidW(sid, &text))
        return QString();
    const QString s = QString::fromWCharArray(text);
    LocalFree(text);
    return s;
}

// Whether process `pid` is alive and runs as `owner`: the pid a holder's
// words name is shown only then.
bool processRunsAs(qint64 pid, PSID owner)
{
    if (pid <= 0 || pid > qint64(MAXDWORD))
        return false;
    HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, DWORD(pid));
    if (!process)
        return false;
    bool same = false;
    DWORD code = 0;
    HANDLE token = nullptr;
    if (GetExitCodeProcess(process, &code) && code == STILL_ACTIVE
        && OpenProcessToken(process, TOKEN_QUERY, &token)) {
        union
        {
            TOKEN_USER user;
            char room[256];
        } info;
        DWORD size = 0;
        same = GetTokenInformation(token, TokenUser, &info, sizeof info, &size)
               && EqualSid(info.user.User.Sid, owner);
        CloseHandle(token);
    }
    CloseHandle(process);
    return same;
}

// Who holds the lock, from the mapping beside the mutex: its owner (the
// only account that may write it) is the user, its words say which of the
// tool's programs wrote them and its pid, which is shown only when that
// process runs as the owner.
lock_holder readHolder(const QString &name)
{
    lock_holder h;
    for (const char *scope : {"Global", "Local"}) {
        HANDLE m = OpenFileMappingW(FILE_MAP_READ | READ_CONTROL, FALSE,
                                    objectName(QLatin1String(scope), name).c_str());
        if (!m)
            continue;
        QString words;
        if (const void *view = MapViewOfFile(m, FILE_MAP_READ, 0, 0, kInfoBytes)) {
            const auto *units = static_cast<const char16_t *>(view);
            int n = 0;
            while (n < int(kInfoBytes / 2) - 1 && units[n])
                ++n;
            words = QString::fromUtf16(units, n);
            UnmapViewOfFile(view);
        }
        PSID owner = nullptr;
        PSECURITY_DESCRIPTOR sd = nullptr;
        if (GetSecurityInfo(m, SE_KERNEL_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr, nullptr,
                            nullptr, &sd)
                != ERROR_SUCCESS
            || !owner)
            owner = nullptr;
        CloseHandle(m);
        if (owner) {
            h.user = accountName(owner);
            qint64 pid = 0;
            QString program;
            if (lock_holder::parse(words, pid, program)) {
                h.identified = true;
                h.program = program;
                if (processRunsAs(pid, owner))
                    h.pid = pid;
            }
        }
        if (sd)
            LocalFree(sd);
        return h;
    }
    return h;
}

}  // namespace

QString machine_run_lock::ownWords() const
{
    return lock_holder::words(GetCurrentProcessId(), program);
}

lock_holder machine_run_lock::holder() const
{
    return last_holder;
}

bool machine_run_lock::acquire()
{
    if (mutex)
        return true;
    owned_by_me mutexSecurity(kMutexOthers);
    // An existing mutex is opened with no more than every user may have.
    HANDLE m = CreateMutexExW(mutexSecurity.attributes(), objectName(QStringLiteral("Global"), name).c_str(),
                              0, kMutexOthers);
    if (!m) {
        // It exists but this user may not open it: held all the same.
        last_holder = readHolder(name + QStringLiteral(".holder"));
        return false;
    }
    const DWORD got = WaitForSingleObject(m, 0);
    // An abandoned mutex: its holder ended without letting go; the lock is
    // now this run's.
    if (got != WAIT_OBJECT_0 && got != WAIT_ABANDONED) {
        CloseHandle(m);
        last_holder = readHolder(name + QStringLiteral(".holder"));
        return false;
    }
    mutex = m;
    last_holder = lock_holder();
    // Who holds it, for the next run that is refused: in a mapping of this
    // run's own, never in one that was there before (another's, which it
    // might rewrite).
    const QString me = ownWords();
    owned_by_me mappingSecurity(kMappingOthers);
    for (const char *scope : {"Global", "Local"}) {
        HANDLE i =
            CreateFileMappingW(INVALID_HANDLE_VALUE, mappingSecurity.attributes(), PAGE_READWRITE, 0,
                               kInfoBytes,
                               objectName(QLatin1String(scope), name + QStringLiteral(".holder")).c_str());
        if (!i)
            continue;
        if (GetLastError() == ERROR_ALREADY_EXISTS) {
            CloseHandle(i);
            continue;
        }
        if (void *view = MapViewOfFile(i, FILE_MAP_WRITE, 0, 0, kInfoBytes)) {
            const std::u16string text = me.left(int(kInfoBytes / 2) - 1).toStdU16String();
            std::memset(view, 0, kInfoBytes);
            std::memcpy(view, text.data(), text.size() * 2);
            UnmapViewOfFile(view);
        }
        info = i;
        break;
    }
    return true;
}

void machine_run_lock::release()
{
    if (info) {
        CloseHandle(info);
        info = nullptr;
    }
    if (mutex) {
        ReleaseMutex(mutex);
        CloseHandle(mutex);
        mutex = nullptr;
    }
}
