#pragma once
// One upgrade at a time on the machine, and a host that stays up while it
// runs.
//
// A run holds two things from before its first device call to its end: the
// machine-wide run lock, which every run of every program and every user
// takes (the window's and hidfw's alike), and the host's promise not to
// sleep, hibernate, shut down or end the session. A second run that finds the
// lock taken touches no device and says who holds it. The idle window holds
// neither, so it never blocks anyone's run; nor does hidfw replay, which
// drives only the simulated library.

#include <QString>

#ifndef _WIN32
#include <thread>
#endif

// The programs of this tool that take the run lock, each as it names itself
// to a refused run ("pid N, PROGRAM"). The one place these names are
// written; a refused run takes no other name from the holder's words.
inline constexpr const char *kRunPrograms[] = {"hidfw", "orvanta_tools"};

// Who holds the run lock, as far as can be told. Any process of any user can
// take the lock's name, and write whatever it likes: the pid and user come
// from the system alone, and the holder's words give only which of this
// tool's programs it is.
struct lock_holder
{
    // It named itself as one of kRunPrograms, in words the system ties to
    // it (Linux: they name its pid; Windows: their owner is known).
    bool identified = false;
    qint64 pid = 0;        // 0: not known
    QString user;          // empty: not known
    QString program;       // how the run named itself (identified only)
    bool stopped = false;  // the process is stopped (Ctrl-Z, SIGSTOP)
    bool silent = false;   // it took the connection but said nothing in time
    // The system shows one of this tool's programs (its executable, its
    // command line), whatever it said.
    bool runs_tool = false;

    // "pid 4242, hidfw, user ann"; what is not known is left out.
    QString text() const;
    // A run's own words: "pid N, PROGRAM".
    static QString words(qint64 pid, const QString &program);
    // Reads a run's words: a pid and a program of kRunPrograms, nothing
    // else (no other words, no user); false for anything else.
    static bool parse(const QString &words, qint64 &pid, QString &program);
    // Whether `name` is one of kRunPrograms.
    static bool isRunProgram(const QString &name);
};

// What the sequence holds for a run.
class run_guard
{
public:
    virtual ~run_guard() = default;
    // Takes the run lock, then keeps the host up. False when another run
    // holds the lock; nothing is held then.
    virtual bool begin() = 0;
    // The stage under way, as shown: the reason given for refusing the end
    // of the session.
    virtual void stage(const QString &text) = 0;
    // Lets go of everything begin() took; nothing to do when nothing is held.
    virtual void end() = 0;
    // After a refused begin(): who holds the lock, as far as can be told.
    virtual lock_holder holder() const = 0;
};

// The machine-wide run lock.
class run_lock
{
public:
    virtual ~run_lock() = default;
    virtual bool acquire() = 0;
    virtual void release() = 0;
    virtual lock_holder holder() const = 0;
};

// Keeps the host from sleeping and from ending the session.
class host_awake
{
public:
    virtual ~host_awake() = default;
    virtual void hold(const QString &reason) = 0;
    virtual void setReason(const QString &reason) = 0;
    virtual void release() = 0;
};

// The lock first, and the host held only once the lock is taken; both let go
// at end() or, at the latest, when the guard goes.
class host_run_guard : public run_guard
{
public:
    host_run_guard(run_lock &lock, host_awake &awake) : lock(lock), awake(awake) {}
    ~host_run_guard() override { end(); }
    host_run_guard(const host_run_guard &) = delete;
    host_run_guard &operator=(const host_run_guard &) = delete;

    bool begin() override;
    void stage(const QString &text) override;
    void end() override;
    lock_holder holder() const override { return lock.holder(); }
    // With this set, end() lets the host go but keeps the lock until the
    // guard goes: hidfw looks at the devices once more after the run.
    bool keep_lock_after_end = false;

private:
    run_lock &lock;
    host_awake &awake;
    bool locked = false;
    bool awake_held = false;
};

// The real lock. On Linux a Unix socket bound to a fixed name in the
// abstract namespace: no file that another user could create first or point
// elsewhere, and gone with the process however it ends. Any local process
// can bind the name first, though; the tool then refuses rather than share.
// The holder answers every connection from a thread of its own, which no
// device call can block, with one greeting line (kGreeting, then "pid N,
// PROGRAM"); a refused run waits for it at most kAnswerWaitMs and takes the
// pid and user from the system (peer credentials, else /proc/net/unix and
// the processes' descriptors). On Windows a named mutex in the Global
// namespace that every user may wait on and take (a mutex left by a crashed
// holder counts as taken over), with the holder's words in a small named
// mapping beside it that only its owner may write; the user is the
// mapping's owner, and the pid is shown only where the process's token is
// that owner's.
class machine_run_lock : public run_lock
{
public:
    static constexpr const char *kName = "orvanta_tools.run";
    static constexpr const char *kGreeting = "orvanta_tools.run holder: ";
    static constexpr int kAnswerWaitMs = 300;
    // `program`: how this process names itself to a refused run, one of
    // kRunPrograms (a refused run takes no other as a run of this tool).
    explicit machine_run_lock(const QString &program, const QString &name = QLatin1String(kName));
    ~machine_run_lock() override;
    machine_run_lock(const machine_run_lock &) = delete;
    machine_run_lock &operator=(const machine_run_lock &) = delete;

    bool acquire() override;
    void release() override;
    // Asked only after a refusal (the wait for the holder's answer is then
    // spent once, however often acquire() was refused).
    lock_holder holder() const override;

private:
    // "pid N, PROGRAM" of this process.
    QString ownWords() const;

    QString program;
    QString name;
    mutable lock_holder last_holder;
#ifdef _WIN32
    void *mutex = nullptr;
    void *info = nullptr;
#else
    int fd = -1;
    mutable bool described = true;  // last_holder tells of the last refusal
    int wake[2] = {-1, -1};         // written to at release(): the answerer ends
    std::thread answerer;
#endif
};

// The real host side. On Windows: the system kept awake
// (SetThreadExecutionState, ES_CONTINUOUS | ES_SYSTEM_REQUIRED) and, given a
// window, the end of the session refused with the stage as the reason
// (ShutdownBlockReasonCreate; the window itself answers the query). On Linux:
// a logind inhibitor in block mode for sleep, shutdown, idle and the lid
// switch when the system bus offers one, and nothing when it does not; what
// it needs is loaded by the first run, never at start-up. The whole of the
// bus's answer, from the connection on, is waited for kBusTimeoutMs at most:
// a bus that takes longer gives no inhibitor, and the run goes on without.
class system_host_awake : public host_awake
{
public:
    static constexpr int kBusTimeoutMs = 2000;

    // What the last hold() got.
    enum class inhibitor {
        Held,        // the host is kept up
        NotOffered,  // the machine offers no way (no system bus, or no logind on it)
        NoAnswer,    // the system bus did not answer within kBusTimeoutMs
        Refused,     // the bus or logind answered without one
    };

    // `window`: the native window of the program (0 for none).
    explicit system_host_awake(quintptr window = 0) : window(window) {}
    ~system_host_awake() override { release(); }
    system_host_awake(const system_host_awake &) = delete;
    system_host_awake &operator=(const system_host_awake &) = delete;

    void hold(const QString &reason) override;
    void setReason(const QString &reason) override;
    void release() override;
    inhibitor inhibitorState() const { return state; }

private:
    quintptr window;
    bool held = false;
    inhibitor state = inhibitor::NotOffered;
#ifndef _WIN32
    int inhibitor_fd = -1;
#endif
};
