// The files that links lead to, all known before the run's first write:
// the links among the saved demos (save/b.CV -> ../a$1.cv) and among the
// demos themselves (l$1.cv -> /abs/e$1.cv). Moving or deleting such a file
// as a candidate would leave the link leading nowhere, and a level that
// kept it without a demo.
#pragma once

#include "platform/platform.h"

/// Notes the file that a link leads to (platform_list_links' note): a
/// saved demo's link when in_demos is null, else a link in the demo
/// directory.
void saved_links_note(void* in_demos, const platform_file_id* id);

/// Tells that the links could not all be known: every file may be one.
void saved_links_cannot_tell();

/// What leads to a candidate.
#define SAVED_LINKS_NONE 0
#define SAVED_LINKS_LEAD_HERE 1  // a saved demo's link
#define SAVED_LINKS_TOO_MANY 2   // more links than the table holds, or unknown: cannot tell
#define SAVED_LINKS_DEMO_LINK 3  // a link among the demos

/// Which of the above holds for the candidate read as id: a file that is
/// no link is led to by any link noted; a link itself (whose identity is
/// what it leads to) by a saved demo's, or by another among the demos.
int saved_links_find(const platform_file_id* id);

/// Forgets every link noted; a scan starts with none.
void saved_links_clear();
