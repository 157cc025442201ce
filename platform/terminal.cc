#include "platform/platform.h"

void platform_put_name(FILE* stream, const char* text)
{
    if (!platform_is_terminal(stream)) {
        fputs(text, stream);
        return;
    }
    for (const unsigned char* c = (const unsigned char*)text; *c; c++)
        putc(*c < 0x20 || *c == 0x7F ? '?' : *c, stream);
}
