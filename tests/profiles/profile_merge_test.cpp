/*
 * Checks a three-way merge of profile rows: the rows both sides started from, those of the window
 * and those of the file. One table of cases runs MergeProfiles on a common base, with a callback
 * that counts the questions and gives the case's fixed answer. The test then compares the merged
 * rows, order included, and the number of questions. A question is expected just where both sides
 * gave the same row different values.
 */
#include "profiles/profile_merge.h"

#include <gtest/gtest.h>

namespace {

using TRows = std::vector<TProfileRow>;

// Rows of a description and a host.
TRows Rows(std::initializer_list<std::pair<const char*, const char*>> rows)
{
    TRows out;
    for (const auto& [descr, host] : rows)
        out.push_back({ descr, host });
    return out;
}

// Each side's change against what the window read, and what the file keeps.
TEST(ProfileMerge, EachSidesChangesAreKeptAndBothSidesChangesAsked)
{
    // The common ancestor tells a change from an old value: in the second case A is "a2" in the
    // window and still "a" in the file, so the window alone changed it and "a2" wins unasked.
    const TRows base = Rows({ { "A", "a" }, { "B", "b" }, { "C", "c" }, { "D", "d" } });
    const struct {
        const char* Name;
        TRows Mine, Disk;
        // Has no effect on a case with Asked 0, since the callback that returns it does not run
        // there.
        bool KeepMine; // the answer, when asked
        TRows Merged;
        int Asked;
    } cases[] = {
        { "added on both sides",
            Rows({ { "A", "a" }, { "B", "b" }, { "C", "c" }, { "D", "d" }, { "E", "e" } }),
            Rows({ { "A", "a" }, { "B", "b" }, { "C", "c" }, { "D", "d" }, { "F", "f" } }), true,
            Rows({ { "A", "a" }, { "B", "b" }, { "C", "c" }, { "D", "d" }, { "E", "e" },
                { "F", "f" } }),
            0 },
        { "changed on one side each, blanks at the end alike",
            Rows({ { "A", "a2" }, { "B", "b" }, { "C", "c " }, { "D", "d" } }),
            Rows({ { "A", "a" }, { "B", "b2" }, { "C", "c" }, { "D", "d" } }), true,
            Rows({ { "A", "a2" }, { "B", "b2" }, { "C", "c " }, { "D", "d" } }), 0 },
        { "removed on one side each", Rows({ { "B", "b" }, { "C", "c" }, { "D", "d" } }),
            Rows({ { "A", "a" }, { "B", "b" }, { "C", "c" } }), true,
            Rows({ { "B", "b" }, { "C", "c" } }), 0 },
        { "removed on one side, changed on the other",
            Rows({ { "A", "a2" }, { "B", "b" }, { "C", "c" } }),
            Rows({ { "B", "b" }, { "C", "c" }, { "D", "d2" } }), true,
            Rows({ { "A", "a2" }, { "B", "b" }, { "C", "c" }, { "D", "d2" } }), 0 },
        { "changed on both sides, the window's kept",
            Rows({ { "A", "mine" }, { "B", "b" }, { "C", "c" }, { "D", "d" } }),
            Rows({ { "A", "disk" }, { "B", "b" }, { "C", "c" }, { "D", "d" } }), true,
            Rows({ { "A", "mine" }, { "B", "b" }, { "C", "c" }, { "D", "d" } }), 1 },
        { "changed on both sides, the file's kept",
            Rows({ { "A", "mine" }, { "B", "b" }, { "C", "c" }, { "D", "d" } }),
            Rows({ { "A", "disk" }, { "B", "b" }, { "C", "c" }, { "D", "d" } }), false,
            Rows({ { "A", "disk" }, { "B", "b" }, { "C", "c" }, { "D", "d" } }), 1 },
        { "changed alike on both sides",
            Rows({ { "A", "x" }, { "B", "b" }, { "C", "c" }, { "D", "d" } }),
            Rows({ { "A", "x" }, { "B", "b" }, { "C", "c" }, { "D", "d" } }), false,
            Rows({ { "A", "x" }, { "B", "b" }, { "C", "c" }, { "D", "d" } }), 0 },
    };
    for (const auto& c : cases) {
        int asked = 0;
        const TRows merged
            = MergeProfiles(base, c.Mine, c.Disk, 0, [&](const TProfileRow&, const TProfileRow&) {
                  // Counted through a reference to the local, which is read after MergeProfiles
                  // has returned.
                  ++asked;
                  return c.KeepMine;
              });
        // The vectors compare in order, so with a row added on each side the window's E must come
        // before the file's F.
        EXPECT_EQ(merged, c.Merged) << c.Name;
        EXPECT_EQ(asked, c.Asked) << c.Name;
    }
}

} // namespace
