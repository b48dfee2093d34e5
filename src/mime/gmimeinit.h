#pragma once
// GLib names a struct member "signals": include this before any Qt header.
#include <gmime/gmime.h>
#include <mutex>

// GMime is set up once per process, by whichever part of the mail layer reads mail first.
inline void initGMime()
{
    static std::once_flag once;
    std::call_once(once, [] { g_mime_init(); });
}
