#include "report.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>

#include "os/os.h"
#include "text_writer.h"

namespace {

text_writer& console() {
    static text_writer out = [] {
        os::binary_stdio();
        text_writer w(os::console_eol, 16 * 1024);
        w.attach(1);
        return w;
    }();
    return out;
}

void to_stderr(std::string_view file, long line, const char* text) {
    // After an interrupt every failure is its echo: the run ends by the
    // signal, which says enough.
    if (os::interrupted()) return;
    console().flush();  // a failure here is reported by close_console()
    std::string msg = "pcdconv: ";
    msg += file;
    if (line > 0) {
        msg += ':';
        msg += std::to_string(line);
    }
    msg += ": ";
    msg += text;
    msg += os::console_eol;
    os::write_all(2, msg.data(), msg.size());  // nowhere left to report a failure
}

}  // namespace

void say(std::initializer_list<std::string_view> parts) {
    for (auto part : parts) console().write(part);
}

void say_line(std::string_view line) { console().write_line(line); }

bool close_console() {
    if (console().flush()) return true;
    int err = console().error();
    console().drop();
    diag_errno("standard output", "write error", err);
    return false;
}

void diag(std::string_view file, long line, const char* fmt, ...) {
    char text[512];
    va_list args;
    va_start(args, fmt);
    std::vsnprintf(text, sizeof text, fmt, args);
    va_end(args);
    to_stderr(file, line, text);
}

void diag_errno(std::string_view file, const char* what, int err, std::string_view then) {
    std::string text = what;
    text += ": ";
    text += os::error_text(err);
    text += then;
    to_stderr(file, 0, text.c_str());
}

void report_out_of_memory() {
    if (os::interrupted()) return;
    try {
        console().flush();  // the console's buffer, if it was never made, may not be had either
    } catch (const std::bad_alloc&) {
    }
    static constexpr char text[] = "pcdconv: out of memory";
    os::write_all(2, text, sizeof text - 1);
    os::write_all(2, os::console_eol, std::strlen(os::console_eol));
}
