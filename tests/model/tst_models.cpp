/*
 * Checks what the model types work out from their fields: an agent's current step, name, short
 * model and host, a host's label and icon, a permission's button text, and what counts as equal.
 * Most tests set a few optional fields on a fresh object and compare one derived value, with
 * absent and empty kept apart. Host lookups go to an in-memory list of applications that is
 * installed before the first test and taken out after the last one, and launches are recorded
 * there too.
 */
#include "model/BridgeTypes.h"
#include "model/Models.h"
#include "platform/Applications.h"

#include <QJsonDocument>
#include <QtTest>

using Status = PlanItem::Status;
using Step = std::optional<Agent::Step>;
using OptString = std::optional<QString>;

// QtTest carries row values as QVariant, so the types used in data columns are declared as
// metatypes.
Q_DECLARE_METATYPE(QList<PlanItem>)
Q_DECLARE_METATYPE(Step)
Q_DECLARE_METATYPE(OptString)
Q_DECLARE_METATYPE(Host)

namespace {
PlanItem item(Status status, const QString& content = QStringLiteral("step"), OptString activeForm = std::nullopt) {
    return {content, activeForm, status};
}
} // namespace

class TestModels : public QObject {
    Q_OBJECT

    MemoryApplications apps_;

private Q_SLOTS:
    // Runs once before the tests. The list holds one ordinary application and the desktop app
    // under its own id, so the label and icon results do not depend on what the machine has
    // installed. The object itself is installed, not a copy: iconAndOpen reads the launches back
    // from apps_.
    void initTestCase() {
        apps_.entries = {
            {QStringLiteral("org.example.Editor"),
             QStringLiteral("Example Editor"),
             QStringLiteral("example-editor"),
             {QStringLiteral("example-editor")}},
            {Host::claudeAppBundleId, QStringLiteral("Claude"), QStringLiteral("claude"), {QStringLiteral("claude")}},
        };
        Applications::install(&apps_);
    }
    // apps_ is a member of this test object, so its pointer must not stay installed after the
    // object is gone.
    void cleanupTestCase() { Applications::install(nullptr); }

    // A step is a number, a total and a text. A running item comes first, then a plan with
    // everything completed; a plan that has neither gives no step, even if part of it is done.
    void currentStep_data() {
        QTest::addColumn<QList<PlanItem>>("plan");
        QTest::addColumn<Step>("step");
        QTest::newRow("empty") << QList<PlanItem>{} << Step{};
        QTest::newRow("active form") << QList<PlanItem>{item(Status::completed),
                                                        item(Status::inProgress, "Write", "Writing"),
                                                        item(Status::pending)}
                                     << Step{{2, 3, "Writing"}};
        // With two items running the first one wins, and its content stands in for the missing
        // active form.
        QTest::newRow("content without active form")
            << QList<PlanItem>{item(Status::inProgress, "Write"), item(Status::inProgress, "Other")}
            << Step{{1, 2, "Write"}};
        QTest::newRow("all done") << QList<PlanItem>{item(Status::completed), item(Status::completed)}
                                  << Step{{2, 2, "All steps done"}};
        QTest::newRow("done and pending") << QList<PlanItem>{item(Status::completed), item(Status::pending)} << Step{};
        QTest::newRow("all pending") << QList<PlanItem>{item(Status::pending)} << Step{};
    }
    void currentStep() {
        QFETCH(QList<PlanItem>, plan);
        QFETCH(Step, step);
        Agent a;
        a.plan = plan;
        QCOMPARE(a.currentStep(), step);
    }

    // The name falls back from the title to the last folder of cwd and then to the id. A title
    // that is present but empty still wins, while an empty cwd is passed over. From the id at most
    // six characters are used: abcdef123 gives Session abcdef, and abc stays whole.
    void name_data() {
        QTest::addColumn<QString>("id");
        QTest::addColumn<OptString>("title");
        QTest::addColumn<OptString>("cwd");
        QTest::addColumn<QString>("name");
        QTest::newRow("title wins") << "abcdef123" << OptString("Fix it") << OptString("/src/app") << "Fix it";
        QTest::newRow("empty title is the name") << "abcdef123" << OptString("") << OptString("/src/app") << "";
        QTest::newRow("cwd folder") << "abcdef123" << OptString() << OptString("/src/app") << "app";
        QTest::newRow("cwd with trailing slash") << "abcdef123" << OptString() << OptString("/src/app/") << "app";
        QTest::newRow("empty cwd skipped") << "abcdef123" << OptString() << OptString("") << "Session abcdef";
        QTest::newRow("short id whole") << "abc" << OptString() << OptString() << "Session abc";
    }
    void name() {
        QFETCH(QString, id);
        QFETCH(OptString, title);
        QFETCH(OptString, cwd);
        QFETCH(QString, name);
        Agent a;
        a.id = id;
        a.title = title;
        a.cwd = cwd;
        QCOMPARE(a.name(), name);
    }

    // The family word gets a capital and the version numbers are joined with a dot, wherever they
    // stand: claude-3-5-sonnet with a date stamp gives Sonnet 3.5. The date stamp is never taken
    // for a version. Without a family word the model is returned unchanged, so claude-4-5 stays as
    // it is.
    void shortModel_data() {
        QTest::addColumn<OptString>("model");
        QTest::addColumn<OptString>("modelLabel");
        QTest::addColumn<OptString>("expected");
        QTest::newRow("haiku") << OptString("claude-haiku-4-5") << OptString() << OptString("Haiku 4.5");
        QTest::newRow("opus dated") << OptString("claude-opus-4-5-20251101") << OptString() << OptString("Opus 4.5");
        QTest::newRow("version first") << OptString("claude-3-5-sonnet-20241022") << OptString()
                                       << OptString("Sonnet 3.5");
        QTest::newRow("one number") << OptString("claude-sonnet-4-20250514") << OptString() << OptString("Sonnet 4");
        QTest::newRow("word only") << OptString("opus") << OptString() << OptString("Opus");
        QTest::newRow("only a date stamp") << OptString("20250514") << OptString() << OptString("20250514");
        QTest::newRow("only numbers") << OptString("claude-4-5") << OptString() << OptString("claude-4-5");
        QTest::newRow("label wins") << OptString("claude-haiku-4-5") << OptString("Opus 4.1") << OptString("Opus 4.1");
        QTest::newRow("no model") << OptString() << OptString() << OptString();
    }
    void shortModel() {
        QFETCH(OptString, model);
        QFETCH(OptString, modelLabel);
        QFETCH(OptString, expected);
        Agent a;
        a.model = model;
        a.modelLabel = modelLabel;
        QCOMPARE(a.shortModel(), expected);
    }

    // One agent is changed step by step, so each check builds on the fields set before it.
    void agentHost() {
        Agent a;
        a.hostBundleId = QStringLiteral("com.apple.Terminal");
        a.entrypoint = QStringLiteral("cli");
        QCOMPARE(a.host(), (Host{QStringLiteral("com.apple.Terminal"), QStringLiteral("cli")}));
        // Without a bundle id of its own, a session with a desktop id is placed in the desktop
        // app.
        a.hostBundleId.reset();
        a.desktopId = QStringLiteral("local_1");
        QCOMPARE(a.host(), (Host{Host::claudeAppBundleId, QStringLiteral("cli")}));
        a.isChat = true;
        QCOMPARE(a.host(), (Host{Host::claudeAppBundleId, QStringLiteral("chat")}));
        // isChat is still set here, so this also shows that cowork wins over chat, as both win
        // over the reported entrypoint.
        a.isCowork = true;
        QCOMPARE(a.host(), (Host{Host::claudeAppBundleId, QStringLiteral("cowork")}));
    }

    // The order of the checks decides the label. The cowork entrypoint beats a known terminal, and
    // so does the desktop entrypoint, but an sdk entrypoint only counts when no known application
    // is reported. Terminal ids get their names without being in the installed list; other ids are
    // looked up there, and one that is not found falls back to the general label. Ids are compared
    // with their case.
    void label_data() {
        QTest::addColumn<OptString>("bundleId");
        QTest::addColumn<OptString>("entrypoint");
        QTest::addColumn<QString>("label");
        const OptString none;
        const OptString terminal("com.apple.Terminal");
        QTest::newRow("cowork") << terminal << OptString("cowork") << "Cowork";
        QTest::newRow("chat") << none << OptString("chat") << "Chat";
        QTest::newRow("nothing") << none << none << "Claude Code";
        QTest::newRow("claude app id") << OptString(Host::claudeAppBundleId) << OptString("cli") << "Claude app";
        QTest::newRow("desktop entrypoint beats terminal") << terminal << OptString("claude-desktop") << "Claude app";
        QTest::newRow("sdk in a terminal") << terminal << OptString("sdk-ts") << "Terminal";
        QTest::newRow("sdk alone") << none << OptString("sdk-ts") << "Agent SDK";
        QTest::newRow("sdk-py alone") << none << OptString("sdk-py") << "Agent SDK";
        QTest::newRow("cli alone") << none << OptString("cli") << "Claude Code";
        QTest::newRow("cursor") << OptString("com.todesktop.230313mzl4w4u92") << none << "Cursor";
        QTest::newRow("alacritty") << OptString("org.alacritty") << none << "Alacritty";
        QTest::newRow("installed app") << OptString("org.example.Editor") << none << "Example Editor";
        QTest::newRow("unknown app") << OptString("org.example.Missing") << none << "Claude Code";
        QTest::newRow("case matters") << OptString("com.apple.terminal") << none << "Claude Code";
    }
    void label() {
        QFETCH(OptString, bundleId);
        QFETCH(OptString, entrypoint);
        QFETCH(QString, label);
        QCOMPARE((Host{bundleId, entrypoint}.label()), label);
    }

    void iconAndOpen() {
        // The launch record is shared by the whole test object, so it is emptied before its size
        // is checked.
        apps_.launched.clear();
        const Host editor{QStringLiteral("org.example.Editor"), std::nullopt};
        QCOMPARE(editor.icon(), OptString("example-editor"));
        editor.open();
        QCOMPARE(apps_.launched.size(), 1);
        QCOMPARE(apps_.launched.first().id, QStringLiteral("org.example.Editor"));

        // The Claude app is found by its own id whatever the host reports.
        const Host desktop{QStringLiteral("com.apple.Terminal"), QStringLiteral("claude-desktop")};
        QCOMPARE(desktop.icon(), OptString("claude"));

        apps_.launched.clear();
        // No id, an id that is not installed and an installed id in the wrong case all behave
        // alike: there is no icon, and open() launches nothing.
        for (const Host& h : {Host{}, Host{QStringLiteral("org.example.Missing"), std::nullopt},
                              Host{QStringLiteral("org.example.editor"), std::nullopt}}) {
            QCOMPARE(h.icon(), OptString());
            h.open();
        }
        QVERIFY(apps_.launched.isEmpty());
    }

    void alwaysLabel_data() {
        QTest::addColumn<QByteArray>("suggestions");
        QTest::addColumn<OptString>("label");
        QTest::newRow("absent") << QByteArray() << OptString();
        QTest::newRow("empty") << QByteArray("[]") << OptString();
        QTest::newRow("set mode") << QByteArray(R"([{"type":"setMode","mode":"acceptEdits"}])")
                                  << OptString("Allow all edits");
        // A setMode further down the list does not bring back the edits label once another type
        // stands first.
        QTest::newRow("other type") << QByteArray(R"([{"type":"addRules"},{"type":"setMode"}])")
                                    << OptString("Always allow");
        QTest::newRow("type not a string") << QByteArray(R"([{"type":3}])") << OptString("Always allow");
        QTest::newRow("no type") << QByteArray(R"([{}])") << OptString("Always allow");
        // A plain string at the head gives no label at all, although a setMode object follows it.
        QTest::newRow("string first") << QByteArray(R"(["setMode",{"type":"setMode"}])") << OptString();
    }
    void alwaysLabel() {
        QFETCH(QByteArray, suggestions);
        QFETCH(OptString, label);
        PermissionItem card;
        // Only the null array of the absent row leaves suggestions unset; the text [] is not null
        // and is parsed into an empty list.
        if (!suggestions.isNull())
            card.suggestions = QJsonDocument::fromJson(suggestions).array();
        QCOMPARE(card.alwaysLabel(), label);
    }

    // The types compare differently. A permission stays equal to its copy when title and kind
    // change and differs once the id does, so a changed card is still found as the same card.
    // Agents and usage differ as soon as one of the fields tried here does.
    void equality() {
        PermissionItem a;
        a.id = QUuid::createUuid();
        a.title = QStringLiteral("one");
        PermissionItem b = a;
        b.title = QStringLiteral("two");
        b.kind = PermissionItem::Kind::done;
        QVERIFY(a == b);
        b.id = QUuid::createUuid();
        QVERIFY(a != b);

        Agent x;
        x.id = QStringLiteral("s1");
        Agent y = x;
        QVERIFY(x == y);
        y.celebrateAt = 1.0;
        QVERIFY(x != y);
        // Starts again from an equal copy, so that the plan alone makes the difference.
        y = x;
        y.plan = {item(Status::pending)};
        QVERIFY(x != y);

        PlanUsage u;
        u.fiveHour = 40;
        PlanUsage v = u;
        QVERIFY(u == v);
        v.fiveHourAsOf = 0.0; // present zero differs from absent
        QVERIFY(u != v);
        v = u;
        v.live = true;
        QVERIFY(u != v);
    }

    void newMode() {
        QCOMPARE(DesktopSessions::newModeFromRaw("code"), DesktopSessions::NewMode::code);
        QCOMPARE(DesktopSessions::newModeFromRaw("cowork"), DesktopSessions::NewMode::cowork);
        QCOMPARE(DesktopSessions::newModeFromRaw("chat"), DesktopSessions::NewMode::chat);
        // Raw names must match in case; an unknown one gives no mode instead of a default.
        QCOMPARE(DesktopSessions::newModeFromRaw("Code"), std::nullopt);
        QCOMPARE(DesktopSessions::rawValue(DesktopSessions::NewMode::cowork), QStringLiteral("cowork"));
    }
};

QTEST_GUILESS_MAIN(TestModels)
#include "tst_models.moc"
