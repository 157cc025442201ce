/*
 * Checks how reading_proof_check judges whether a finished reading still stands for a file. Each
 * case starts from a proof and a present identity that agree, bends one or both through its own
 * function, and compares the verdict. Both are built afresh for each case, so none sees another's
 * changes.
 */
#include "sorter/reading_proof.h"

#include <gtest/gtest.h>

#include <functional>

namespace
{

const long long SECOND = 1000000000LL;
const long long READ_AT = 1000 * SECOND;

platform_file_id file()
{
    platform_file_id id = {};
    id.device = 3;
    id.inode = 41;
    id.size = 2048;
    // Ten seconds back lies outside READING_RACY_NS, so the unaltered file gives PROOF_HOLDS and
    // each case differs by its own change alone.
    id.modified_ns = READ_AT - 10 * SECOND;
    id.changed_ns = READ_AT - 10 * SECOND;
    id.inode_known = 1;
    return id;
}

// Every rule, and the edges of the racy one: a change up to a tick before
// the read began leaves a reading standing, anything later does not.
TEST(ReadingProof, EachRuleAndTheEdgesOfTheTick)
{
    const struct {
        const char* what;
        std::function<void(reading_proof*, platform_file_id*)> change;
        int result;
    } cases[] = {
        {"the same file, changed long before", [](reading_proof*, platform_file_id*) {},
         PROOF_HOLDS},
        {"not measured to its end", [](reading_proof* p, platform_file_id*) { p->finished = 0; },
         PROOF_UNFINISHED},
        {"another file now", [](reading_proof*, platform_file_id* now) { now->inode++; },
         PROOF_CHANGED},
        {"another volume now", [](reading_proof*, platform_file_id* now) { now->device++; },
         PROOF_CHANGED},
        {"a look now that cannot tell the file index (a stat on Windows)",
         [](reading_proof*, platform_file_id* now) {
             // The index no longer equals the proof's 41, yet the reading holds: an index counts
             // only where inode_known is set.
             now->inode = 0;
             now->inode_known = 0;
         },
         PROOF_HOLDS},
        {"another size now", [](reading_proof*, platform_file_id* now) { now->size--; },
         PROOF_CHANGED},
        {"its time set back since",
         [](reading_proof*, platform_file_id* now) { now->modified_ns--; }, PROOF_CHANGED},
        {"its entry changed since",
         [](reading_proof*, platform_file_id* now) { now->changed_ns++; }, PROOF_CHANGED},
        {"changed a tick and a nanosecond before the read",
         [](reading_proof* p, platform_file_id* now) {
             // Both sides get the same time so that they still match; otherwise the verdict would
             // be PROOF_CHANGED and the distance from the read would go untested.
             p->before.modified_ns = now->modified_ns = READ_AT - READING_RACY_NS - 1;
         },
         PROOF_HOLDS},
        {"changed exactly a tick before the read",
         [](reading_proof* p, platform_file_id* now) {
             p->before.modified_ns = now->modified_ns = READ_AT - READING_RACY_NS;
         },
         PROOF_RACY},
        {"its entry changed within the tick, its contents long before",
         [](reading_proof* p, platform_file_id* now) {
             // Racy only as long as READING_RACY_NS is at least one second.
             p->before.changed_ns = now->changed_ns = READ_AT - SECOND;
         },
         PROOF_RACY},
        {"stamped after the read began (a clock ahead of this one)",
         [](reading_proof* p, platform_file_id* now) {
             p->before.modified_ns = now->modified_ns = READ_AT + SECOND;
         },
         PROOF_RACY},
        {"unfinished counts before changed",
         [](reading_proof* p, platform_file_id* now) {
             // The inode alone would give PROOF_CHANGED, so this case fixes which rule is applied
             // first.
             p->finished = 0;
             now->inode++;
         },
         PROOF_UNFINISHED},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        reading_proof proof = {1, file(), READ_AT};
        platform_file_id now = file();
        c.change(&proof, &now);
        EXPECT_EQ(c.result, reading_proof_check(&proof, &now));
    }
}

}  // namespace
