/*
 * Checks the in-memory accessibility tree and the tables that map AT-SPI roles and AX attributes.
 * Trees are built from JSON or node by node, then read through the AX helpers, where single values
 * come back as optionals. Searches and actions run on the same nodes, whose public members set how
 * they answer. The mapping tests need no tree.
 */
#include "platform/AccessibilityMap.h"
#include "platform/MemoryAccessibility.h"

#include <QJsonDocument>
#include <QtTest>

namespace {
// Every apostrophe becomes a double quote, so the fixture text cannot contain one of its own.
std::shared_ptr<MemoryAXNode> tree(const char* json) {
    // Single quotes keep the JSON readable in C++ strings.
    return MemoryAXNode::fromJson(QJsonDocument::fromJson(QByteArray(json).replace('\'', '"')).object());
}

// An element without a title shows up as "-", so it still counts in the compared list.
QStringList titles(const QList<AXElement>& list) {
    QStringList out;
    for (const AXElement& e : list)
        out << AX::string(e, QStringLiteral("AXTitle")).value_or(QStringLiteral("-"));
    return out;
}
} // namespace

class TestAccessibility : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void jsonTreeReadsBack() {
        MemoryAccessibility backend;
        auto app = backend.addApplication(42);
        auto window = app->add(tree("{'role':'AXWindow','title':'Claude','window':417,'children':["
                                    "{'role':'AXWebArea','url':'https://claude.ai/chat/x','title':'T','children':["
                                    "{'role':'AXButton','title':'Deny'},"
                                    "{'role':'AXLevelIndicator','value':70},"
                                    "{'role':'AXTextArea','value':'draft','focused':true}]}]}"));
        // The menu bar is a second child of the application, so the check on AXWindows also shows
        // that it picks out windows rather than all children.
        app->add(QStringLiteral("AXMenuBar"));

        const AXElement appEl = *backend.application(42);
        const QList<AXElement> windows = AX::elements(appEl, QStringLiteral("AXWindows"));
        QCOMPARE(titles(windows), QStringList{"Claude"});
        QCOMPARE(AX::windowNumber(windows[0]), std::optional<quint32>(417));
        // The JSON gives no process id; the window has it from the application it was added to.
        QCOMPARE(AX::pid(windows[0]), std::optional<qint64>(42));

        const AXElement area = AX::children(windows[0]).value(0);
        QCOMPARE(AX::role(area), std::optional<QString>("AXWebArea"));
        QCOMPARE(AX::element(area, QStringLiteral("AXParent")), std::optional<AXElement>(windows[0]));
        // The address is held as a QUrl, not a string, so it is read from the node's attribute
        // variant.
        const auto url = area.node()->attribute(QStringLiteral("AXURL"));
        QVERIFY(url && std::get<QUrl>(*url) == QUrl("https://claude.ai/chat/x"));

        const QList<AXElement> kids = AX::children(area);
        QCOMPARE(AX::number(kids[1], QStringLiteral("AXValue")), std::optional<double>(70));
        // The fixture lists no actions: the button has AXPress because of its role, while the
        // level indicator has none.
        QCOMPARE(AX::actionNames(kids[0]), QStringList{"AXPress"});
        QVERIFY(AX::actionNames(kids[1]).isEmpty());
        // The application finds the focused element although it sits three levels down, below
        // window and web area.
        QCOMPARE(AX::element(appEl, QStringLiteral("AXFocusedUIElement")), std::optional<AXElement>(kids[2]));

        // Focus moves: one focused element per tree.
        QVERIFY(AX::set(kids[0], QStringLiteral("AXFocused"), true));
        QCOMPARE(AX::element(appEl, QStringLiteral("AXFocusedUIElement")), std::optional<AXElement>(kids[0]));
        // Losing focus leaves no value at all, not false, so an empty result has to be read as
        // unfocused.
        QCOMPARE(AX::flag(kids[2], QStringLiteral("AXFocused")), std::nullopt);

        QVERIFY(!backend.application(7));
        QCOMPARE(AX::string(AXElement(), QStringLiteral("AXTitle")), std::nullopt);
    }

    // The predicate holds the search key, the largest number of results and whether to look at
    // direct children only. The answer is an optional list: an empty optional means refused, which
    // differs from a search that finds nothing.
    void searchAnswersInDocumentOrderOrRefuses() {
        auto root =
            tree("{'role':'AXWebArea','children':["
                 "{'role':'AXGroup','children':[{'role':'AXButton','title':'a'},{'role':'AXButton','title':'b'}]},"
                 "{'role':'AXButton','title':'c'},{'role':'AXPopUpButton','title':'p'}]}");
        AXSearchPredicate all{QStringLiteral("AXButtonSearchKey"), 400, false};
        // The pop-up button p is left out, since its role is not the one this key asks for.
        QCOMPARE(titles(*root->search(all)), (QStringList{"a", "b", "c"}));
        AXSearchPredicate two{QStringLiteral("AXButtonSearchKey"), 2, false};
        QCOMPARE(titles(*root->search(two)), (QStringList{"a", "b"}));
        AXSearchPredicate immediate{QStringLiteral("AXButtonSearchKey"), 400, true};
        // a and b sit inside the group, so c is the only button directly below the root.
        QCOMPARE(titles(*root->search(immediate)), QStringList{"c"});
        root->answersSearch = false;
        QVERIFY(!root->search(all));
    }

    void actionsRunTheirHandler() {
        auto button = MemoryAXNode::make(QStringLiteral("AXButton"), QStringLiteral("Go"));
        int pressed = 0;
        // The handler's result becomes that of perform: true for the first press, false for the
        // second.
        button->onAction = [&](MemoryAXNode&, const QString&) { return ++pressed == 1; };
        QVERIFY(AX::perform(button->element(), QStringLiteral("AXPress")));
        QVERIFY(!AX::perform(button->element(), QStringLiteral("AXPress")));
        QVERIFY(!AX::perform(button->element(), QStringLiteral("AXShowMenu")));
        // A press that the handler turned down is still recorded, but AXShowMenu is not, so the
        // list holds no action the button lacks.
        QCOMPARE(button->performed(), (QStringList{"AXPress", "AXPress"}));
        button->readOnly << QStringLiteral("AXValue");
        QVERIFY(!AX::set(button->element(), QStringLiteral("AXValue"), QStringLiteral("x")));
    }

    void roleTable_data() {
        QTest::addColumn<QString>("atspi");
        QTest::addColumn<bool>("popup");
        QTest::addColumn<QString>("role");
        QTest::newRow("web area") << "document web" << false << "AXWebArea";
        QTest::newRow("button") << "push button" << false << "AXButton";
        // The flag splits one AT-SPI role in two: a push button is AXPopUpButton with it and
        // AXButton without.
        QTest::newRow("pop-up button") << "push button" << true << "AXPopUpButton";
        QTest::newRow("message box") << "entry" << false << "AXTextArea";
        QTest::newRow("window") << "frame" << false << "AXWindow";
        QTest::newRow("static text") << "static" << false << "AXStaticText";
        QTest::newRow("level") << "progress bar" << false << "AXLevelIndicator";
        QTest::newRow("panel") << "panel" << false << "AXGroup";
        QTest::newRow("unmapped") << "terminal" << false << "AXUnknown";
    }
    void roleTable() {
        QFETCH(QString, atspi);
        QFETCH(bool, popup);
        QFETCH(QString, role);
        QCOMPARE(AccessibilityMap::role(atspi, popup), role);
    }

    // The source comes as an optional, empty for an attribute outside the table, so it must be
    // tested before use.
    void attributeTable() {
        QCOMPARE(AccessibilityMap::source(QStringLiteral("AXURL")), AccessibilityMap::Source::url);
        QCOMPARE(AccessibilityMap::source(QStringLiteral("AXTitle")), AccessibilityMap::Source::name);
        QVERIFY(!AccessibilityMap::source(QStringLiteral("AXNothing")));
    }
};

QTEST_GUILESS_MAIN(TestAccessibility)
#include "tst_accessibility.moc"
