// What a name's two files read as: a helper's reading, a reading the run
// keeps of the saved demo for the names of its level, or else the file
// itself; and a helper's reading ahead of the scan.
#pragma once

#include "demo/demo_reader.h"
#include "sorter/name.h"

/// Reads r's candidate into r->reading: the helper's reading of it where
/// it has one, else the file itself, into block (DEMO_BLOCK_SIZE bytes).
void read_candidate(const platform_operations* host, name_record* r, unsigned char* block);

/// Takes kept, a reading of r's saved demo that the run keeps (or null),
/// into r, with what it rests on. Returns whether it did.
bool take_kept_saved(name_record* r, const ahead_reading* kept);

/// Reads r's saved demo itself into r->saved_reading, into block; and,
/// unless kept is null, into *kept with what the reading rests on, to be
/// kept for the names after r.
void read_saved(const platform_operations* host, name_record* r, ahead_reading* kept,
                unsigned char* block);

/// Reads r's candidate and, where it may, its saved demo, as the scan
/// would, with read_fn and context into block, and what each reading rests
/// on: into r->ahead and r->saved_ahead. Any thread may call it. Returns
/// the bytes read; sets *no_descriptors when the process has none left.
long long read_ahead_name(const platform_operations* host, name_record* r, demo_read_fn read_fn,
                          void* context, unsigned char* block, bool* no_descriptors);
