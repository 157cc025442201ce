// The Win32 host's console and command line (console_win32.h): text in
// the console's own characters, the arguments in UTF-8, the window a
// double-click opened.
#include <windows.h>

#include <io.h>

#include <cstdio>
#include <cstring>

#include "platform/console_win32.h"

// Arguments reach main as the command line split them, as with any Win32
// console program: the runtime must not expand wildcards in them.
extern "C" {
int _dowildcard = 0;
}

void win32_keep_window(const platform_operations* /*host*/)
{
    HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
    HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
    DWORD mode;
    DWORD processes[2];
    // A console that only this process uses was made for it, and goes with it.
    if (!GetConsoleMode(in, &mode) || !GetConsoleMode(out, &mode) ||
        GetConsoleProcessList(processes, 2) != 1)
        return;
    static const char TEXT[] = "Press Enter to close this window.\n";
    DWORD written;
    WriteConsoleA(out, TEXT, sizeof TEXT - 1, &written, nullptr);
    FlushConsoleInputBuffer(in);
    char c = 0;
    DWORD n = 0;
    while (ReadConsoleA(in, &c, 1, &n, nullptr) && n == 1 && c != '\n') {
    }
}

int win32_is_help_switch(const platform_operations* /*host*/, const char* arg)
{
    return strcmp(arg, "/?") == 0;
}

int win32_is_switch(const platform_operations* /*host*/, const char* arg)
{
    return arg[0] == '/' && arg[1] != '\0' && arg[2] == '\0';
}

int win32_is_terminal(const platform_operations* /*host*/, FILE* stream)
{
    return _isatty(_fileno(stream));
}

// The console that stream writes to, or null: asked once for each of the
// standard streams, which a process never changes.
static HANDLE console_of(FILE* stream)
{
    static HANDLE known[2];
    static volatile LONG asked[2];
    int slot = stream == stdout ? 0 : stream == stderr ? 1 : -1;
    if (slot >= 0 && asked[slot])
        return known[slot];
    HANDLE handle = (HANDLE)_get_osfhandle(_fileno(stream));
    DWORD mode;
    HANDLE console =
        handle != INVALID_HANDLE_VALUE && GetConsoleMode(handle, &mode) ? handle : nullptr;
    if (slot >= 0) {
        known[slot] = console;
        InterlockedExchange(&asked[slot], 1);
    }
    return console;
}

int win32_write_text(const platform_operations* /*host*/, FILE* stream, const char* text,
                     size_t len)
{
    // ASCII is the same in every code page, and goes out as it is.
    size_t ascii = 0;
    while (ascii < len && (unsigned char)text[ascii] < 0x80)
        ascii++;
    if (ascii == len || GetACP() == CP_UTF8)
        return fwrite(text, 1, len, stream) == len ? 0 : -1;
    HANDLE console = console_of(stream);
    while (len > 0) {
        // A piece ends before a character's next byte, where one does.
        const size_t PIECE = 512;
        size_t piece = len < PIECE ? len : PIECE;
        while (piece < len && piece > PIECE - 4 && ((unsigned char)text[piece] & 0xC0) == 0x80)
            piece--;
        WCHAR wide[PIECE];
        int units = MultiByteToWideChar(CP_UTF8, 0, text, (int)piece, wide, PIECE);
        if (units <= 0)
            return -1;
        if (console) {
            DWORD written;
            if (fflush(stream) != 0 ||
                !WriteConsoleW(console, wide, (DWORD)units, &written, nullptr))
                return -1;
        } else {
            // No look-alike letter: "?" for what the code page lacks.
            char bytes[2 * PIECE];
            int count = WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, wide, units, bytes,
                                            (int)sizeof bytes, "?", nullptr);
            if (count <= 0 || fwrite(bytes, 1, (size_t)count, stream) != (size_t)count)
                return -1;
        }
        text += piece;
        len -= piece;
    }
    return 0;
}

// The runtime's split of the command line, in its wide form (msvcrt.dll
// has it from the first Windows NT on).
// NOLINTNEXTLINE(bugprone-reserved-identifier,cert-dcl37-c,cert-dcl51-cpp): the C runtime's name
extern "C" int __cdecl __wgetmainargs(int* argc, wchar_t*** argv, wchar_t*** env, int wildcards,
                                      int* new_mode);

char** win32_arguments(const platform_operations* /*host*/, int argc, char** argv)
{
    // A command line holds at most 32767 units, each at most three bytes
    // of UTF-8; every argument is at least one unit and its end. Made once,
    // for the process.
    enum { UNITS = 32768 };
    static char text[3 * UNITS];
    static char* arguments[UNITS / 2 + 1];
    int wide_argc = 0;
    wchar_t** wide_argv = nullptr;
    wchar_t** env = nullptr;
    int new_mode = 0;
    int wide = __wgetmainargs(&wide_argc, &wide_argv, &env, 0, &new_mode) == 0 && wide_argc == argc;
    if (argc < 0 || argc > UNITS / 2)
        return argv;
    size_t used = 0;
    for (int i = 0; i < argc; i++) {
        // Without the wide split, the arguments as the code page has them.
        static WCHAR own[UNITS];
        const WCHAR* from = wide ? wide_argv[i] : own;
        if (!wide && MultiByteToWideChar(CP_ACP, 0, argv[i], -1, own, UNITS) <= 0)
            return argv;
        int len = WideCharToMultiByte(CP_UTF8, 0, from, -1, text + used, (int)(sizeof text - used),
                                      nullptr, nullptr);
        if (len <= 0)
            return argv;
        arguments[i] = text + used;
        used += (size_t)len;
    }
    arguments[argc] = nullptr;
    return arguments;
}
