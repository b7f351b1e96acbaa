#include "support/ServedStore.h"
#include "views/RequestCards.h"

#include <QAbstractButton>
#include <QTest>

#include <memory>

// A click on the permission card reaches Claude Code: the real hook program, fed a recorded permission
// request, talks to the real server and store, and prints the decision the card's button made.
namespace {
const QByteArray token(48, 'c');
} // namespace

class TestCardDecision : public QObject {
    Q_OBJECT

    std::unique_ptr<ServedStore> served;
    AgentStore* store = nullptr;

private Q_SLOTS:
    void init() {
        served = std::make_unique<ServedStore>(token);
        QVERIFY(served->listen());
        store = served->store.get();
    }
    void cleanup() { served.reset(); }

    void decisionReachesTheHook_data() {
        QTest::addColumn<QString>("press");
        QTest::addColumn<QByteArray>("printed");
        QTest::newRow("allow") << "Allow"
                               << QByteArray(R"({"hookSpecificOutput":{"decision":{"behavior":"allow"},)"
                                             R"("hookEventName":"PermissionRequest"}})");
        QTest::newRow("always allow")
            << "Always allow"
            << QByteArray(R"({"hookSpecificOutput":{"decision":{"behavior":"allow","updatedPermissions":)"
                          R"([{"destination":"session","directories":["<PROJECT>"],"type":"addDirectories"}]},)"
                          R"("hookEventName":"PermissionRequest"}})");
        QTest::newRow("deny") << "Deny"
                              << QByteArray(R"({"hookSpecificOutput":{"decision":{"behavior":"deny",)"
                                            R"("message":"The user denied this from Wispdeck."},)"
                                            R"("hookEventName":"PermissionRequest"}})");
    }
    void decisionReachesTheHook() {
        ProgramRun hook("wispdeck-hook", {"PermissionRequest"}, claudeFixture("PermissionRequest.json"),
                        {{"CLAUDE_CODE_ENTRYPOINT", "cli"}, {"TERM_PROGRAM", "WezTerm"}});
        QTRY_COMPARE_WITH_TIMEOUT(store->requests().size(), 1, 10000);
        std::unique_ptr<RequestCard> card(RequestCard::make(store, store->requests().first()));
        card->setFixedWidth(340);
        card->show();
        QVERIFY(hook.stillRunningAfter(100));

        QAbstractButton* button = nullptr;
        QFETCH(QString, press);
        for (QAbstractButton* b : card->findChildren<QAbstractButton*>())
            if (b->text() == press)
                button = b;
        QVERIFY(button);
        QTest::mouseClick(button, Qt::LeftButton, {}, button->rect().center());

        QVERIFY(hook.finish());
        QCOMPARE(hook.process.exitCode(), 0);
        QFETCH(QByteArray, printed);
        QCOMPARE(hook.process.readAllStandardOutput(), printed);
        QVERIFY(store->requests().isEmpty());
    }
};

QTEST_MAIN(TestCardDecision)
#include "tst_carddecision.moc"
