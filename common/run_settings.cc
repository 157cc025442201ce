#include "common/run_settings.h"

#include "platform/defaults.h"

run_settings_record run_settings;

void run_settings_reset()
{
    run_settings.time_info = 0;
    run_settings.verbose = 0;
    run_settings.debug = 0;
    run_settings.delete_unsaved = 0;
    run_settings.no_copy = 0;
    run_settings.rename_messages = 1;
    run_settings.dry_run = 0;
    run_settings.summary = 0;
    run_settings.demo_dir = PLATFORM_DEFAULT_DEMO_DIR;
    run_settings.save_dir[0] = '\0';
    run_settings.program_name = "demosort";
}
