// The operations of the Win32 host's table (platform_win32.cc) that work
// on its console and its command line, apart from its files
// (console_win32.cc); each as operations.inc describes it.
#pragma once

#include <cstddef>
#include <cstdio>

#include "platform/platform.h"

void win32_keep_window(const platform_operations* host);
int win32_is_help_switch(const platform_operations* host, const char* arg);
int win32_is_switch(const platform_operations* host, const char* arg);
int win32_is_terminal(const platform_operations* host, FILE* stream);
int win32_write_text(const platform_operations* host, FILE* stream, const char* text, size_t len);
char** win32_arguments(const platform_operations* host, int argc, char** argv);
