/*
 * Prints text unchanged unless the stream is a terminal, where each control byte becomes a
 * question mark.
 */
#include "platform/platform.h"

void platform_put_name(FILE* stream, const char* text)
{
    if (!platform_is_terminal(stream)) {
        fputs(text, stream);
        return;
    }
    for (const char* c = text; *c; c++) {
        unsigned char byte = static_cast<unsigned char>(*c);
        putc(byte < 0x20 || byte == 0x7F ? '?' : byte, stream);
    }
}
