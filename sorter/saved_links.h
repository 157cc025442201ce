// The files that saved demos read this run lead to through a symbolic link
// (save/b.CV -> ../a$1.cv): deleting such a file as a candidate would leave
// that saved demo leading nowhere, and its level without a demo.
#pragma once

#include "platform/platform.h"

/// Notes the file of a saved demo that was reached through a link.
void saved_links_note(const platform_file_id* id);

/// Whether id is the file of a linked saved demo noted this run.
#define SAVED_LINKS_NONE 0
#define SAVED_LINKS_LEAD_HERE 1
#define SAVED_LINKS_TOO_MANY 2  // more links than the table holds: cannot tell

/// Returns one of the three above.
int saved_links_find(const platform_file_id* id);

/// Forgets every link noted; a scan starts with none.
void saved_links_clear();
