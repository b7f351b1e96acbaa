/*
 * Checks how a prompt becomes a one-line task, how a wrap-up call becomes a question with answers,
 * and how plan tools change a list of steps. Tool inputs are written as JSON text in the rows and
 * parsed just before the call, the same shape that the recorded hook event at the end supplies.
 * Plans are written as strings of letters before and after the call, so a row shows the change at
 * a glance. The plan is changed in place, while the returned flag tells whether the call was
 * handled.
 */
#include "model/TaskInfo.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QtTest>

using Status = PlanItem::Status;
using OptString = std::optional<QString>;
using OptAsk = std::optional<TaskInfo::TurnAsk>;

Q_DECLARE_METATYPE(OptString)
Q_DECLARE_METATYPE(OptAsk)

namespace {
QJsonObject json(const char* text) {
    return QJsonDocument::fromJson(QByteArray(text)).object();
}

// A plan written as one letter per step (p pending, i in progress, c completed); contents are "1", "2", …
QList<PlanItem> plan(const QString& states) {
    QList<PlanItem> items;
    for (qsizetype i = 0; i < states.size(); ++i) {
        // A letter other than c or i counts as pending.
        const Status s = states.at(i) == QLatin1Char('c')   ? Status::completed
                         : states.at(i) == QLatin1Char('i') ? Status::inProgress
                                                            : Status::pending;
        items.append({QString::number(i + 1), std::nullopt, s});
    }
    return items;
}
} // namespace

class TestTaskInfo : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void taskText_data() {
        QTest::addColumn<QString>("prompt");
        QTest::addColumn<OptString>("task");
        const QString line200 = QString(200, QLatin1Char('a'));
        // A family emoji is one character a person sees but many UTF-16 units.
        const QString family = QStringLiteral("\U0001F468\u200D\U0001F469\u200D\U0001F467");
        // Lines that are blank or start with a tag are passed over. The first line left is
        // trimmed, its runs of blanks become one space, and what follows it is ignored.
        QTest::newRow("tags and blanks first")
            << "<command-name>x</command-name>\n\n  \t\n  fix   the\tbug  \nmore" << OptString("fix the bug");
        QTest::newRow("every newline kind") << "<a>\r\n<b>\u2028<c>\u0085<d>\v<e>\f<f>\rtask" << OptString("task");
        QTest::newRow("unicode spaces trimmed") << "\u00A0\u2003<tag>\n\u3000 go on\u00A0" << OptString("go on");
        QTest::newRow("unicode spaces inside collapse")
            << "fix\u00A0the\u2003\u2003bug\u3000now" << OptString("fix the bug now");
        QTest::newRow("exactly 200") << line200 << OptString(line200);
        QTest::newRow("201 truncated") << line200 + "b" << OptString(line200 + "…");
        // The 199 letters and the first family make 200 visible characters, so the second family
        // is cut. Each family is 8 UTF-16 units, so counting units would cut the first one apart.
        QTest::newRow("graphemes counted") << QString(199, QLatin1Char('a')) + family + family
                                           << OptString(QString(199, QLatin1Char('a')) + family + "…");
        // A line of megabytes is read from its start when that decides the task; else as a whole.
        QTest::newRow("long line") << "  " + QStringLiteral("word  ").repeated(2000)
                                   << OptString(QStringLiteral("word ").repeated(40) + "…");
        // The first emoji is a surrogate pair on units 4095 and 4096, counted from zero, so a
        // piece of 4096 units would end between its halves.
        QTest::newRow("long line, pair at the read-ahead") << QString(4095, QLatin1Char('a')) + family.repeated(1000)
                                                           << OptString(QString(200, QLatin1Char('a')) + "…");
        // The first 5000 units are all blank, so judging the line by its start alone would skip it
        // as empty and lose the task.
        QTest::newRow("long line, blanks first") << QString(5000, QLatin1Char(' ')) + "fix it" << OptString("fix it");
        QTest::newRow("long line, a tag after blanks")
            << QString(5000, QLatin1Char(' ')) + "<x>\ntask" << OptString("task");
        // The start alone would give just fix; fewer than 200 characters are found there, so the
        // rest of the line must be read too.
        QTest::newRow("long line, its words far apart")
            << "fix" + QString(5000, QLatin1Char(' ')) + "it" << OptString("fix it");
        // With no usable line the result is absent, not an empty text.
        QTest::newRow("only tags") << "<a>\n  <b>\n\t\n" << OptString();
        QTest::newRow("empty") << "" << OptString();
    }
    void taskText() {
        QFETCH(QString, prompt);
        QFETCH(OptString, task);
        QCOMPARE(TaskInfo::taskText(prompt), task);
    }

    void turnAsk_data() {
        QTest::addColumn<QString>("tool");
        QTest::addColumn<QByteArray>("input");
        QTest::addColumn<OptAsk>("ask");
        const QString wrap = QStringLiteral("mcp__ccd_turn__wrap_up");
        QTest::newRow("other tool") << "Bash" << QByteArray(R"({"ask":"Go?"})") << OptAsk();
        QTest::newRow("blank ask") << wrap << QByteArray(R"({"ask":" \t "})") << OptAsk();
        QTest::newRow("ask not a string") << wrap << QByteArray(R"({"ask":3})") << OptAsk();
        // The question keeps its outer blanks. An answer needs a label that is not empty and no
        // action key at all: Run has one, and No has one that is null, so only Yes and Later
        // remain.
        QTest::newRow("blanks kept, answers filtered")
            << wrap
            << QByteArray(R"({"ask":"  Ship it? ","actions":[{"label":"Yes"},{"label":"Run","action":"x"},)"
                          R"({"label":""},{"label":"No","action":null},{"label":"Later"}]})")
            << OptAsk({"  Ship it? ", {"Yes", "Later"}});
        // One entry that is not an object drops the whole list of answers, but the question stays.
        QTest::newRow("actions not all objects")
            << wrap << QByteArray(R"({"ask":"Go?","actions":[{"label":"Yes"},1]})") << OptAsk({"Go?", {}});
        QTest::newRow("no actions") << wrap << QByteArray(R"({"ask":"Go?"})") << OptAsk({"Go?", {}});
    }
    void turnAsk() {
        QFETCH(QString, tool);
        QFETCH(QByteArray, input);
        QFETCH(OptAsk, ask);
        QCOMPARE(TaskInfo::turnAsk(tool, QJsonDocument::fromJson(input).object()), ask);
    }

    // The flag does not mean that the plan changed: an update with unusable values is still
    // handled and leaves the steps as they were.
    void applyPlanTool_data() {
        QTest::addColumn<QString>("tool");
        QTest::addColumn<QByteArray>("input");
        QTest::addColumn<QString>("before");
        QTest::addColumn<QString>("after");
        QTest::addColumn<bool>("handled");
        const QString update = QStringLiteral("mcp__ccd_turn__update_plan");
        const QString wrap = QStringLiteral("mcp__ccd_turn__wrap_up");
        // Step numbers count from one. Here 1 completes the first step, while 0 and 9 lie outside
        // the plan and are skipped one by one.
        QTest::newRow("done in range only") << update << QByteArray(R"({"done":[1,0,9]})") << "pp"
                                            << "cp" << true;
        // Unlike a number out of range, a fraction spoils the whole list, so step 1 is not
        // completed either.
        QTest::newRow("done with a fraction ignored") << update << QByteArray(R"({"done":[1,2.5]})") << "pp"
                                                      << "pp" << true;
        QTest::newRow("done with a boolean ignored") << update << QByteArray(R"({"done":[true]})") << "pp"
                                                     << "pp" << true;
        // The running second step is completed and the next pending one after it starts. The third
        // is already done and is stepped over, and the pending first step is left alone.
        QTest::newRow("advance") << update << QByteArray(R"({"advance":true})") << "picp"
                                 << "pcci" << true;
        // The search for the next step does not wrap round to the pending first one.
        QTest::newRow("advance at the end") << update << QByteArray(R"({"advance":true})") << "pci"
                                            << "pcc" << true;
        QTest::newRow("advance nothing running") << update << QByteArray(R"({"advance":true})") << "pp"
                                                 << "pp" << true;
        QTest::newRow("advance must be true") << update << QByteArray(R"({"advance":1})") << "ip"
                                              << "ip" << true;
        QTest::newRow("start") << update << QByteArray(R"({"start":2})") << "pp"
                               << "pi" << true;
        QTest::newRow("start out of range") << update << QByteArray(R"({"start":3})") << "pp"
                                            << "pp" << true;
        // The new items come first: the entry without content is dropped, and a missing or unknown
        // status counts as pending, which gives ipp. Advancing makes it cip, done 3 makes it cic,
        // and start 3 runs that step again, giving cii. Start does not complete the step that is
        // already running.
        QTest::newRow("items replace, then advance, done, start")
            << update
            << QByteArray(R"({"items":[{"content":"1","status":"in_progress"},{"status":"completed"},)"
                          R"({"content":"2"},{"content":"3","status":"bogus"}],"advance":true,"done":[3],"start":3})")
            << "c"
            << "cii" << true;
        QTest::newRow("items not a list of objects")
            << update << QByteArray(R"({"items":[{"content":"x"},"y"]})") << "ip"
            << "ip" << true;
        // An empty list is a valid plan and clears the old one; in the next row the value is no
        // list, so the old plan stays.
        QTest::newRow("todo empty list empties") << "TodoWrite" << QByteArray(R"({"todos":[]})") << "ip"
                                                 << "" << true;
        QTest::newRow("todo missing list keeps") << "TodoWrite" << QByteArray(R"({"todos":"x"})") << "ip"
                                                 << "ip" << true;
        QTest::newRow("wrap up completes") << wrap << QByteArray("{}") << "pic"
                                           << "ccc" << true;
        // With no steps to complete, the wrap-up counts as not handled.
        QTest::newRow("wrap up empty plan") << wrap << QByteArray("{}") << ""
                                            << "" << false;
        QTest::newRow("other tool") << "Bash" << QByteArray(R"({"todos":[]})") << "ip"
                                    << "ip" << false;
    }
    void applyPlanTool() {
        QFETCH(QString, tool);
        QFETCH(QByteArray, input);
        QFETCH(QString, before);
        QFETCH(QString, after);
        QFETCH(bool, handled);
        QList<PlanItem> p = plan(before);
        // p is passed by reference, so the next line compares the plan as the call left it.
        QCOMPARE(TaskInfo::applyPlanTool(tool, QJsonDocument::fromJson(input).object(), p), handled);
        QCOMPARE(p, plan(after));
    }

    void todoFromHookFixture() {
        QFile f(QStringLiteral(WISPDECK_CLAUDE_FIXTURES "/PostToolUse.TodoWrite.json"));
        QVERIFY(f.open(QIODevice::ReadOnly));
        const QJsonObject event = QJsonDocument::fromJson(f.readAll()).object();
        // Starting with a step of its own shows that the recorded list replaces the plan and is
        // not added to it.
        QList<PlanItem> p = plan("c");
        QVERIFY(TaskInfo::applyPlanTool(event.value("tool_name").toString(), event.value("tool_input").toObject(), p));
        const QList<PlanItem> expected = {
            {"Create out.txt", QStringLiteral("Creating out.txt"), Status::completed},
            {"Check the result", QStringLiteral("Checking the result"), Status::inProgress},
            {"Report back", QStringLiteral("Reporting back"), Status::pending},
        };
        QCOMPARE(p, expected);

        // Entries without a content string are skipped; a non-string activeForm is none.
        QVERIFY(TaskInfo::applyPlanTool("TodoWrite",
                                        json(R"({"todos":[{"content":"","activeForm":4},{"activeForm":"x"}]})"), p));
        // An empty content is still a string, so the first entry is kept, pending for lack of a
        // status; the second has no content and is left out.
        QCOMPARE(p, (QList<PlanItem>{{"", std::nullopt, Status::pending}}));
    }
};

QTEST_GUILESS_MAIN(TestTaskInfo)
#include "tst_taskinfo.moc"
