// SPDX-License-Identifier: GPL-3.0-or-later
// The transfer journal on both engines, one table of cases: SQLite always,
// PostgreSQL when PGHOST, PGPORT, PGUSER, PGPASSWORD and PGDATABASE name a
// server (scripts/setup.sh runs these under pg_virtualenv, which makes a
// throw-away one).
#include "journal/RecordFormat.h"
#include "journal/SqlJournal.h"
#include "support/CliProcess.h"
#include "support/SessionRig.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcessEnvironment>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QUrl>
#include <gtest/gtest.h>
#include <unistd.h>

using namespace tapeway;

namespace {

enum class Engine
{
    Sqlite,
    Postgresql
};

// Nothing listens on port 1: a journal that cannot be reached.
const QString kUnreachable = QStringLiteral("postgresql://nobody@127.0.0.1:1/none");

TransferRecord Sample(int n, const QString& path)
{
    TransferRecord r;
    r.id = QStringLiteral("rec-%1-%2").arg(n).arg(QCoreApplication::applicationPid());
    r.started = QDateTime(QDate(2026, 5, 1 + n % 28), QTime(8, n % 60, 0), Qt::UTC);
    r.ended = r.started.addMSecs(1500 + n);
    r.receive = n % 2 == 1;
    r.port = QStringLiteral("/dev/ttyUSB0");
    r.baud = 38400;
    r.path = path;
    r.bytes = 1000 + n;
    r.sha256 = n % 3 == 2 ? QString() : QString(64, QChar(u'a' + n % 6));
    r.outcome = n % 3 == 2 ? QStringLiteral("data_error")
                           : (r.receive ? QStringLiteral("received") : QStringLiteral("sent"));
    r.message = QStringLiteral("message %1").arg(n);
    r.detail = n == 0 ? QStringLiteral("why") : QString();
    r.version = QStringLiteral("1.2.0");
    r.host = QStringLiteral("lathe-pc");
    r.user = QStringLiteral("张三");
    // Service lines whose names one is the start of the other's.
    r.line = n % 2 == 1 ? QStringLiteral("Lathe 1")
             : n == 4   ? QStringLiteral("Lathe 10")
                        : QString();
    if (n % 2 == 0) {
        r.protocol = QStringLiteral("tape");
        r.profile = QStringLiteral("Fanuc ISO");
    }
    // Feeds restarted at a block and at a line.
    if (n == 0) {
        r.startLine = 51234;
        r.startBlock = 41200;
    } else if (n == 4) {
        r.startLine = 17;
    }
    return r;
}

QSqlDatabase Connect(const JournalLocation& at, const QString& name)
{
    const bool pg = at.GetKind() == JournalLocation::Kind::Postgresql;
    QSqlDatabase db = QSqlDatabase::addDatabase(pg ? "QPSQL" : "QSQLITE", name);
    if (pg) {
        db.setHostName(at.Host());
        db.setPort(at.Port());
        db.setUserName(at.User());
        db.setPassword(at.Password());
        db.setDatabaseName(at.Database());
    } else {
        db.setDatabaseName(at.Path());
    }
    db.open();
    return db;
}

// Another program holding the journal: an SQLite write transaction or a
// PostgreSQL lock on the table, which every write waits for.
struct Holder
{
    QString name = QStringLiteral("holder");
    bool Hold(const JournalLocation& at)
    {
        QSqlQuery q(Connect(at, name));
        return at.GetKind() == JournalLocation::Kind::Postgresql
                   ? q.exec("BEGIN") &&
                         q.exec("LOCK TABLE tapeway_transfers IN ACCESS EXCLUSIVE MODE")
                   : q.exec("BEGIN IMMEDIATE");
    }
    void Release()
    {
        if (!QSqlDatabase::contains(name))
            return;
        {
            QSqlDatabase db = QSqlDatabase::database(name, false);
            QSqlQuery(db).exec("ROLLBACK");
            db.close();
        }
        QSqlDatabase::removeDatabase(name);
    }
    ~Holder() { Release(); }
};

// A PostgreSQL backend stopped with SIGSTOP: a server that accepted the
// login and then never answers; continued when the case ends.
struct StoppedBackend
{
    qint64 pid = 0;
    ~StoppedBackend()
    {
        if (pid > 0)
            ::kill(pid_t(pid), SIGCONT);
    }
};

class JournalEngines : public ::testing::TestWithParam<Engine>
{
protected:
    void SetUp() override
    {
        if (GetParam() == Engine::Sqlite) {
            m_url = "sqlite:" + m_dir.filePath("shared/journal.sqlite");
            return;
        }
        const QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        const QString host = env.value("PGHOST");
        if (host.isEmpty() || host.startsWith(u'/'))
            GTEST_SKIP() << "no PostgreSQL server over TCP: PGHOST, PGPORT, PGUSER, PGPASSWORD "
                            "and PGDATABASE are not set (scripts/setup.sh test runs these "
                            "under pg_virtualenv)";
        QUrl url;
        url.setScheme("postgresql");
        url.setUserName(env.value("PGUSER"));
        url.setPassword(env.value("PGPASSWORD"));
        url.setHost(host);
        url.setPort(env.value("PGPORT", "5432").toInt());
        url.setPath("/" + env.value("PGDATABASE", "postgres"));
        m_url = url.toString();
        // Every case starts from an empty journal.
        {
            QSqlDatabase db = QSqlDatabase::addDatabase("QPSQL", "reset");
            db.setHostName(url.host());
            db.setPort(url.port());
            db.setUserName(url.userName());
            db.setPassword(url.password());
            db.setDatabaseName(url.path().mid(1));
            ASSERT_TRUE(db.open()) << db.lastError().text().toStdString();
            QSqlQuery(db).exec("DROP TABLE IF EXISTS tapeway_transfers, tapeway_journal");
        }
        QSqlDatabase::removeDatabase("reset");
    }

    JournalLocation Location() const { return *JournalLocation::Parse(m_url); }
    QList<TransferRecord> Records(const JournalQuery& query = {}) const
    {
        SqlJournal journal(Location());
        QString error;
        const auto records = journal.Find(query, &error);
        EXPECT_TRUE(records) << error.toStdString();
        return records.value_or(QList<TransferRecord>());
    }
    // tapeway-cli with a data folder of its own (its local journal).
    int Cli(const QStringList& args, const QString& dataHome, CliProcess* keep)
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("XDG_DATA_HOME", dataHome);
        keep->process.setProcessEnvironment(env);
        return CliProcess::RunToEnd(args, keep, 60000);
    }

    QTemporaryDir m_dir;
    QString m_url;
};

TEST_P(JournalEngines, KeepsEveryFieldAndAnswersQueries)
{
    const QString odd =
        QStringLiteral("/srv/程序/O'1\"2\n3'); DROP TABLE tapeway_transfers; --.nc");
    const QStringList paths = {odd, "/srv/a/O0001.nc", "/srv/b/O0002.nc", "/srv/a/O0003.nc",
                               "/srv/c/O0004.nc"};
    QList<TransferRecord> written;
    {
        SqlJournal journal(Location());
        QString error;
        for (int i = 0; i < paths.size(); ++i) {
            written << Sample(i, paths[i]);
            ASSERT_TRUE(journal.Record(written.last(), &error)) << error.toStdString();
        }
        // A copy made twice is kept once.
        ASSERT_TRUE(journal.Record(written.first(), &error)) << error.toStdString();
    }
    QList<TransferRecord> all = Records();
    ASSERT_EQ(all.size(), paths.size());
    std::reverse(all.begin(), all.end()); // newest first
    for (int i = 0; i < paths.size(); ++i) {
        const TransferRecord &a = all[i], &b = written[i];
        EXPECT_EQ(std::tie(a.id, a.started, a.ended, a.receive, a.port, a.baud, a.path, a.bytes,
                           a.sha256, a.outcome, a.message, a.detail, a.version, a.host, a.user,
                           a.line, a.pending, a.protocol, a.profile, a.startLine, a.startBlock),
                  std::tie(b.id, b.started, b.ended, b.receive, b.port, b.baud, b.path, b.bytes,
                           b.sha256, b.outcome, b.message, b.detail, b.version, b.host, b.user,
                           b.line, b.pending, b.protocol, b.profile, b.startLine, b.startBlock))
            << i;
    }

    // Each filter of "tapeway-cli journal", with the ids it gives, newest first.
    const auto id = [&](int i) { return written[i].id; };
    struct Case
    {
        QStringList options;
        QStringList ids;
    };
    const QList<Case> cases = {
        {{"--path", "/srv/a/"}, {id(3), id(1)}},
        {{"--path", "程序/O'1\"2\n3')"}, {id(0)}},
        {{"--direction", "receive"}, {id(3), id(1)}},
        {{"--outcome", "data_error"}, {id(2)}},
        {{"--since", "2026-05-03", "--until", "2026-05-04"}, {id(3), id(2)}},
        {{"--since", "2026-05-02T08:01:01.6Z"}, {id(4), id(3), id(2)}},
        {{"--limit", "2"}, {id(4), id(3)}},
    };
    for (const Case& c : cases) {
        CliProcess cli;
        ASSERT_EQ(Cli(QStringList{"journal", "--format", "json", "--journal", m_url} + c.options,
                      m_dir.filePath("home"), &cli),
                  0)
            << cli.err.toStdString();
        QStringList ids;
        for (const QString& line : cli.OutLines()) {
            const QJsonObject object = QJsonDocument::fromJson(line.toUtf8()).object();
            ids << object.value("record_id").toString();
            if (ids.last() == id(0)) {
                EXPECT_EQ(object.value("path").toString(), odd);
                EXPECT_EQ(object.value("profile").toString(), "Fanuc ISO");
                EXPECT_EQ(object.value("start_line").toInteger(), 51234);
                EXPECT_EQ(object.value("start_block").toInteger(), 41200);
            } else {
                EXPECT_TRUE(object.value("start_block").isNull()) << line.toStdString();
            }
        }
        EXPECT_EQ(ids, c.ids) << c.options.join(' ').toStdString();
    }
    // One service line's records: its name exactly, with the other filters.
    for (const auto& [line, direction, ids] :
         {std::tuple{"Lathe 1", "", QStringList{id(3), id(1)}},
          std::tuple{"Lathe 10", "", QStringList{id(4)}},
          std::tuple{"Lathe 1", "send", QStringList{}}, std::tuple{"Lathe", "", QStringList{}}}) {
        JournalQuery query;
        query.line = line;
        query.direction = direction;
        QStringList found;
        for (const TransferRecord& record : Records(query))
            found << record.id;
        EXPECT_EQ(found, ids) << line;
    }

    // The start in CSV (its fields last) and in the table, where there is one.
    CliProcess csv, table;
    ASSERT_EQ(Cli({"journal", "--format", "csv", "--journal", m_url, "--limit", "1"},
                  m_dir.filePath("home"), &csv),
              0);
    EXPECT_TRUE(
        csv.OutLines().value(0).trimmed().endsWith(",protocol,profile,start_line,start_block"))
        << csv.out.toStdString();
    EXPECT_TRUE(csv.OutLines().value(1).trimmed().endsWith(",tape,Fanuc ISO,17,"))
        << csv.out.toStdString();
    ASSERT_EQ(Cli({"journal", "--journal", m_url}, m_dir.filePath("home"), &table), 0);
    EXPECT_TRUE(table.out.contains("from block N41200 (line 51234)")) << table.out.toStdString();
    EXPECT_TRUE(table.out.contains("from line 17")) << table.out.toStdString();
}

TEST_P(JournalEngines, AnOlderProgramsTableGetsTheNewColumnsAndGoesOnTakingItsRecords)
{
    // The table as an older program made it, without the columns added since.
    const TransferRecord older = Sample(1, "/srv/old.nc");
    TransferRecord restarted = Sample(0, "/srv/new.nc");
    restarted.librarySha256 = QString(64, u'c'); // as an approval writes it
    QString error;
    ASSERT_TRUE(SqlJournal(Location()).Record(older, &error)) << error.toStdString();
    // A statement of that program: whether it ran, and the first value it gave.
    const auto raw = [&](const QString& statement, QVariant* value = nullptr) {
        QSqlQuery q(Connect(Location(), "old"));
        const bool ok = q.exec(statement);
        EXPECT_TRUE(ok) << q.lastError().text().toStdString();
        if (value)
            *value = q.next() ? q.value(0) : QVariant();
        q = QSqlQuery();
        QSqlDatabase::removeDatabase("old");
        return ok;
    };
    for (const char* column :
         {"protocol", "profile", "start_line", "start_block", "library_sha256"})
        ASSERT_TRUE(raw(QString("ALTER TABLE tapeway_transfers DROP COLUMN %1").arg(column)));
    ASSERT_EQ(Records().size(), 1); // read as it is
    ASSERT_TRUE(SqlJournal(Location()).Record(restarted, &error)) << error.toStdString();
    // The older program goes on writing its records, and sees its schema.
    EXPECT_TRUE(raw("INSERT INTO tapeway_transfers (record_id, started, ended, direction, port, "
                    "baud, path, bytes, outcome, message, detail, program_version, host, "
                    "user_name, line) VALUES ('old-2', '', '', 'send', '', 0, '', 0, 'sent', '', "
                    "'', '', '', '', '')"));
    QVariant version;
    raw("SELECT value FROM tapeway_journal WHERE name = 'schema_version'", &version);
    EXPECT_EQ(version.toString(), "1");
    QMap<QString, TransferRecord> byId;
    for (const TransferRecord& r : Records())
        byId.insert(r.id, r);
    ASSERT_EQ(byId.size(), 3);
    for (const QString& old : {older.id, QString("old-2")})
        EXPECT_TRUE(byId[old].protocol == "packet" && byId[old].startLine == 0 &&
                    !byId[old].startBlock && byId[old].librarySha256.isEmpty())
            << old.toStdString();
    EXPECT_EQ(std::tie(byId[restarted.id].startLine, byId[restarted.id].startBlock),
              std::tie(restarted.startLine, restarted.startBlock));
    EXPECT_EQ(byId[restarted.id].librarySha256, restarted.librarySha256);
}

TEST_P(JournalEngines, TwoProcessesCopyingAtOnceLoseNothingAndCopyOnce)
{
    // Two programs' local journals, each holding records the journal under
    // test could not take; both copy them over at the same moment.
    constexpr int kEach = 120;
    QStringList homes;
    for (int p = 0; p < 2; ++p) {
        homes << m_dir.filePath(QStringLiteral("home%1").arg(p));
        SqlJournal local(
            *JournalLocation::Parse("sqlite:" + homes.last() + "/tapeway/journal.sqlite"));
        QString error;
        for (int i = 0; i < kEach; ++i) {
            TransferRecord r = Sample(i, QStringLiteral("/p%1/%2.nc").arg(p).arg(i));
            r.id += QStringLiteral("-%1").arg(p);
            r.pending = true;
            ASSERT_TRUE(local.Record(r, &error)) << error.toStdString();
        }
    }
    CliProcess a, b;
    for (int p = 0; p < 2; ++p) {
        CliProcess& cli = p == 0 ? a : b;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("XDG_DATA_HOME", homes[p]);
        cli.process.setProcessEnvironment(env);
        cli.Start({"journal", "--sync", "--journal", m_url});
    }
    for (CliProcess* cli : {&a, &b}) {
        ASSERT_TRUE(cli->Wait(60000));
        EXPECT_EQ(cli->ExitCode(), 0) << cli->err.toStdString();
        EXPECT_TRUE(cli->out.startsWith(QStringLiteral("%1 record(s) copied").arg(kEach)))
            << cli->out.toStdString();
    }
    const QList<TransferRecord> all = Records();
    QSet<QString> ids;
    int restarts = 0; // a waiting record keeps its feed's start
    for (const TransferRecord& r : all) {
        ids.insert(r.id);
        EXPECT_FALSE(r.pending);
        restarts += r.startBlock == 41200 && r.startLine == 51234 ? 1 : 0;
    }
    EXPECT_EQ(restarts, 2);
    EXPECT_EQ(all.size(), 2 * kEach);
    EXPECT_EQ(ids.size(), 2 * kEach);
    CliProcess again;
    EXPECT_EQ(Cli({"journal", "--sync", "--journal", m_url}, homes[0], &again), 0);
    EXPECT_TRUE(again.out.startsWith("0 record(s) copied")) << again.out.toStdString();
    EXPECT_EQ(Records().size(), 2 * kEach);
}

TEST_P(JournalEngines, AnUnreachableJournalChangesNothingOfTheTransferAndItsRecordWaitsForIt)
{
    SessionRig rig;
    const QByteArray data = SessionRig::Pattern(1500, 3);
    SessionRig::Write(rig.Path("O0007.nc"), data);
    ASSERT_TRUE(rig.controller->ReceiveFiles(rig.Path("ctl"), 1));
    const QString home = m_dir.filePath("home");
    CliProcess send;
    EXPECT_EQ(Cli({"--journal", kUnreachable, "send", "--port", rig.modem.PortA(), "--baud",
                   "38400", rig.Path("O0007.nc")},
                  home, &send),
              0)
        << send.err.toStdString();
    EXPECT_EQ(send.OutLines(), QStringList{"Complete\t" + rig.Path("O0007.nc")});
    EXPECT_EQ(send.err.count("journal --sync"), 1) << send.err.toStdString();

    // Listed (from the local journal) and found by verify while it waits.
    CliProcess verify;
    EXPECT_EQ(Cli({"verify", "--journal", kUnreachable, rig.Path("O0007.nc")}, home, &verify), 0)
        << verify.out.toStdString() << verify.err.toStdString();

    // It waits for the journal it was meant for: another one neither lists
    // it nor takes it in a sync.
    CliProcess elsewhere, sync;
    EXPECT_EQ(Cli({"verify", "--journal", m_url, rig.Path("O0007.nc")}, home, &elsewhere), 1)
        << elsewhere.out.toStdString();
    EXPECT_EQ(Cli({"journal", "--sync", "--journal", m_url}, home, &sync), 0)
        << sync.err.toStdString();
    EXPECT_TRUE(sync.out.startsWith("0 record(s) copied")) << sync.out.toStdString();
    EXPECT_TRUE(Records().isEmpty());
    SqlJournal local(*JournalLocation::Parse("sqlite:" + home + "/tapeway/journal.sqlite"));
    QString error;
    const auto waiting = local.Find({}, &error);
    ASSERT_TRUE(waiting && waiting->size() == 1) << error.toStdString();
    EXPECT_TRUE(waiting->first().pending);
    EXPECT_EQ(waiting->first().journal, kUnreachable);
}

TEST_P(JournalEngines, AJournalThatDoesNotAnswerHoldsNoCommandUpAndSyncMovesTheRecord)
{
    SessionRig rig;
    const QByteArray data = SessionRig::Pattern(1500, 3);
    SessionRig::Write(rig.Path("O0007.nc"), data);
    ASSERT_TRUE(rig.controller->ReceiveFiles(rig.Path("ctl"), 1));
    const QString home = m_dir.filePath("home");
    const TransferRecord earlier = Sample(0, "/srv/a/O0001.nc");
    {
        SqlJournal journal(Location());
        QString error;
        ASSERT_TRUE(journal.Record(earlier, &error)) << error.toStdString();
    }
    Holder holder;
    ASSERT_TRUE(holder.Hold(Location()));

    // A write that waits out its timeout says that it timed out.
    {
        SqlJournal late(Location());
        late.SetTimeouts(300, 300);
        QString error;
        EXPECT_FALSE(late.Record(Sample(1, "/srv/late.nc"), &error));
        EXPECT_TRUE(error.contains("0.3 s") && !error.contains("syntax")) << error.toStdString();
    }

    CliProcess send;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("XDG_DATA_HOME", home);
    send.process.setProcessEnvironment(env);
    send.Start({"--journal", m_url, "send", "--port", rig.modem.PortA(), "--baud", "38400",
                rig.Path("O0007.nc")});
    StoppedBackend stopped;
    if (GetParam() == Engine::Postgresql) {
        // The command's write waits for the lock; its backend is stopped and
        // the lock let go: a server that logged the command in and stalls.
        QSqlDatabase watcher = Connect(Location(), "watcher");
        ASSERT_TRUE(WaitFor(
            [&] {
                QSqlQuery q(watcher);
                q.exec("SELECT pid FROM pg_stat_activity WHERE wait_event_type = 'Lock' AND "
                       "datname = current_database()");
                stopped.pid = q.next() ? q.value(0).toLongLong() : 0;
                return stopped.pid > 0;
            },
            30000));
        watcher.close();
        watcher = QSqlDatabase();
        QSqlDatabase::removeDatabase("watcher");
        ASSERT_EQ(::kill(pid_t(stopped.pid), SIGSTOP), 0);
        holder.Release();
    }
    ASSERT_TRUE(send.WaitForText("Complete\t", 30000)) << send.err.toStdString();
    QElapsedTimer sinceLastFile;
    sinceLastFile.start();
    ASSERT_TRUE(send.Wait(60000));
    EXPECT_LT(sinceLastFile.elapsed(), 5000);
    EXPECT_EQ(send.ExitCode(), 0) << send.err.toStdString();
    EXPECT_EQ(send.err.count("journal --sync"), 1) << send.err.toStdString();

    if (GetParam() == Engine::Sqlite) {
        // Read while another program writes: the journal's own record and
        // the one waiting for it.
        CliProcess list;
        EXPECT_EQ(Cli({"journal", "--format", "json", "--journal", m_url}, home, &list), 0);
        EXPECT_EQ(list.OutLines().size(), 2) << list.out.toStdString() << list.err.toStdString();
        EXPECT_TRUE(list.err.isEmpty()) << list.err.toStdString();
    }
    holder.Release();

    // The record waits in the local journal for this journal (without its password).
    {
        SqlJournal local(*JournalLocation::Parse("sqlite:" + home + "/tapeway/journal.sqlite"));
        QString error;
        const auto waiting = local.Find({}, &error);
        ASSERT_TRUE(waiting && waiting->size() == 1) << error.toStdString();
        EXPECT_TRUE(waiting->first().pending);
        EXPECT_EQ(waiting->first().journal, Location().Key());
    }
    CliProcess verify;
    EXPECT_EQ(Cli({"verify", "--journal", m_url, rig.Path("O0007.nc")}, home, &verify), 0)
        << verify.out.toStdString() << verify.err.toStdString();

    CliProcess sync;
    EXPECT_EQ(Cli({"journal", "--sync", "--journal", m_url}, home, &sync), 0)
        << sync.err.toStdString();
    EXPECT_TRUE(sync.out.startsWith("1 record(s) copied")) << sync.out.toStdString();
    QList<TransferRecord> records = Records();
    ASSERT_EQ(records.size(), 2);
    const TransferRecord& moved = records[0].id == earlier.id ? records[1] : records[0];
    EXPECT_EQ(moved.path, rig.Path("O0007.nc"));
    EXPECT_EQ(moved.sha256, QCryptographicHash::hash(data, QCryptographicHash::Sha256).toHex());
    EXPECT_FALSE(moved.pending);
    CliProcess again;
    EXPECT_EQ(Cli({"journal", "--sync", "--journal", m_url}, home, &again), 0);
    EXPECT_TRUE(again.out.startsWith("0 record(s) copied")) << again.out.toStdString();

    // A file never moved is not found.
    SessionRig::Write(rig.Path("other.nc"), "other");
    CliProcess missing;
    EXPECT_EQ(Cli({"verify", "--journal", m_url, rig.Path("O0007.nc"), rig.Path("other.nc")}, home,
                  &missing),
              1);
    EXPECT_TRUE(missing.out.contains("not found\t" + rig.Path("other.nc")));
    EXPECT_TRUE(missing.out.contains("found\t" + rig.Path("O0007.nc")));
}

TEST_P(JournalEngines, AJournalThisUserMayOnlyReadIsListedAndVerified)
{
    const QString home = m_dir.filePath("home");
    const QString file = m_dir.filePath("O0009.nc");
    SessionRig::Write(file, "O0009\n");
    TransferRecord record = Sample(0, file);
    record.sha256 = QCryptographicHash::hash("O0009\n", QCryptographicHash::Sha256).toHex();
    {
        SqlJournal journal(Location());
        QString error;
        ASSERT_TRUE(journal.Record(record, &error)) << error.toStdString();
    }
    QString url = m_url;
    const QString folder = QFileInfo(Location().Path()).absolutePath();
    if (GetParam() == Engine::Sqlite) {
        if (::geteuid() == 0)
            GTEST_SKIP() << "file modes do not stop root from writing; reading while another "
                            "program writes is covered by AJournalThatDoesNotAnswer...";
        QFile::setPermissions(Location().Path(), QFile::ReadOwner | QFile::ReadGroup);
        QFile::setPermissions(folder, QFile::ReadOwner | QFile::ExeOwner);
    } else {
        // A role that may only read, in read-only transactions.
        QSqlDatabase admin = Connect(Location(), "admin");
        QSqlQuery q(admin);
        q.exec("DROP OWNED BY tapeway_reader");
        q.exec("DROP ROLE IF EXISTS tapeway_reader");
        ASSERT_TRUE(q.exec("CREATE ROLE tapeway_reader LOGIN PASSWORD 'r'"));
        ASSERT_TRUE(q.exec("ALTER ROLE tapeway_reader SET default_transaction_read_only = on"));
        ASSERT_TRUE(q.exec("GRANT SELECT ON tapeway_transfers, tapeway_journal TO tapeway_reader"));
        ASSERT_TRUE(q.exec("REVOKE CREATE ON SCHEMA public FROM PUBLIC"));
        admin.close();
        admin = QSqlDatabase();
        QSqlDatabase::removeDatabase("admin");
        QUrl reader(m_url);
        reader.setUserName("tapeway_reader");
        reader.setPassword("r");
        url = reader.toString();
    }
    CliProcess list, verify;
    EXPECT_EQ(Cli({"journal", "--format", "json", "--journal", url}, home, &list), 0);
    EXPECT_EQ(list.OutLines().size(), 1) << list.out.toStdString() << list.err.toStdString();
    EXPECT_TRUE(list.err.isEmpty()) << list.err.toStdString();
    EXPECT_EQ(Cli({"verify", "--journal", url, file}, home, &verify), 0)
        << verify.out.toStdString() << verify.err.toStdString();
    if (GetParam() == Engine::Sqlite)
        QFile::setPermissions(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

TEST_P(JournalEngines, AJournalsPasswordIsNeverShown)
{
    // Texts that are no journal location, and one that cannot be reached,
    // with what the message shows of them.
    const QList<std::pair<QString, QString>> urls = {
        {"postgresql://cnc:s3cret@db.shop:99999/parts", "postgresql://cnc:***@db.shop:99999"},
        {"postgresql://cnc:s3cret@/parts", ""},
        {"postgresql://cnc:s3c@ret@db.shop/parts?sslmode=require", ""},
        {"postgres:cnc:s3cret@db.shop", ""},
        {"host=db.shop password=s3cret", "password=***"},
        {"postgresql://nobody:s3cret@127.0.0.1:1/none", "postgresql://nobody:***@127.0.0.1:1"}};
    for (const auto& [url, shown] : urls) {
        CliProcess list;
        Cli({"journal", "--journal", url}, m_dir.filePath("home"), &list);
        EXPECT_FALSE(list.err.isEmpty()) << url.toStdString();
        EXPECT_FALSE(list.err.contains("s3c") || list.err.contains("ret@"))
            << list.err.toStdString();
        EXPECT_TRUE(list.err.contains(shown)) << list.err.toStdString();
    }
    // The service names its journal in its log.
    QDir(m_dir.path()).mkdir("in");
    const QString config = m_dir.filePath("lines.ini");
    SessionRig::Write(config, "[A]\nPort=/dev/tapeway-none\nMode=receive\nInbox=in\n");
    CliProcess serve;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("XDG_DATA_HOME", m_dir.filePath("home"));
    env.insert("TAPEWAY_JOURNAL", urls.first().first);
    serve.process.setProcessEnvironment(env);
    serve.Start({"serve", "--config", config, "--runtime-dir", m_dir.filePath("run")});
    EXPECT_TRUE(serve.WaitForText("journal: ")) << serve.err.toStdString();
    serve.Signal(SIGTERM);
    EXPECT_TRUE(serve.Wait(15000));
    EXPECT_FALSE(serve.err.contains("s3cret")) << serve.err.toStdString();
    EXPECT_TRUE(serve.err.contains("cnc:***@")) << serve.err.toStdString();
}

INSTANTIATE_TEST_SUITE_P(Sqlite, JournalEngines, ::testing::Values(Engine::Sqlite));
INSTANTIATE_TEST_SUITE_P(Postgresql, JournalEngines, ::testing::Values(Engine::Postgresql));

} // namespace
