/*
 * Runs fontconfig's FcInit on its own thread; join may be repeated and returns at once when none
 * was started.
 */
#include "app/font_warmup.h"

#if defined(ORVANTA_FONTCONFIG)
#include <fontconfig/fontconfig.h>
#endif

font_warmup::font_warmup()
{
#if defined(ORVANTA_FONTCONFIG)
    loader = std::thread([] { FcInit(); });
#endif
}

void font_warmup::join()
{
    if (loader.joinable())
        loader.join();
}
