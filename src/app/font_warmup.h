#pragma once
// Loads the system's font configuration on a thread of its own while the
// application starts. The window's first layout needs it, and on Linux
// reading it (fontconfig's configuration files and caches) costs about as
// much as everything else before the window shows; started first, it runs
// beside the rest on a second core. Nothing to do on Windows, whose fonts
// the system keeps loaded.

#include <thread>

class font_warmup
{
public:
    font_warmup();
    ~font_warmup() { join(); }
    font_warmup(const font_warmup &) = delete;
    font_warmup &operator=(const font_warmup &) = delete;

    // Waits until the configuration is loaded; call before the first text is
    // measured, so that it is never loaded twice.
    void join();

private:
    std::thread loader;
};
