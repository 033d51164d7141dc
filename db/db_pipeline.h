#pragma once

// Statements sent one after another without waiting for each one's answer, in groups that are
// each one transaction: PostgreSQL's pipeline mode, where a round trip to the server is paid
// once a group rather than once a statement.
//
//     TDbPipeline pipeline(connection);
//     pipeline.Start();
//     pipeline.Send(lines, 1);  // as TDbQuery::SQL; the tag comes back with its answer
//     pipeline.Send(lines, 2);
//     pipeline.EndGroup();      // both in one transaction, committed when the server gets here
//     while (pipeline.Next(answer, true)) ...
//
// Answers come in the order of what was sent: one per statement, then one for the group's end.
// When a statement fails, the server skips the rest of its group and rolls the group back;
// statements sent after the group's end run as usual. With a libpq older than 14 (no pipeline
// mode) the statements wait in the pipeline until EndGroup, which runs them one at a time, each
// committed on its own, as TDbQuery::ExecSQL does; their answers are then ready. SQL Server
// (FreeTDS's DB-Library) holds a group's statements until EndGroup too, then sends them as one
// batch, one transaction, that any error rolls back whole (HoldsGroups): its answers come when
// the batch has run, and as DB-Library cannot tell which statement failed, a failed batch
// answers every statement Skipped and its end Refused with the server's words.
//
// While a pipeline is open the connection serves nothing else: no TDbQuery or TDbBulkLoad on
// it until the pipeline is destroyed.

#include "db/db_connection.h"

#include <cstddef>
#include <deque>
#include <string>
#include <utility>
#include <vector>

namespace rowferry::db {
class TDbSession;
}

// What the server said to one statement, or to the end of a group.
struct TPipelineAnswer {
    enum class TKind { Statement, GroupEnd };
    enum class TState {
        Done, // a statement ran; a group end: the group is committed
        Refused, // the server refused the statement, or the commit of the group (Message)
        Skipped, // a statement not run, or a group rolled back, as an earlier statement failed
    };
    TKind Kind = TKind::Statement;
    TState State = TState::Done;
    long long Tag = 0; // the statement's, as given to Send
    std::string Message; // as TDbQuery's failures (see db_connection.h)
    // A statement that ran and gave rows: the first column of the first row as text (empty for
    // no row or NULL).
    std::string Value;
};

class TDbPipeline {
public:
    explicit TDbPipeline(TDbConnection& connection);
    ~TDbPipeline(); // ends the pipeline (see End)
    TDbPipeline(const TDbPipeline&) = delete;
    TDbPipeline& operator=(const TDbPipeline&) = delete;

    // Connects when needed and opens the pipeline. True when the statements travel without
    // waiting; false when they run one at a time at EndGroup (see above). Throws
    // EDatabaseError when the connection cannot be opened.
    bool Start();
    // Sends one statement (its lines as in TDbQuery::SQL, checked and composed the same way).
    // A text that cannot be sent throws EDatabaseError with nothing sent and the connection as
    // it was. A connection found gone (or given up: no answer within the connection's
    // StatementTimeout, the statement then cancelled, and no answer to that either) throws
    // EDatabaseError with the connection closed; what was sent and not answered is then of
    // unknown fate, as after a lost TDbQuery, except the statements of a group not ended,
    // which the server never commits. The same holds for every call below.
    void Send(const std::vector<std::string>& lines, long long tag);
    // Ends the current group: its statements are one transaction, committed when the server
    // reaches this point without a failure among them.
    void EndGroup();
    // Ends the current group without committing it: the server rolls back its statements.
    void DropGroup();
    // The next answer in order: true with `answer` filled; false when nothing is unanswered,
    // or, without `wait`, when no answer has arrived yet.
    bool Next(TPipelineAnswer& answer, bool wait);
    // The answers still to come (statements and group ends).
    std::size_t Unanswered() const;
    // True when the statements of a group not ended have not reached the server (they leave
    // together at EndGroup, and DropGroup sends nothing), and a failed group names no record.
    bool HoldsGroups() const;
    // With HoldsGroups: the group being made holds as much text as one batch should.
    bool GroupFull() const;
    // Leaves pipeline mode; with answers still to come the connection is closed instead (so
    // that no group not ended is ever committed). Nothing when not started. Never throws.
    void End() noexcept;

private:
    rowferry::db::TDbSession& Session();
    template <class TAction> void Guard(TAction action);

    TDbConnection& FConnection;
    bool FActive = false;
    bool FPipelined = false;
    // Pipeline mode: what is unanswered, in order. A group end knows whether it was dropped;
    // a statement of the pipeline's own (the rollback of a dropped group) has no tag to report.
    struct TDue {
        TPipelineAnswer::TKind Kind;
        long long Tag;
        bool Own;
    };
    std::deque<TDue> FDue;
    // One at a time: the group's statements until EndGroup, then their answers.
    std::vector<std::pair<std::string, long long>> FHeld;
    std::deque<TPipelineAnswer> FReady;
};
