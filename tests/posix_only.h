#pragma once
// Tests and rows built on what only POSIX systems have (FIFOs, Unix sockets,
// device nodes, symbolic links, signals, bash, setpriv) skip on Windows with
// the reason, rather than fail.

#include <QtTest>

#ifdef Q_OS_WIN
#define POSIX_ONLY(what) QSKIP(what ": POSIX only, not on Windows")
#else
#define POSIX_ONLY(what)                                                                                     \
    do {                                                                                                     \
    } while (false)
#endif
