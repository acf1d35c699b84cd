#pragma once

// Diagnostic sink. Callers pass printf-style texts; nothing is shown, printed or stored.
#if defined(__GNUC__)
__attribute__((format(printf, 1, 2)))
#endif
inline void
debugLog(const char* /*format*/, ...)
{
}
