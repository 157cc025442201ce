/*
 * Gives a run its starting settings field by field; a field added to the record keeps its old
 * value unless set here too.
 */
#include "common/run_settings.h"

#include "platform/defaults.h"

void run_settings_reset(run_settings_record* settings)
{
    settings->time_info = 0;
    settings->verbose = 0;
    settings->debug = 0;
    settings->delete_unsaved = 0;
    settings->no_copy = 0;
    // The only switch that starts on.
    settings->rename_messages = 1;
    settings->dry_run = 0;
    settings->summary = 0;
    settings->demo_dir = PLATFORM_DEFAULT_DEMO_DIR;
    settings->program_name = "demosort";
}
