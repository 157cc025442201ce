// The files that the saved demos lead to through a symbolic link
// (save/b.CV -> ../a$1.cv), all known before the run's first write: moving
// or deleting such a file as a candidate would leave that saved demo
// leading nowhere, and its level without a demo.
#pragma once

#include "platform/platform.h"

/// Notes the file that a saved demo leads to through a link.
void saved_links_note(const platform_file_id* id);

/// Tells that the links could not all be known: every file may be one.
void saved_links_cannot_tell();

/// Whether id is a file that a saved demo noted this run links to.
#define SAVED_LINKS_NONE 0
#define SAVED_LINKS_LEAD_HERE 1
#define SAVED_LINKS_TOO_MANY 2  // more links than the table holds, or unknown: cannot tell

/// Returns one of the three above.
int saved_links_find(const platform_file_id* id);

/// Forgets every link noted; a scan starts with none.
void saved_links_clear();
