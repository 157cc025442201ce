#include "common/report.h"

#include <errno.h>

#include <cstring>

void report_name(report_out* out, FILE* stream, const char* before, const char* text,
                 const char* after)
{
    const platform_operations* host = out->host;
    // Standard output is buffered and standard error is not: when both go
    // to one file or pipe, what was printed first must come out first.
    if (stream == stderr && fflush(stdout) != 0 && out->first_loss == 0)
        out->first_loss = errno;
    fputs(before, stream);
    if (!host->is_terminal(host, stream)) {
        host->write_text(host, stream, text, strlen(text));
    } else {
        // Written in runs between control bytes, which are ASCII: no run
        // cuts a character of a name in two.
        const char* run = text;
        for (const char* c = text;; c++) {
            unsigned char byte = static_cast<unsigned char>(*c);
            if (byte >= 0x20 && byte != 0x7F)
                continue;
            host->write_text(host, stream, run, static_cast<size_t>(c - run));
            if (byte == 0)
                break;
            putc('?', stream);
            run = c + 1;
        }
    }
    fputs(after, stream);
}

const char* report_reason(int error)
{
    return error == ELOOP ? "it is a link" : strerror(error);
}
