// The steps of each host that the parts both hosts share (shared.cc) are
// built from; for platform/ alone.
#pragma once

#include <cstddef>
#include <cstdint>

/// FNV-1a's start, and one step of it: hash with value.
#define HOST_FNV_START 14695981039346656037ULL
uint64_t host_fnv(uint64_t hash, unsigned value);

/// platform_path_key with the ASCII letters folded, and nothing else.
uint64_t host_ascii_key(const char* path);

/// The host's units in text (UTF-8): what PLATFORM_PATH_UNITS counts.
size_t host_path_units(const char* text);

/// No open lock file, and a lock file to be opened again.
#define HOST_NO_LOCK ((intptr_t)-1)
#define HOST_LOCK_AGAIN ((intptr_t)-2)

/// Opens the lock file at path, made when it is missing, waiting while a
/// run of the release before holds it; adds PLATFORM_HELD_AFTER_ANOTHER to
/// *flags when it was there, and PLATFORM_HELD_AFTER_WAITING after a wait.
/// Returns it, HOST_NO_LOCK, or HOST_LOCK_AGAIN when it went meanwhile.
intptr_t host_open_lock(const char* path, int* flags);

/// Takes the lock of the open lock file, waiting while another run has it.
/// Returns 0 when it was free, 1 after waiting, or -1.
int host_lock(intptr_t lock);

/// Whether the open lock file is the one at path now.
int host_lock_is_at(intptr_t lock, const char* path);

/// Closes the open lock file, and with it its lock; removes the file at
/// path first unless path is null.
void host_close_lock(intptr_t lock, const char* path);

/// Says, once a hold, that the host is about to wait for another run
/// (platform_note_wait).
void host_waiting();

/// Takes the lock of the release before on dir (Linux: flock(2) of the
/// directory), adding PLATFORM_HELD_AFTER_WAITING to *flags after a wait.
/// Returns 0, or -1 when it cannot be had or a host has none.
int host_hold_as_before(const char* dir, int* flags);

/// Lets go of what host_hold_as_before holds.
void host_release_as_before();

/// Lets go of what platform_hold_places holds.
void host_release_places();

/// Starts run on a new thread numbered slot (below PLATFORM_THREADS) with a
/// small stack, and waits for the thread numbered slot to end.
int host_thread_start(int slot, void (*run)());
void host_thread_join(int slot);
