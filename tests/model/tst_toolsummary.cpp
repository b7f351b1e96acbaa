/*
 * Checks the short texts made from a tool's name and its JSON input: title and detail, compact
 * JSON, first line, activity line and short name. The table rows feed the test function of the
 * same name, which makes the call and compares the result. Paths are written with a placeholder
 * for the home folder, filled in just before the call, so the rows hold for whatever folder the
 * temporary home gets.
 */
#include "model/ToolSummary.h"
#include "support/TempHome.h"

#include <QJsonDocument>
#include <QtTest>

namespace {
// Text that does not parse to an object gives an empty object, so a mistake in a fixture looks
// like a tool without input.
QJsonObject json(const QByteArray& text) {
    return QJsonDocument::fromJson(text).object();
}
} // namespace

class TestToolSummary : public QObject {
    Q_OBJECT

    TempHome home_;

    // Fixtures name the home folder as "<HOME>".
    QByteArray withHome(QByteArray text) const { return text.replace("<HOME>", home_.path().toUtf8()); }

private Q_SLOTS:
    void describe_data() {
        QTest::addColumn<QString>("tool");
        QTest::addColumn<QByteArray>("input");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("detail");
        QTest::newRow("bash with description")
            << "Bash" << QByteArray("{\"command\":\"ls\",\"description\":\"List\"}") << "List"
            << "ls";
        // An empty description counts as none, so the title falls back to the fixed text.
        QTest::newRow("bash without description")
            << "Bash" << QByteArray("{\"command\":\"ls\",\"description\":\"\"}") << "Run a shell command"
            << "ls";
        // A value of the wrong type is treated as missing: the number 5 gives an empty detail, not
        // "5".
        QTest::newRow("bash command not a string") << "Bash" << QByteArray("{\"command\":5}") << "Run a shell command"
                                                   << "";
        QTest::newRow("read in home") << "Read" << QByteArray("{\"file_path\":\"<HOME>/src/a.txt\"}") << "Read a file"
                                      << "~/src/a.txt";
        QTest::newRow("home itself") << "Write" << QByteArray("{\"file_path\":\"<HOME>\"}") << "Write a file"
                                     << "~";
        // Home is shortened only as a whole folder name. Here the path goes on with 2 right after
        // it, so a plain prefix test would wrongly give ~2/x.
        QTest::newRow("sibling of home stays") << "Edit" << QByteArray("{\"file_path\":\"<HOME>2/x\"}") << "Edit a file"
                                               << "<HOME>2/x";
        QTest::newRow("outside home") << "MultiEdit" << QByteArray("{\"file_path\":\"/etc/hosts\"}") << "Edit a file"
                                      << "/etc/hosts";
        QTest::newRow("missing path") << "Read" << QByteArray("{}") << "Read a file"
                                      << "";
        QTest::newRow("notebook") << "NotebookEdit" << QByteArray("{\"notebook_path\":\"<HOME>/n.ipynb\"}")
                                  << "Edit a notebook"
                                  << "~/n.ipynb";
        QTest::newRow("fetch") << "WebFetch" << QByteArray("{\"url\":\"https://a.example/x\"}") << "Fetch a web page"
                               << "https://a.example/x";
        QTest::newRow("search") << "WebSearch" << QByteArray("{\"query\":\"qt\"}") << "Search the web"
                                << "qt";
        QTest::newRow("grep") << "Grep" << QByteArray("{\"pattern\":\"TODO\"}") << "Search files"
                              << "TODO";
        QTest::newRow("agent description")
            << "Agent" << QByteArray("{\"description\":\"d\",\"prompt\":\"p\"}") << "Start a subagent"
            << "d";
        QTest::newRow("task prompt") << "Task" << QByteArray("{\"prompt\":\"p\"}") << "Start a subagent"
                                     << "p";
        // The name splits at double underscores into mcp, server and tool. Underscores in the tool
        // part become spaces, those in the server part stay: ccd_turn and update_plan give
        // "ccd_turn · update plan".
        QTest::newRow("mcp tool") << "mcp__ccd_turn__update_plan" << QByteArray("{\"start\":2}")
                                  << "ccd_turn · update plan"
                                  << "{\"start\":2}";
        // With no third piece, the full name stands in for the tool part.
        QTest::newRow("mcp two pieces") << "mcp__notes" << QByteArray("{}") << "notes · mcp__notes"
                                        << "";
        QTest::newRow("other tool, empty input") << "Skill" << QByteArray("{}") << "Skill"
                                                 << "";
        // QJsonObject keeps its keys sorted, so a comes out before b whatever the input order.
        QTest::newRow("other tool, sorted keys, slashes plain")
            << "Skill" << QByteArray("{\"b\":\"x/y\",\"a\":[1,true,null]}") << "Skill"
            << "{\"a\":[1,true,null],\"b\":\"x/y\"}";
    }
    void describe() {
        QFETCH(QString, tool);
        QFETCH(QByteArray, input);
        QFETCH(QString, title);
        QFETCH(QString, detail);
        const ToolSummary::Summary s = ToolSummary::describe(tool, json(withHome(input)));
        QCOMPARE(s.title, title);
        // The expected detail is expanded too, because a path that is not shortened still contains
        // the placeholder, as in the row for the sibling of home.
        QCOMPARE(s.detail, QString::fromUtf8(withHome(detail.toUtf8())));
    }

    void compactTruncates() {
        // {"k":"<592 chars>"} is 600 characters of JSON.
        const QString long600 = ToolSummary::compact(QJsonObject{{"k", QString(592, QLatin1Char('x'))}});
        // The limit is 500 characters and the ellipsis comes on top, hence 501.
        QCOMPARE(long600.size(), 501);
        QVERIFY(long600.startsWith(QStringLiteral("{\"k\":\"xxx")));
        QVERIFY(long600.endsWith(QStringLiteral("x…")));

        // The frame {"k":""} takes 8 characters, so 492 more make exactly 500, the longest text
        // that is left whole.
        const QString exact = ToolSummary::compact(QJsonObject{{"k", QString(492, QLatin1Char('x'))}});
        QCOMPARE(exact.size(), 500);
        QVERIFY(!exact.endsWith(QStringLiteral("…")));

        // Characters a person sees are counted, not UTF-16 units: 500 emoji fit, the last is never split.
        const QString face = QStringLiteral("\U0001F600");
        // Each face is two UTF-16 units. The opening {"k":" takes 6 of the 500 characters, which
        // leaves room for 494 faces; counting units would keep only 247.
        const QString emoji = ToolSummary::compact(QJsonObject{{"k", face.repeated(600)}});
        QCOMPARE(emoji, QStringLiteral("{\"k\":\"") + face.repeated(494) + QStringLiteral("…"));
    }

    // Line feeds at the start are skipped, so the result is the first line with something in it,
    // or empty when there is none.
    void firstLine_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("line");
        QTest::newRow("several lines") << "a\nb\nc"
                                       << "a";
        QTest::newRow("leading line feeds") << "\n\nb\nc"
                                            << "b";
        // A carriage return followed by a line feed is not taken as a line end, so the text comes
        // back whole.
        QTest::newRow("crlf does not separate") << "a\r\nb"
                                                << "a\r\nb";
        QTest::newRow("only line feeds") << "\n\n"
                                         << "";
        QTest::newRow("empty") << ""
                               << "";
    }
    void firstLine() {
        QFETCH(QString, text);
        QFETCH(QString, line);
        QCOMPARE(ToolSummary::firstLine(text), line);
    }

    void activity_data() {
        QTest::addColumn<QString>("tool");
        QTest::addColumn<QByteArray>("input");
        QTest::addColumn<QString>("activity");
        QTest::newRow("bash first line") << "Bash" << QByteArray("{\"command\":\"cd x\\nmake\\nmake test\"}")
                                         << "$ cd x";
        // The prefix stays, with its space, even when there is nothing to put after it; the same
        // holds for Write without a path.
        QTest::newRow("bash no command") << "Bash" << QByteArray("{}") << "$ ";
        QTest::newRow("read file name") << "Read" << QByteArray("{\"file_path\":\"<HOME>/src/a.txt\"}") << "Read a.txt";
        QTest::newRow("edit file name") << "Edit" << QByteArray("{\"file_path\":\"/tmp/b.cpp\"}") << "Edit b.cpp";
        QTest::newRow("write no path") << "Write" << QByteArray("{}") << "Write ";
        QTest::newRow("search") << "WebSearch" << QByteArray("{\"query\":\"q\"}") << "Search the web";
        QTest::newRow("mcp") << "mcp__ccd_turn__wrap_up" << QByteArray("{}") << "ccd_turn · wrap up";
        QTest::newRow("plain tool") << "Skill" << QByteArray("{\"a\":1}") << "Skill";
    }
    void activity() {
        QFETCH(QString, tool);
        QFETCH(QByteArray, input);
        QFETCH(QString, activity);
        QCOMPARE(ToolSummary::activity(tool, json(withHome(input))), activity);
    }

    void shortName_data() {
        QTest::addColumn<QString>("tool");
        QTest::addColumn<QString>("name");
        QTest::newRow("mcp") << "mcp__ccd_turn__update_plan"
                             << "update plan";
        // Only the first two pieces are dropped. In the rest, a__b_c, each underscore turns into a
        // space, hence the two spaces after a.
        QTest::newRow("mcp nested") << "mcp__srv__a__b_c"
                                    << "a  b c";
        QTest::newRow("mcp two pieces") << "mcp__notes"
                                        << "mcp__notes";
        QTest::newRow("plain") << "Read_File"
                               << "Read_File";
    }
    void shortName() {
        QFETCH(QString, tool);
        QFETCH(QString, name);
        QCOMPARE(ToolSummary::shortName(tool), name);
    }
};

QTEST_GUILESS_MAIN(TestToolSummary)
#include "tst_toolsummary.moc"
