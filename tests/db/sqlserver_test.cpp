// The component over the real FreeTDS DB-Library, talking to the TDS test server.

#include "db/db_connection.h"
#include "db/db_pipeline.h"
#include "tests/db/db_test_support.h"
#include "tests/db/tds_test_server.h"

#include <gtest/gtest.h>

namespace {

// The password holds a single quote, a double quote and blanks, which any quoting or cutting on
// the way would alter; Login compares it with what the server decoded.
const std::string kPassword = "S3cret 'pass\" w";
// DB-Library adds this error of its own after one raised by the server, so the tests expect the
// server's text, a CR LF and then this.
const std::string kServerError = "DBError : [20018] : General SQL Server error: Check messages "
                                 "from the SQL Server";

// Gives each test a running server and a connection that is set up for it but not yet opened. A
// test changes rules or settings first, then calls Connect or lets its first statement open the
// connection.
class SqlServerTest : public TConnectionTest {
protected:
    void SetUp() override
    {
        // The server starts before the connection is set up, because host_name() includes the port
        // that start() obtains from the system.
        FServer.start();
        FConnection.SetProtocol("mssql");
        FConnection.SetHostName(FServer.host_name());
        // The host name already carries a port after its colon, and that is the one where the
        // logins arrive.
        FConnection.SetPort(4321); // not used
        FConnection.SetUser("sa");
        FConnection.SetPassword(kPassword);
    }

    std::string LastBatch() const
    {
        // An empty list gives a readable text that fails the comparison, since back() on an empty
        // vector is undefined.
        const auto batches = FServer.batches();
        return batches.empty() ? "<no batch>" : batches.back();
    }

    TdsTestServer FServer;
};

TEST_F(SqlServerTest, Login)
{
    FConnection.Connect();
    EXPECT_TRUE(FConnection.Connected());
    FConnection.Connect(); // nothing when connected
    // One login after two Connect calls shows that the second opened nothing. ASSERT stops the
    // test here if there is none, because front() below needs an element.
    ASSERT_EQ(FServer.logins().size(), 1u);
    const TdsTestServer::Login login = FServer.logins().front();
    EXPECT_EQ(login.user, "sa");
    EXPECT_EQ(login.password, kPassword);
    EXPECT_EQ(login.database, "");
    // TDS 7.4, the protocol version the client asked for in its login record.
    EXPECT_EQ(login.tds_version, 0x74000004u);
    EXPECT_TRUE(FServer.batches().empty()); // no database to select
    EXPECT_TRUE(FConnection.StandardConformingStrings());

    FConnection.Disconnect();
    EXPECT_FALSE(FConnection.Connected());
    FConnection.Disconnect(); // nothing when not connected
    EXPECT_EQ(FServer.logins().size(), 1u);
}

// The database is selected after login, its name quoted as an identifier.
TEST_F(SqlServerTest, DatabaseSelectedAfterLogin)
{
    FConnection.SetDatabase("vendite");
    FConnection.Connect();
    FConnection.Disconnect();
    FConnection.SetDatabase("ven]dite; drop table t --");
    FConnection.Connect();
    // A ']' inside the name is doubled, so "ven]dite; ..." becomes "[ven]]dite; ...]" and the
    // semicolon stays part of the identifier. The list holds both connections' batches in order,
    // because disconnecting does not clear the server's records.
    EXPECT_EQ(FServer.batches(),
        (std::vector<std::string> { "use [vendite]", "use [ven]]dite; drop table t --]" }));
}

TEST_F(SqlServerTest, LoginRefused)
{
    FServer.refuse_login(true);
    // Three messages are joined by CR LF in the order they were raised: the server's own text,
    // then the two errors that DB-Library reports for it.
    EXPECT_EQ(DatabaseErrorOf([&] { FConnection.Connect(); }),
        "Login failed for user 'sa'.\r\n" + kServerError
            + "\r\nDBError : [20002] : Adaptive Server connection failed (127.0.0.1)");
    EXPECT_FALSE(FConnection.Connected());
    EXPECT_EQ(FServer.logins().size(), 1u); // tried once, never again with another protocol
}

TEST_F(SqlServerTest, UnknownDatabase)
{
    // The login itself succeeds here; it is the "use" batch sent after it that fails, and Connect
    // must then leave the connection closed.
    FServer.refuse_statement("use [nodb]", 911, "Database 'nodb' does not exist.");
    FConnection.SetDatabase("nodb");
    EXPECT_EQ(DatabaseErrorOf([&] { FConnection.Connect(); }),
        "Database 'nodb' does not exist.\r\n" + kServerError);
    EXPECT_FALSE(FConnection.Connected());
}

TEST_F(SqlServerTest, NothingListening)
{
    const std::string hostName = FServer.host_name();
    // stop() closes the listener, so the kernel refuses a connect to that port at once. 111 in the
    // expected text is the Linux number of that error.
    FServer.stop();
    FConnection.SetHostName(hostName);
    EXPECT_EQ(DatabaseErrorOf([&] { FConnection.Connect(); }),
        "DBError : [20009] : Unable to connect: Adaptive Server is unavailable or does not "
        "exist (127.0.0.1)\r\nOSError : [0111] : Connection refused");
}

// A server that accepts the connection and never answers: the connect gives up.
TEST_F(SqlServerTest, ConnectTimeout)
{
    TLoopbackSocket silent(true);
    FConnection.SetHostName("127.0.0.1:" + std::to_string(silent.Port()));
    // One second keeps the test short, as the connect has to wait for the whole limit.
    FConnection.SetConnectTimeout(1);
    const std::string message = DatabaseErrorOf([&] { FConnection.Connect(); });
    // rfind with position 0 matches at the start only, so whatever follows this first error is
    // left open.
    EXPECT_EQ(message.rfind("DBError : [20003] : Adaptive Server connection timed out", 0), 0u)
        << message;
}

// The text arrives as held, the leading comment line and every CR LF included.
TEST_F(SqlServerTest, StatementAsHeld)
{
    Exec({ "-- MSSQL", "CREATE TABLE clienti (", "idkey int IDENTITY(1,1),", "nome varchar(13),",
        "PRIMARY KEY (idkey)", ")" });
    EXPECT_EQ(LastBatch(),
        "-- MSSQL\r\nCREATE TABLE clienti (\r\nidkey int IDENTITY(1,1),\r\nnome varchar(13),\r\n"
        "PRIMARY KEY (idkey)\r\n)\r\n");
    EXPECT_TRUE(FConnection.Connected());
}

TEST_F(SqlServerTest, ParametersGoAsNull)
{
    // The ':' makes the text be rewritten with single blanks, while the colon inside '12:30' is
    // left alone as part of a literal.
    Exec({ "insert into t ( ", "a,", "b", ")", "values ( ", ":a,", "'12:30'", ")" });
    EXPECT_EQ(LastBatch(), "insert into t ( a, b ) values ( NULL, '12:30' )");
    // With a '?' and no ':' the leading comment keeps its line break. The blank at the end of the
    // expected text is what remains of the CR LF after the last line.
    Exec({ "-- MSSQL", "insert into t", "values (?, 'why?')" });
    EXPECT_EQ(LastBatch(), "-- MSSQL\r\ninsert into t values (NULL, 'why?') ");
}

TEST_F(SqlServerTest, StatementRefused)
{
    FServer.refuse_statement("rf_missing", 208, "Invalid object name 'rf_missing'.");
    EXPECT_EQ(DatabaseErrorOf([&] { Exec({ "delete from rf_missing" }); }),
        "Invalid object name 'rf_missing'.\r\n" + kServerError);
    // The connection stays usable.
    Exec({ "delete from t" });
    EXPECT_EQ(LastBatch(), "delete from t\r\n");
    // Still one login, so the second statement went over the same connection and not over a new
    // one.
    EXPECT_EQ(FServer.logins().size(), 1u);
}

// Text goes as UTF-8 and arrives as the same characters.
TEST_F(SqlServerTest, Utf8Text)
{
    // Characters of two, three and four UTF-8 bytes; the last one needs a surrogate pair in the
    // UTF-16 that travels to the server.
    const std::string value = "Citt\xC3\xA0 \xE2\x82\xAC \xF0\x9D\x84\x9E";
    Exec({ "insert into t values (N'" + value + "')" });
    EXPECT_EQ(LastBatch(), "insert into t values (N'" + value + "')\r\n");
}

// Texts and values longer than a packet travel whole.
TEST_F(SqlServerTest, LongerThanAPacket)
{
    std::string value;
    // Each turn adds two characters, so the value has 3000 characters, or 6000 bytes in UTF-16:
    // more than one 4096-byte packet, yet within the 8000 bytes of the answer's column. The
    // literal is split because "\xA0b" would be read as a single escape.
    for (int i = 0; i < 1500; ++i)
        value += "\xC3\xA0"
                 "b";
    const std::string statement = "insert into t values (N'" + value + value + value + "')";
    Exec({ statement });
    EXPECT_EQ(LastBatch(), statement + "\r\n");
    FServer.answer_scalar("SELECT N'long'", value);
    EXPECT_EQ(Scalar({ "SELECT N'long'" }), value);
}

TEST_F(SqlServerTest, Scalars)
{
    const std::string value = "Citt\xC3\xA0 \xE2\x82\xAC \xF0\x9D\x84\x9E";
    // The server answers with the first rule whose substring occurs in the statement, so each
    // substring here must occur in one query only.
    FServer.answer_scalar_int("OBJECT_ID(N'clienti'", 1234);
    FServer.answer_scalar_int("OBJECT_ID(N'missing'", std::nullopt);
    FServer.answer_scalar("N'text'", value);
    // An empty text and a NULL must stay apart: the first comes back as "", the second as no
    // value.
    FServer.answer_scalar("N'empty'", "");
    FServer.answer_scalar("N'null'", std::nullopt);
    EXPECT_EQ(Scalar({ "SELECT OBJECT_ID(N'clienti', N'U')" }), "1234");
    EXPECT_EQ(Scalar({ "SELECT OBJECT_ID(N'missing', N'U')" }), std::nullopt);
    EXPECT_EQ(Scalar({ "SELECT N'text'" }), value);
    EXPECT_EQ(Scalar({ "SELECT N'empty'" }), "");
    EXPECT_EQ(Scalar({ "SELECT N'null'" }), std::nullopt);
    EXPECT_EQ(Scalar({ "delete from t" }), std::nullopt); // no row
}

// Messages belong to the connection whose call raised them.
TEST_F(SqlServerTest, MessagesStayWithTheirConnection)
{
    // Declared before the connection that uses it, so that connection is destroyed first and the
    // server after it.
    TdsTestServer other;
    other.start();
    other.refuse_login(true);
    TDbConnection second;
    second.SetProtocol("mssql");
    second.SetHostName(other.host_name());
    second.SetUser("other");
    FServer.refuse_statement("rf_missing", 208, "Invalid object name 'rf_missing'.");
    FConnection.Connect();
    // The failure of the second connection falls between the first one's login and its refused
    // statement. If messages were shared, the text expected below would also hold the login error.
    EXPECT_NE(DatabaseErrorOf([&] { second.Connect(); }), "<no EDatabaseError>");
    EXPECT_EQ(DatabaseErrorOf([&] { Exec({ "delete from rf_missing" }); }),
        "Invalid object name 'rf_missing'.\r\n" + kServerError);
}

} // namespace

namespace {

// DB-Library would cut the text at the byte it cannot convert (the server received
// "values ( 'a" for the value a\xFFb): such text is refused before it is sent.
TEST_F(SqlServerTest, TextThatIsNotUtf8IsRefusedWhole)
{
    // Opens the connection first, so that the count taken next changes only if the bad text is
    // sent.
    Exec({ "select 1" });
    const std::size_t before = FServer.batches().size();
    // The first line has 17 bytes, its CR LF 2, and "values ( 'a" 11. That makes 30 bytes before
    // \xFF, which is therefore byte 31, counted from 1.
    EXPECT_EQ(DatabaseErrorOf([&] {
        Exec({ "insert into t (v)",
            "values ( 'a\xFF"
            "b')" });
    }),
        "The statement text is not valid UTF-8 at byte 31");
    EXPECT_EQ(FServer.batches().size(), before);
    EXPECT_TRUE(FConnection.Connected());
    Exec({ "insert into t (v) values ('citt\xC3\xA0')" });
    EXPECT_EQ(LastBatch(), "insert into t (v) values ('citt\xC3\xA0')\r\n");
}

// A pipeline's group goes as one batch at its end, in one transaction that any error rolls
// back whole; its answers come once the batch has run. A failed batch names no statement, and a
// dropped group is never sent.
TEST_F(SqlServerTest, PipelineGroupsAreBatches)
{
    // The quotes belong to the substring, so the rule matches the value 'due' and none of the
    // other statements in this test.
    FServer.refuse_statement("'due'", 2627, "Violation of PRIMARY KEY constraint.");
    TDbPipeline pipeline(FConnection);
    ASSERT_TRUE(pipeline.Start());
    EXPECT_TRUE(pipeline.HoldsGroups());
    // Reads answers until none is left and turns each into a short text, such as "done 1" for a
    // statement or "end refused" for a group's end; a tag of 0 is left out.
    const auto answers = [&] {
        std::vector<std::string> seen;
        for (TPipelineAnswer answer; pipeline.Next(answer, true);) {
            const char* state = answer.State == TPipelineAnswer::TState::Done ? "done"
                : answer.State == TPipelineAnswer::TState::Refused           ? "refused"
                                                                             : "skipped";
            seen.push_back(std::string(answer.Kind == TPipelineAnswer::TKind::GroupEnd ? "end "
                                                                                       : "")
                + state + (answer.Tag ? " " + std::to_string(answer.Tag) : ""));
            if (answer.State == TPipelineAnswer::TState::Refused) {
                EXPECT_NE(answer.Message.find("Violation of PRIMARY KEY"), std::string::npos);
            }
        }
        return seen;
    };
    pipeline.Send({ "insert into t values ('uno')" }, 1);
    pipeline.Send({ "insert into t values ('tre; quattro')" }, 2);
    EXPECT_TRUE(FServer.batches().empty()); // held until the group ends
    pipeline.EndGroup();
    EXPECT_EQ(answers(), (std::vector<std::string> { "done 1", "done 2", "end done" }));
    EXPECT_EQ(FServer.batches().size(), 1u);
    // The server cuts a batch at semicolons outside literals, so 'tre; quattro' must come back as
    // one statement.
    EXPECT_EQ(FServer.committed(),
        (std::vector<std::string> {
            "insert into t values ('uno')", "insert into t values ('tre; quattro')" }));

    pipeline.Send({ "insert into t values ('cinque')" }, 3);
    pipeline.Send({ "insert into t values ('due')" }, 4);
    pipeline.Send({ "insert into t values ('sei')" }, 5);
    pipeline.EndGroup();
    // The refusal of 4 undoes 3 and keeps 5 from running, so all three are reported as skipped and
    // the error comes with the group's end.
    EXPECT_EQ(answers(),
        (std::vector<std::string> { "skipped 3", "skipped 4", "skipped 5", "end refused" }));
    EXPECT_EQ(FServer.committed().size(), 2u); // nothing of the failed batch

    pipeline.Send({ "insert into t values ('sette')" }, 6);
    pipeline.DropGroup();
    EXPECT_EQ(answers(), (std::vector<std::string> { "skipped 6", "end skipped" }));
    // One batch for each of the two groups that were ended; the dropped one added none.
    EXPECT_EQ(FServer.batches().size(), 2u);
    pipeline.End();
    EXPECT_TRUE(FConnection.Connected());
    // End() turns the setting off again in a batch of its own, so statements run later on this
    // connection are not affected by it.
    EXPECT_EQ(LastBatch(), "SET XACT_ABORT OFF");
}

} // namespace
