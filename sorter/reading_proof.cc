#include "sorter/reading_proof.h"

// Whether two looks at a file, a and b, show it unchanged between them:
// one file (its index counts only where both were told it), of one size
// and time stamps.
static int unchanged_between(const platform_file_id* a, const platform_file_id* b)
{
    return a->device == b->device && (a->inode == b->inode || !a->inode_known || !b->inode_known) &&
           a->size == b->size && a->modified_ns == b->modified_ns && a->changed_ns == b->changed_ns;
}

int reading_proof_check(const reading_proof* proof, const platform_file_id* now)
{
    if (!proof->finished)
        return PROOF_UNFINISHED;
    if (!unchanged_between(&proof->before, now))
        return PROOF_CHANGED;
    const platform_file_id* id = &proof->before;
    long long last_change = id->changed_ns > id->modified_ns ? id->changed_ns : id->modified_ns;
    if (last_change >= proof->read_ns - READING_RACY_NS)
        return PROOF_RACY;
    return PROOF_HOLDS;
}

bool reading_stands(const platform_operations* host, const char* path, const reading_proof* proof)
{
    platform_file_id now;
    return host->stat_demo(host, path, &now) == 0 &&
           reading_proof_check(proof, &now) == PROOF_HOLDS;
}
