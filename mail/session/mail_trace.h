// Tracing helper of the mail sessions: a null trace log traces nothing. Client text is only ever passed
// as an argument, never as the format.
#pragma once
#include <cstdarg>

#include "mail/util/trace_log.h"

namespace kx::mail {

inline void TraceLine(TraceLog* log, const char* format, ...) __attribute__((format(printf, 2, 3)));
inline void TraceLine(TraceLog* log, const char* format, ...) {
    if (!log) return;
    va_list args;
    va_start(args, format);
    log->WriteV(1, format, args);
    va_end(args);
}

}  // namespace kx::mail
