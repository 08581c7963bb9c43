#pragma once
// The places update.bin is looked for when no file is named, as one table of
// cases shared by the window's test (tst_upgrade_file, in its own process)
// and hidfw's (tst_hidfw_run, hidfw as a process): each lays out a row's
// files and environment and checks which file its program takes, so that
// the two cannot drift apart. Every file is refused for its image code and
// names its place in its identification: the window shows it as the
// version, hidfw names the file it refuses.

#include <QByteArray>
#include <QDir>
#include <QFileInfo>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include <utility>

#include "upgrade_fixture.h"

namespace update_places {

// Where a row puts an update.bin.
enum place : unsigned {
    None = 0,
    Program = 1,      // the program's own folder
    Xdg = 2,          // XDG_DATA_HOME/orvanta-tools (the row's absolute XDG_DATA_HOME)
    HomeDefault = 4,  // HOME/.local/share/orvanta-tools
    WorkingDir = 8,   // the working directory itself
    // What a relative XDG_DATA_HOME ("share") or HOME (".") would name: the
    // working directory's share/orvanta-tools and .local/share/orvanta-tools.
    Relative = 16,
    // The folder a lost XDG_DATA_HOME would name once decoded: U+FFFD in
    // place of its byte 0xff.
    LostTwin = 32,
};

enum class xdg { Unset, Empty, Absolute, Relative, Lost };
enum class home { Absolute, Unset, Relative };

struct row
{
    const char *name;
    unsigned held;  // the places holding a file
    xdg xdg_data_home;
    home home_value;
    place user;   // the user's place in the list of places (None: no user's place)
    place taken;  // the file taken (None: not found)
};

// clang-format off
inline const row kRows[] = {
    {"every place holds one: the program's folder first",  Program | Xdg | HomeDefault | WorkingDir, xdg::Absolute, home::Absolute, Xdg, Program},
    {"then the user's, $XDG_DATA_HOME/orvanta-tools",        Xdg | HomeDefault | WorkingDir, xdg::Absolute, home::Absolute, Xdg, Xdg},
    {"XDG_DATA_HOME unset: ~/.local/share/orvanta-tools",    HomeDefault | WorkingDir, xdg::Unset, home::Absolute, HomeDefault, HomeDefault},
    {"XDG_DATA_HOME empty: ~/.local/share/orvanta-tools",    HomeDefault, xdg::Empty, home::Absolute, HomeDefault, HomeDefault},
    {"XDG_DATA_HOME relative: ignored, ~/.local/share",      Relative | HomeDefault, xdg::Relative, home::Absolute, HomeDefault, HomeDefault},
    {"XDG_DATA_HOME set: ~/.local/share is not looked at",  HomeDefault, xdg::Absolute, home::Absolute, Xdg, None},
    {"HOME unset: no user's place",                          Relative | WorkingDir, xdg::Unset, home::Unset, None, None},
    {"HOME relative: no user's place",                       Relative, xdg::Relative, home::Relative, None, None},
    {"XDG_DATA_HOME lost to the locale: no user's place",    LostTwin | HomeDefault, xdg::Lost, home::Absolute, None, None},
    {"only the working directory: never taken",              WorkingDir, xdg::Absolute, home::Absolute, Xdg, None},
};
// clang-format on

inline constexpr char kMachinePlace[] = "/usr/local/share/orvanta-tools/update.bin";

// Why row `r` cannot run on this machine, or nullptr when it can.
inline const char *cannotRunHere(const row &r)
{
    if (QFileInfo::exists(QString::fromLatin1(kMachinePlace)))
        return "this machine holds /usr/local/share/orvanta-tools/update.bin, which every row would find";
#ifdef Q_OS_WIN
    if (r.xdg_data_home == xdg::Lost)
        return "a name that does not survive the locale: POSIX only, not on Windows (UTF-16 names)";
#else
    (void)r;
#endif
    return nullptr;
}

inline QString identOf(place p)
{
    return QStringLiteral("place %1").arg(unsigned(p));
}

// A row laid out under `base` (a temporary folder), with the program in
// `programFolder`. The working directory is base/work.
struct layout
{
    QString base, program, work;
    QByteArray xdg_data_home, home;  // raw values; unset when null
    QStringList places;              // the places the row's program looks at, in order
    QString taken;                   // the file it takes; empty when none

    QString pathOf(place p) const
    {
        switch (p) {
        case Program:
            return program + QStringLiteral("/update.bin");
        case Xdg:
            return base + QStringLiteral("/data/orvanta-tools/update.bin");
        case HomeDefault:
            return base + QStringLiteral("/home/.local/share/orvanta-tools/update.bin");
        case WorkingDir:
            return work + QStringLiteral("/update.bin");
        case LostTwin:
            return base + QStringLiteral("/data") + QChar(0xfffd)
                   + QStringLiteral("/orvanta-tools/update.bin");
        case Relative:
        case None:
            break;
        }
        return QString();
    }

    // Writes the row's files; false when one cannot be written.
    bool write(const row &r) const
    {
        QStringList files;
        for (place p : {Program, Xdg, HomeDefault, WorkingDir, LostTwin}) {
            if (r.held & p)
                files << pathOf(p) + QLatin1Char('\n') + identOf(p);
        }
        if (r.held & Relative) {
            files << work + QStringLiteral("/share/orvanta-tools/update.bin\n") + identOf(Relative);
            files << work + QStringLiteral("/.local/share/orvanta-tools/update.bin\n") + identOf(Relative);
        }
        for (const QString &f : files) {
            const QString path = f.section(QLatin1Char('\n'), 0, 0);
            if (!QDir().mkpath(QFileInfo(path).path())
                || !fixture::writeFile(path, fixture::updateFile(4117, f.section(QLatin1Char('\n'), 1), 100)))
                return false;
        }
        return QDir().mkpath(work);
    }

    // The row's variables in `env`, for a process started as
    // `sh -c kShell sh PROGRAM ARGUMENTS...`: QProcessEnvironment holds
    // text, so a lost name goes through the shell.
    void apply(QProcessEnvironment &env) const
    {
        env.remove(QStringLiteral("XDG_DATA_HOME"));
        env.remove(QStringLiteral("HOME"));
        env.remove(QStringLiteral("UPDATE_PLACES_LOST"));
        if (xdg_data_home.endsWith('\xff'))
            env.insert(QStringLiteral("UPDATE_PLACES_LOST"), QFile::decodeName(xdg_data_home.chopped(1)));
        else if (!xdg_data_home.isNull())
            env.insert(QStringLiteral("XDG_DATA_HOME"), QFile::decodeName(xdg_data_home));
        if (!home.isNull())
            env.insert(QStringLiteral("HOME"), QFile::decodeName(home));
    }

    // The row's variables in this process.
    void applyHere() const
    {
        for (const auto &[name, value] :
             {std::pair{"XDG_DATA_HOME", xdg_data_home}, std::pair{"HOME", home}}) {
            if (value.isNull())
                qunsetenv(name);
            else
                qputenv(name, value);
        }
    }
};

inline constexpr char kShell[] =
    "if [ -n \"$UPDATE_PLACES_LOST\" ]; then XDG_DATA_HOME=$(printf '%s\\377' \"$UPDATE_PLACES_LOST\"); "
    "export XDG_DATA_HOME; fi; exec \"$@\"";

inline layout lay(const row &r, const QString &base, const QString &programFolder)
{
    layout l;
    l.base = base;
    l.program = programFolder;
    l.work = base + QStringLiteral("/work");
    switch (r.xdg_data_home) {
    case xdg::Unset:
        break;
    case xdg::Empty:
        l.xdg_data_home = QByteArray("");
        break;
    case xdg::Absolute:
        l.xdg_data_home = QFile::encodeName(base + QStringLiteral("/data"));
        break;
    case xdg::Relative:
        l.xdg_data_home = QByteArray("share");
        break;
    case xdg::Lost:
        l.xdg_data_home = QFile::encodeName(base + QStringLiteral("/data")) + '\xff';
        break;
    }
    switch (r.home_value) {
    case home::Absolute:
        l.home = QFile::encodeName(base + QStringLiteral("/home"));
        break;
    case home::Unset:
        break;
    case home::Relative:
        l.home = QByteArray(".");
        break;
    }
#ifdef Q_OS_WIN
    // The program's folder alone.
    l.places = QStringList{l.pathOf(Program)};
    l.taken = (r.held & Program) ? l.pathOf(Program) : QString();
#else
    l.places << l.pathOf(Program);
    if (r.user != None)
        l.places << l.pathOf(r.user);
    l.places << QString::fromLatin1(kMachinePlace);
    l.taken = l.pathOf(r.taken);
#endif
    return l;
}

}  // namespace update_places
