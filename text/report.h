// What the run says: its messages on standard output, as the Shift-JIS bytes
// they are, and diagnostics in ASCII on standard error.
#pragma once

#include <initializer_list>
#include <string_view>

/// Writes the parts to standard output, each LF as the console's line end.
void say(std::initializer_list<std::string_view> parts);

/// Writes one line that ends with its only LF to standard output, the LF as
/// the console's line end.
void say_line(std::string_view line);

/// Flushes standard output. false, with a diagnostic, when any write to it failed.
bool close_console();

/// "pcdconv: FILE:LINE: message" on standard error (":LINE" left out when
/// line is 0), after standard output has been flushed so the two read in order.
void diag(std::string_view file, long line, const char* fmt, ...)
#ifdef __GNUC__
    __attribute__((format(printf, 3, 4)))
#endif
    ;

/// "pcdconv: FILE: what: the system's reason for err", then what follows
/// the reason (advice: "; ...").
void diag_errno(std::string_view file, const char* what, int err, std::string_view then = {});

/// "pcdconv: out of memory" on standard error, with nothing allocated for it.
void report_out_of_memory();
