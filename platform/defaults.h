// What a run takes from its host when the command line says nothing: the
// demo directory.
#pragma once

#if defined(_WIN32)
#define PLATFORM_DEFAULT_DEMO_DIR "c:\\spellen\\cavernox"
#else
#define PLATFORM_DEFAULT_DEMO_DIR "."
#endif
