#include "claudeapp/AXWindows.h"
#include "claudeapp/ChatMirror.h"
#include "platform/AccessibilityThread.h"
#include "support/MemoryClaudeApp.h"

#include <QtTest>

using Reading = std::optional<ChatMirror::UsageReading>;
using OptText = std::optional<QString>;
Q_DECLARE_METATYPE(Reading)
Q_DECLARE_METATYPE(OptText)

namespace {
// Reads (searches included) of a node and everything below it.
int readsIn(const std::shared_ptr<MemoryAXNode>& node) {
    int total = node->reads();
    for (const auto& child : node->childNodes())
        total += readsIn(child);
    return total;
}

// A chat in plain containers as a browser shows it: the containers are left out, so every message's parts (a
// paragraph, a list, a code block, a row of buttons) sit side by side in one group; a sidebar of links before it,
// the approval and the composer after it.
struct PlainChat {
    std::shared_ptr<MemoryAXNode> window, sidebar, list, approval;
    int messages = 0;
    void add(int count) {
        for (int i = 0; i < count; ++i, ++messages) {
            list->add(QStringLiteral("AXStaticText"))->set(QStringLiteral("AXValue"), QStringLiteral("Some text"));
            auto items = list->add(QStringLiteral("AXList"));
            items->add(QStringLiteral("AXGroup"))->add(QStringLiteral("AXStaticText"));
            list->add(QStringLiteral("AXGroup"))->add(QStringLiteral("AXStaticText"));
            auto row = list->add(QStringLiteral("AXGroup"));
            row->add(QStringLiteral("AXButton"), QStringLiteral("Copy"));
            row->add(QStringLiteral("AXButton"), QStringLiteral("Ran tests %1").arg(messages));
            row->add(QStringLiteral("AXButton"),
                     QStringLiteral("Show message actions for You said: hello %1").arg(messages));
        }
        // The approval stays last.
        list->removeChild(approval);
        list->add(approval);
    }
    explicit PlainChat(int count) {
        window = MemoryAXNode::make(QStringLiteral("AXWindow"), QStringLiteral("Claude"));
        auto area = window->add(QStringLiteral("AXWebArea"), QStringLiteral("Long - Claude"));
        area->set(QStringLiteral("AXURL"), QUrl(QStringLiteral("https://claude.ai/chat/") + kChat));
        sidebar = area->add(QStringLiteral("AXGroup"));
        for (int i = 0; i < 30; ++i)
            sidebar->add(QStringLiteral("AXGroup"))
                ->add(QStringLiteral("AXLink"), QStringLiteral("Earlier chat %1").arg(i));
        list = area->add(QStringLiteral("AXGroup"));
        approval = MemoryAXNode::make(QStringLiteral("AXGroup"));
        approval->add(QStringLiteral("AXStaticText"))
            ->set(QStringLiteral("AXValue"), QStringLiteral("Claude wants to use Bash"));
        approval->add(QStringLiteral("AXButton"), QStringLiteral("Deny"));
        approval->add(QStringLiteral("AXButton"), QStringLiteral("Allow once"));
        auto composer = area->add(QStringLiteral("AXGroup"));
        composer->add(QStringLiteral("AXButton"), QStringLiteral("Model: Opus 4.1"));
        composer->add(QStringLiteral("AXTextArea"), QStringLiteral("Write your prompt to Claude"));
        composer->add(QStringLiteral("AXButton"), QStringLiteral("Send"));
        add(count);
    }
};

// A mirror read by hand, the screens it delivers kept.
struct Mirrored {
    ChatMirror mirror;
    std::optional<ChatScreen> shown;
    Mirrored() {
        mirror.onUpdate = [this](const std::optional<ChatScreen>& s) { shown = s; };
    }
    // Reads, then takes in what was delivered.
    void poll() {
        mirror.poll();
        QCoreApplication::processEvents();
    }
    void tick() {
        mirror.tick();
        QCoreApplication::processEvents();
    }
};

} // namespace

class TestChatMirror : public QObject, MemoryClaudeApp {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { install(); }
    void cleanupTestCase() { uninstall(); }
    void init() { reset(); }

    // ---- Helpers ----

    void label_data() {
        QTest::addColumn<QByteArray>("node");
        QTest::addColumn<OptText>("label");
        QTest::newRow("title spaces, description")
            << QByteArray("{'title':'   ','description':' Send '}") << OptText("Send");
        QTest::newRow("second child's title")
            << QByteArray("{'children':[{'value':''},{'title':'Stop'}]}") << OptText("Stop");
        QTest::newRow("empty value hides the title")
            << QByteArray("{'children':[{'value':''},{'value':'','title':'Stop'}]}") << OptText();
        QTest::newRow("fourth child unused")
            << QByteArray("{'children':[{'value':''},{'value':' '},{'value':'\\t'},{'value':'Four'}]}") << OptText();
        QTest::newRow("line breaks in a child count") << QByteArray("{'children':[{'value':'\\n'}]}") << OptText("\n");
        QTest::newRow("line breaks in a title do not")
            << QByteArray("{'title':'\\n\\n','children':[{'value':'Go'}]}") << OptText("Go");
        QTest::newRow("nothing") << QByteArray("{'role':'AXButton'}") << OptText();
    }
    void label() {
        QFETCH(QByteArray, node);
        QFETCH(OptText, label);
        QCOMPARE(PageNodes::label(json(node.constData())->element()), label);
    }

    void buttonsBySearchOrWalk() {
        auto area = json("{'role':'AXWebArea','children':[{'role':'AXButton','title':'A'},{'role':'AXButton'},"
                         "{'role':'AXGroup','children':[{'role':'AXButton','title':'B'}]}]}");
        const auto labels = [&] {
            QStringList out;
            for (const auto& b : PageNodes::buttons(area->element()))
                out << b.label;
            return out;
        };
        QCOMPARE(labels(), (QStringList{"A", "B"}));
        const int readsBefore = area->childNodes()[0]->reads();
        area->answersSearch = false;
        QCOMPARE(labels(), (QStringList{"A", "B"}));
        QVERIFY(area->childNodes()[0]->reads() > readsBefore);

        // An answer with nothing labelled is final: no walk (the one read is the search's own).
        auto empty = json("{'role':'AXWebArea','children':[{'role':'AXGroup','children':[{'role':'AXButton'}]}]}");
        QVERIFY(PageNodes::buttons(empty->element()).isEmpty());
        QCOMPARE(empty->childNodes()[0]->reads(), 1);
    }

    void chatUuid_data() {
        QTest::addColumn<QString>("url");
        QTest::addColumn<OptText>("uuid");
        QTest::newRow("chat") << "https://claude.ai/chat/" + kChat << OptText(kChat);
        QTest::newRow("trailing part") << "https://claude.ai/chat/" + kChat + "/x" << OptText(kChat);
        QTest::newRow("upper case") << "https://claude.ai/chat/" + kChat.toUpper() << OptText();
        QTest::newRow("35 characters") << "https://claude.ai/chat/" + kChat.left(35) << OptText();
        QTest::newRow("not a chat") << "https://claude.ai/new" << OptText();
    }
    void chatUuid() {
        QFETCH(QString, url);
        QFETCH(OptText, uuid);
        auto area = MemoryAXNode::make(QStringLiteral("AXWebArea"));
        area->set(QStringLiteral("AXURL"), QUrl(url));
        QCOMPARE(PageNodes::chatUuid(area->element()), uuid);
    }

    void chatWebAreaNeedsTheWebHost() {
        auto window = app_->add(json("{'role':'AXWindow','children':[{'role':'AXWebArea','url':"
                                     "'https://example.com/chat/x','children':[{'role':'AXWebArea','url':"
                                     "'https://claude.ai/chat/y'}]}]}"));
        const auto area = ChatMirror::chatWebArea(app());
        QVERIFY(area);
        QCOMPARE(PageNodes::url(*area), QUrl("https://claude.ai/chat/y"));
        app_->removeChild(window);
        QVERIFY(!ChatMirror::chatWebArea(app()));
    }

    // ---- The chat page ----

    void readsTheChatPage() {
        app_->add(fixture(QStringLiteral("chat-page.json")));
        // A fault met on this thread before the read (an earlier read the app did not answer) is not this read's:
        // it reads the page whole, and the caller still sees the fault it met.
        AX::clearFault();
        AX::noteFault();
        const auto screen = ChatMirror::read(app());
        QVERIFY(AX::faulted());
        QCOMPARE(ChatMirror::lastButtons(*ChatMirror::chatWebArea(app())).size(),
                 PageNodes::buttons(*ChatMirror::chatWebArea(app())).size());
        QCOMPARE(AX::faultCount(), 1);
        AX::clearFault();
        QVERIFY(screen);
        QCOMPARE(screen->uuid, kChat);
        QCOMPARE(screen->title, QStringLiteral("Fix tests"));
        QVERIFY(screen->generating);
        QVERIFY(screen->approval);
        QCOMPARE(screen->approval->prompt, QStringLiteral("Claude wants to use Bash"));
        QCOMPARE(screen->approval->detail, QString());
        const std::map<ChatApprovalButton, QString> labels = {
            {ChatApprovalButton::allowOnce, "Allow once"},
            {ChatApprovalButton::allowAlways, "Always allow for this chat"},
            {ChatApprovalButton::deny, "Deny all"}};
        QCOMPARE(screen->approval->labels, labels);
        QCOMPARE(screen->model, OptText("Opus 4.1"));
        QCOMPARE(screen->lastUserMessage, OptText("Run the tests please"));
        QCOMPARE(screen->latestAction, OptText("Read notes.md"));
    }

    // One reader over a long chat: the end is followed as replies and a new message come, and the approval's
    // prompt is the latest text that asks, not an older one in the conversation.
    void keptReaderFollowsALongChat() {
        auto window = app_->add(MemoryAXNode::make(QStringLiteral("AXWindow"), QStringLiteral("Claude")));
        auto area = window->add(QStringLiteral("AXWebArea"), QStringLiteral("Long - Claude"));
        area->set(QStringLiteral("AXURL"), QUrl(QStringLiteral("https://claude.ai/chat/") + kChat));
        auto list = area->add(QStringLiteral("AXGroup"));
        int n = 0;
        const auto message = [&](const QString& text) {
            auto m = list->add(QStringLiteral("AXGroup"));
            m->add(QStringLiteral("AXStaticText")).get()->set(QStringLiteral("AXValue"), text);
            m->add(QStringLiteral("AXButton"), QStringLiteral("Show message actions for You said: hello %1").arg(n++));
        };
        for (int i = 0; i < 60; ++i)
            message(QStringLiteral("Some text"));
        PageReader reader;
        auto screen = reader.read(app());
        QVERIFY(screen);
        QCOMPARE(screen->lastUserMessage, OptText("hello 59"));
        QVERIFY(!screen->approval);
        QVERIFY(!reader.listChanged());

        // More replies than the end holds, then a message that mentions a tool, then the approval.
        for (int i = 0; i < 20; ++i)
            list->add(QStringLiteral("AXStaticText")).get()->set(QStringLiteral("AXValue"), QStringLiteral("Reply"));
        message(QStringLiteral("Claude wants to use Read earlier"));
        auto approval = list->add(QStringLiteral("AXGroup"));
        approval->add(QStringLiteral("AXHeading"))
            .get()
            ->set(QStringLiteral("AXValue"), QStringLiteral("Claude wants to use Bash"));
        approval->add(QStringLiteral("AXButton"), QStringLiteral("Deny"));
        approval->add(QStringLiteral("AXButton"), QStringLiteral("Allow once"));
        QVERIFY(reader.listChanged());
        // A fault met earlier on the thread is not this read's: it reads the page's end all the same.
        AX::clearFault();
        AX::noteFault();
        screen = reader.read(app());
        QCOMPARE(AX::faultCount(), 1);
        AX::clearFault();
        QVERIFY(screen);
        QCOMPARE(screen->lastUserMessage, OptText("hello 60"));
        QVERIFY(screen->approval);
        QCOMPARE(screen->approval->prompt, QStringLiteral("Claude wants to use Bash"));
        QVERIFY(!reader.listChanged());
    }

    void pageValues_data() {
        QTest::addColumn<QString>("title");
        QTest::addColumn<QStringList>("buttons");
        QTest::addColumn<QString>("shownTitle");
        QTest::addColumn<bool>("generating");
        QTest::addColumn<bool>("approval");
        QTest::addColumn<OptText>("model");
        QTest::newRow("suffix") << "Fix tests - Claude" << QStringList{} << "Fix tests" << false << false << OptText();
        QTest::newRow("two suffixes") << "X | Claude - Claude" << QStringList{} << "X" << false << false << OptText();
        QTest::newRow("order of suffixes")
            << "X - Claude | Claude" << QStringList{} << "X - Claude" << false << false << OptText();
        QTest::newRow("app name") << "Claude" << QStringList{} << "Chat" << false << false << OptText();
        QTest::newRow("suffix only") << " - Claude" << QStringList{} << "Chat" << false << false << OptText();
        QTest::newRow("no title") << QString() << QStringList{"Stop"} << "Chat" << true << false << OptText();
        QTest::newRow("stopwatch") << "T" << QStringList{"Stopwatch"} << "T" << false << false << OptText();
        QTest::newRow("deny and allow") << "T" << QStringList{"Deny", "Allow"} << "T" << false << true << OptText();
        QTest::newRow("deny alone") << "T" << QStringList{"Deny"} << "T" << false << false << OptText();
        QTest::newRow("allow alone") << "T" << QStringList{"Allow once"} << "T" << false << false << OptText();
        QTest::newRow("allow access is neither")
            << "T" << QStringList{"Deny", "Allow access"} << "T" << false << false << OptText();
        QTest::newRow("extended thinking")
            << "T" << QStringList{"Model: Sonnet 4 Extended thinking"} << "T" << false << false << OptText("Sonnet 4");
        QTest::newRow("effort only") << "T" << QStringList{"Model: High"} << "T" << false << false << OptText("High");
        QTest::newRow("runs of spaces") << "T" << QStringList{"Model:   Opus   4.1  "} << "T" << false << false
                                        << OptText("Opus 4.1");
    }
    void pageValues() {
        QFETCH(QString, title);
        QFETCH(QStringList, buttons);
        auto window = app_->add(QStringLiteral("AXWindow"));
        auto area = window->add(QStringLiteral("AXWebArea"));
        area->set(QStringLiteral("AXURL"), QUrl("https://claude.ai/chat/" + kChat));
        if (!title.isNull())
            area->set(QStringLiteral("AXTitle"), title);
        for (const QString& b : buttons)
            area->add(QStringLiteral("AXButton"), b);
        const auto screen = ChatMirror::read(app());
        QVERIFY(screen);
        QTEST(screen->title, "shownTitle");
        QTEST(screen->generating, "generating");
        QTEST(screen->approval.has_value(), "approval");
        if (screen->approval)
            QCOMPARE(screen->approval->prompt, QStringLiteral("Claude wants to use a tool"));
        QTEST(screen->model, "model");
    }

    void pressesApprovalButtons_data() {
        QTest::addColumn<int>("button");
        QTest::addColumn<QString>("chat");
        QTest::addColumn<QString>("pressed");
        QTest::newRow("exact deny before a longer one") << int(ChatApprovalButton::deny) << kChat << "Deny";
        QTest::newRow("once") << int(ChatApprovalButton::allowOnce) << kChat << "Allow once";
        QTest::newRow("always by its beginning")
            << int(ChatApprovalButton::allowAlways) << kChat << "Always allow for this chat";
        QTest::newRow("another chat") << int(ChatApprovalButton::deny) << QString(36, QLatin1Char('a')) << QString();
    }
    void pressesApprovalButtons() {
        QFETCH(int, button);
        QFETCH(QString, chat);
        QFETCH(QString, pressed);
        app_->add(fixture(QStringLiteral("chat-page.json")));
        QStringList presses;
        const auto area = ChatMirror::chatWebArea(app());
        for (const auto& b : PageNodes::buttons(*area)) {
            static_cast<MemoryAXNode*>(b.element.node())->onAction = [&presses, label = b.label](MemoryAXNode&,
                                                                                                 const QString&) {
                presses << label;
                return true;
            };
        }
        ChatMirror mirror;
        std::optional<bool> done;
        mirror.press(ChatApprovalButton(button), chat, [&](bool ok) { done = ok; });
        QTRY_VERIFY(done);
        QCOMPARE(*done, !pressed.isEmpty());
        QCOMPARE(presses, pressed.isEmpty() ? QStringList() : QStringList{pressed});
    }

    void pressWithoutTheApp() {
        apps_.runningApps.clear();
        ChatMirror mirror;
        std::optional<bool> done;
        mirror.press(ChatApprovalButton::deny, kChat, [&](bool ok) { done = ok; });
        QTRY_VERIFY(done);
        QVERIFY(!*done);
    }

    // ---- The poll ----

    void deliversOnlyChanges() {
        ChatMirror mirror;
        QList<std::optional<ChatScreen>> got;
        mirror.onUpdate = [&](const std::optional<ChatScreen>& s) { got << s; };
        const auto settle = [] { QCoreApplication::processEvents(); };

        mirror.poll(); // no chat page: nothing, once
        mirror.poll();
        settle();
        QCOMPARE(got.size(), 1);
        QVERIFY(!got[0]);

        auto window = app_->add(fixture(QStringLiteral("chat-page.json")));
        mirror.poll();
        mirror.poll();
        settle();
        QCOMPARE(got.size(), 2);
        QVERIFY(got[1] && got[1]->generating);

        // One field changes: the whole value again.
        auto area = window->childNodes()[0]->childNodes()[0];
        area->removeChild(area->childNodes()[6]);
        mirror.poll();
        settle();
        QCOMPARE(got.size(), 3);
        QVERIFY(got[2] && !got[2]->generating);

        // The app quits and comes back unchanged: nothing.
        apps_.runningApps.clear();
        mirror.poll();
        apps_.runningApps = {{claudePid, ClaudeApp::bundleId, {}}};
        mirror.poll();
        settle();
        QCOMPARE(got.size(), 3);

        // The page goes and comes back.
        app_->removeChild(window);
        mirror.poll();
        app_->add(window);
        mirror.poll();
        settle();
        QCOMPARE(got.size(), 5);
        QVERIFY(!got[3]);
        QCOMPARE(got[4], got[2]);
    }

    // A quiet page costs the same however long the chat: a quiet second is one call, a periodic check reads the end
    // of the page and leaves the rest (the sidebar's links included) alone, at 100 and at 800 messages alike, and also
    // when the chat was short at the first read and grew later.
    void quietCostDoesNotGrow() {
        ax_.watchable = true;
        struct Cost {
            int second = 0, checks = 0, sidebar = 0;
            bool operator==(const Cost&) const = default;
        };
        const auto cost = [&](int messages, bool grown) {
            reset();
            ax_.watchable = true;
            PlainChat chat(grown ? 5 : messages);
            app_->add(chat.window);
            ChatMirror mirror;
            std::optional<ChatScreen> shown;
            mirror.onUpdate = [&](const std::optional<ChatScreen>& s) { shown = s; };
            mirror.poll();
            if (grown) {
                chat.add(messages - 5);
                // Reported by the app as a change, as it would be read at the next check.
                for (int i = 0; i < 3; ++i)
                    mirror.poll();
            }
            mirror.poll();
            QCoreApplication::processEvents();
            Cost c;
            if (!shown || !shown->approval || shown->lastUserMessage != QStringLiteral("hello %1").arg(messages - 1))
                return c;
            clock_.clock.advance(1);
            int before = readsIn(app_);
            mirror.tick();
            c.second = readsIn(app_) - before;
            // Two checks apart by more than the usage figures' search pause of a page that reports changes.
            const int sidebarBefore = readsIn(chat.sidebar);
            before = readsIn(app_);
            for (int i = 0; i < 2; ++i) {
                clock_.clock.advance(60);
                mirror.tick();
            }
            c.checks = readsIn(app_) - before;
            c.sidebar = readsIn(chat.sidebar) - sidebarBefore;
            return c;
        };
        const Cost shorter = cost(100, false);
        QCOMPARE(shorter.second, 1);
        QVERIFY(shorter.checks > 0);
        QCOMPARE(shorter.sidebar, 0);
        QVERIFY(cost(800, false) == shorter);
        QVERIFY(cost(800, true) == shorter);
    }

    // The first read of a long chat costs what it costs at 100 messages: the page is read first, and the usage
    // figures looked for then pass over the list of messages it found.
    void firstReadCostDoesNotGrow() {
        const auto cost = [&](int messages) {
            reset();
            PlainChat chat(messages);
            app_->add(chat.window);
            ChatMirror mirror;
            std::optional<ChatScreen> shown;
            mirror.onUpdate = [&](const std::optional<ChatScreen>& s) { shown = s; };
            mirror.poll();
            QCoreApplication::processEvents();
            return shown && shown->approval ? readsIn(app_) : -1;
        };
        const int shorter = cost(100);
        QVERIFY(shorter > 0);
        QCOMPARE(cost(800), shorter);
    }

    // A list of messages that did not answer while it was looked for is looked for again at the next read: the page
    // is not read whole from then on, and a check costs the same at 100 and at 800 messages.
    void listLookedForAgainAfterAFault() {
        const auto cost = [&](int messages) {
            reset();
            PlainChat chat(messages);
            ChatMirror mirror;
            std::optional<ChatScreen> shown;
            mirror.onUpdate = [&](const std::optional<ChatScreen>& s) { shown = s; };
            // The app without a window first: the next read is the page's alone, without the usage figures.
            mirror.poll();
            app_->add(chat.window);
            chat.list->hung = true;
            mirror.poll();
            chat.list->hung = false;
            clock_.clock.advance(ChatMirror::restAfterFault + 1);
            mirror.poll();
            mirror.poll();
            QCoreApplication::processEvents();
            if (!shown || !shown->approval)
                return -1;
            clock_.clock.advance(1);
            const int before = readsIn(app_);
            mirror.poll();
            return readsIn(app_) - before;
        };
        const int shorter = cost(100);
        QVERIFY(shorter > 0);
        QCOMPARE(cost(800), shorter);
    }

    // A button search that ran out is no answer, and no sign that the app cannot search: it is not made again, and
    // nothing is walked for it (a walk of a page costs thousands of calls, at each read while the search runs out);
    // the read is faulted. Only an app that refuses the search has its buttons walked for.
    void aButtonSearchThatRanOutIsNoAnswer_data() {
        QTest::addColumn<bool>("pageEnd");
        QTest::addColumn<bool>("ranOut");
        QTest::newRow("a node's buttons, the search ran out") << false << true;
        QTest::newRow("a node's buttons, no search") << false << false;
        QTest::newRow("the page's end, the search ran out") << true << true;
        QTest::newRow("the page's end, no search") << true << false;
    }
    void aButtonSearchThatRanOutIsNoAnswer() {
        QFETCH(bool, pageEnd);
        QFETCH(bool, ranOut);
        auto area = json("{'role':'AXWebArea','children':[{'role':'AXButton','title':'A'},"
                         "{'role':'AXGroup','children':[{'role':'AXButton','title':'B'}]}]}");
        const auto readsBelow = [&] {
            int total = 0;
            for (const auto& child : area->childNodes())
                total += readsIn(child);
            return total;
        };
        PageReader reader;
        // A short page, without a list of messages: its end is the whole of it, once looked for.
        if (pageEnd)
            QVERIFY(reader.lastRoots(area->element()) == QList<AXElement>{area->element()});
        int searches = 0;
        area->onRead = [&](MemoryAXNode&, const QString& what) { searches += what == QLatin1String("search"); };
        if (ranOut)
            area->searchRunsOut = true;
        else
            area->answersSearch = false;
        const int before = readsBelow();
        AX::clearFault();
        QStringList labels;
        for (const auto& b : pageEnd ? reader.lastButtons(area->element()) : PageNodes::buttons(area->element()))
            labels << b.label;
        QCOMPARE(AX::faulted(), ranOut);
        AX::clearFault();
        QCOMPARE(labels, ranOut ? QStringList() : QStringList({"A", "B"}));
        QCOMPARE(searches, 1);
        if (ranOut)
            QCOMPARE(readsBelow(), before);
    }

    // A count of the list's children that faulted is no answer, never a list of none: once the list is found afresh,
    // its end is read from the count the look read, not from child 0 (the whole of a long chat); a count of the kept
    // list that faulted gives no roots, with the fault, and the list is kept.
    void aFaultedCountIsNoAnswer_data() {
        QTest::addColumn<bool>("late");
        QTest::newRow("the count ran out, giving 0") << false;
        QTest::newRow("the app busy a moment") << true;
    }
    void aFaultedCountIsNoAnswer() {
        QFETCH(bool, late);
        PlainChat chat(100);
        app_->add(chat.window);
        const auto area = chat.window->childNodes().at(0);
        PageReader reader;
        QVERIFY(!reader.lastRoots(area->element()).isEmpty());
        QVERIFY(reader.list() == chat.list->element());

        // The list rendered anew: the kept one goes, and the new one's count faults at each read after the first.
        PlainChat next(100);
        const auto composer = area->childNodes().at(2);
        area->removeChild(chat.list);
        chat.list->gone = true;
        area->removeChild(composer);
        area->add(next.list);
        area->add(composer);
        int counts = 0;
        next.list->onRead = [&](MemoryAXNode& node, const QString& what) {
            const bool faults = what == QLatin1String("AXChildCount") && ++counts >= 2;
            if (late)
                node.late = faults;
            else if (faults)
                node.runsOut.insert(what, 0.0);
        };
        AX::clearFault();
        const QList<AXElement> roots = reader.lastRoots(area->element());
        QVERIFY(!roots.contains(next.list->childNodes().at(0)->element()));
        QVERIFY(roots.contains(next.approval->element()));
        QVERIFY(!AX::faulted());
        QVERIFY(reader.list() == next.list->element());

        QVERIFY(reader.lastRoots(area->element()).isEmpty());
        QVERIFY(AX::faulted());
        AX::clearFault();
        QVERIFY(reader.list() == next.list->element());
    }

    // A look for the page's parts that the app did not answer tells nothing: no roots, with the fault (neither the
    // whole page, as for a page without a list, nor an end guessed from the list's last few children), and the next
    // read looks again: the end it reads begins with the last user message, replies after it.
    void aFaultedLookIsMadeAgain_data() {
        QTest::addColumn<QString>("fault");
        QTest::newRow("the list, while looked for") << "list";
        QTest::newRow("the list's end, while the list is looked for") << "end";
        QTest::newRow("the kept list's end, after the list grew") << "grown";
    }
    void aFaultedLookIsMadeAgain() {
        QFETCH(QString, fault);
        PlainChat chat(100);
        app_->add(chat.window);
        const auto area = chat.window->childNodes().at(0)->element();
        PageReader reader;
        if (fault == QLatin1String("grown"))
            QVERIFY(!reader.lastRoots(area).isEmpty());
        // Two messages more, and replies after the last one's row of buttons, more than the end's last few.
        chat.add(2);
        chat.list->removeChild(chat.approval);
        for (int i = 0; i < 8; ++i)
            chat.list->add(QStringLiteral("AXStaticText"))->set(QStringLiteral("AXValue"), QStringLiteral("Reply"));
        chat.list->add(chat.approval);
        const auto children = chat.list->childNodes();
        const auto lastUser = children.at(children.size() - 10);
        const auto hung = fault == QLatin1String("list") ? chat.list : children.at(children.size() - 5);
        hung->hung = true;
        AX::clearFault();
        QVERIFY(reader.lastRoots(area).isEmpty());
        QVERIFY(AX::faulted());
        AX::clearFault();
        hung->hung = false;
        const QList<AXElement> roots = reader.lastRoots(area);
        QVERIFY(!AX::faulted());
        QVERIFY(roots.contains(lastUser->element()));
        QVERIFY(roots.contains(chat.approval->element()));
    }

    // A read that met a node going away (the page changed under it), or a call that ran out its time while the app
    // answered right after, tells nothing, but the app answered: the page is read again at the next tick, and a card
    // that went is seen gone within a second. An app that did not answer is left alone for a while, its last screen
    // kept.
    void aFaultedReadIsMadeAgain_data() {
        QTest::addColumn<QString>("fault");
        QTest::addColumn<bool>("cardSeenGone");
        QTest::newRow("a node went away") << "gone" << true;
        QTest::newRow("the app busy a moment, answering right after") << "late" << true;
        QTest::newRow("the app did not answer") << "hung" << false;
    }
    void aFaultedReadIsMadeAgain() {
        QFETCH(QString, fault);
        QFETCH(bool, cardSeenGone);
        PlainChat chat(20);
        app_->add(chat.window);
        Mirrored m;
        m.poll();
        m.poll();
        QVERIFY(m.shown && m.shown->approval);
        const auto deny = chat.approval->childNodes().at(1);
        (fault == QLatin1String("gone") ? deny->gone : fault == QLatin1String("late") ? deny->late : deny->hung) = true;
        clock_.clock.advance(1);
        m.poll();
        QVERIFY(m.shown && m.shown->approval);
        deny->gone = deny->late = deny->hung = false;
        chat.list->removeChild(chat.approval);
        clock_.clock.advance(1);
        m.tick();
        QCOMPARE(m.shown && !m.shown->approval, cardSeenGone);
        clock_.clock.advance(ChatMirror::restAfterFault);
        m.tick();
        QVERIFY(m.shown && !m.shown->approval);
    }

    // The app changes its page in place: it moves to another chat without loading a page, or renders the chat
    // anew, so that what the reader kept (the list of messages and the way down to it) goes away or shows another
    // chat. The next read finds the page's parts afresh and sees the new approval; so does every read after it.
    void keptNodesGoneAreFoundAfresh_data() {
        QTest::addColumn<QString>("step");
        QTest::addColumn<bool>("otherChat");
        QTest::newRow("the list replaced") << "list" << false;
        QTest::newRow("the document's children replaced") << "page" << false;
        QTest::newRow("another chat, the old list left alive") << "list" << true;
        QTest::newRow("another chat too short for a list") << "short" << true;
    }
    void keptNodesGoneAreFoundAfresh() {
        QFETCH(QString, step);
        QFETCH(bool, otherChat);
        const QString other = QStringLiteral("a1b2c3d4-0000-4000-8000-00000000beef");
        PlainChat chat(100);
        app_->add(chat.window);
        const auto area = chat.window->childNodes().at(0);
        Mirrored m;
        m.poll();
        m.poll();
        QVERIFY(m.shown && m.shown->approval && m.shown->uuid == kChat);

        // What the page shows next, its prompt another one.
        PlainChat next(step == QLatin1String("short") ? 0 : 100);
        next.approval->childNodes().at(0)->set(QStringLiteral("AXValue"), QStringLiteral("Claude wants to use Edit"));
        if (step == QLatin1String("short"))
            next.add(2);
        const auto nextArea = next.window->childNodes().at(0);
        const auto replaced = step == QLatin1String("page") ? area->childNodes() : QList{chat.list};
        for (const auto& node : replaced) {
            area->removeChild(node);
            // A node the page removed answers as gone, unless it is left alive elsewhere.
            node->gone = !otherChat;
        }
        if (otherChat)
            area->set(QStringLiteral("AXURL"), QUrl(QStringLiteral("https://claude.ai/chat/") + other));
        const auto composer = area->childNodes().value(1);
        if (composer)
            area->removeChild(composer);
        for (const auto& node : nextArea->childNodes()) {
            if (step == QLatin1String("page") || node == next.list)
                area->add(node);
        }
        if (composer)
            area->add(composer);

        for (int read = 0; read < 2; ++read) {
            clock_.clock.advance(1);
            m.tick();
            QVERIFY2(m.shown && m.shown->approval, qPrintable(QStringLiteral("read %1").arg(read)));
            QCOMPARE(m.shown->uuid, otherChat ? other : kChat);
            QCOMPARE(m.shown->approval->prompt, QStringLiteral("Claude wants to use Edit"));
        }
    }

    // One detailed usage read (a refresh the user asks for) costs the same at 100 and at 800 messages, and still
    // finds the figures: in the pop-up the usage button opens, in a pop-up already open, in the chat's banner near
    // the end of the list of messages.
    void detailedUsageCostDoesNotGrow_data() {
        QTest::addColumn<QString>("where");
        QTest::addColumn<Reading>("reading");
        using R = ChatMirror::UsageReading;
        QTest::newRow("pop-up opened by the button")
            << "button" << Reading(R{70, at(2026, 12, 16, 16, 0), 20, at(2026, 12, 17, 10, 0), {}});
        QTest::newRow("pop-up open") << "open"
                                     << Reading(R{70, at(2026, 12, 16, 16, 0), 20, at(2026, 12, 17, 10, 0), {}});
        QTest::newRow("banner at the end") << "banner" << Reading(R{{}, {}, 90, {}, {}});
        // Asked for through the Code page, which has not come up yet: the chat still shows while it is looked for.
        QTest::newRow("through the Code page, the chat still shown") << "code" << Reading();
    }
    void detailedUsageCostDoesNotGrow() {
        QFETCH(QString, where);
        QFETCH(Reading, reading);
        const auto cost = [&](int messages) {
            reset();
            PlainChat chat(messages);
            app_->add(chat.window);
            // The focus, which the read puts back after closing the pop-up: the bus finds it with one search of the
            // app's own; in memory a field high in the page keeps that search short.
            auto field = chat.window->childNodes()[0]->add(QStringLiteral("AXTextArea"));
            field->set(QStringLiteral("AXFocused"), true);
            std::shared_ptr<MemoryAXNode> popover;
            if (where == QLatin1String("button")) {
                // Beside the composer, outside the list; a press opens or closes the pop-up, a window of its own.
                auto button = chat.window->childNodes()[0]->add(QStringLiteral("AXPopUpButton"),
                                                                QStringLiteral("Usage: 30% of 5-hour limit"));
                togglesPopover(*button, popover);
            } else if (where == QLatin1String("open")) {
                popover = app_->add(fixture(QStringLiteral("usage-popover.json")));
            } else if (where == QLatin1String("code")) {
                app_->add(json("{'role':'AXMenuBar','children':[{'role':'AXMenuBarItem','title':'Go','children':"
                               "[{'role':'AXMenu','children':[{'role':'AXMenuItem','title':'Code'}]}]}]}"));
            } else {
                chat.list->add(json("{'role':'AXGroup','title':'You’ve used 90% of your weekly limit','children':["
                                    "{'role':'AXStaticText','value':'You’ve used 90% of your '},"
                                    "{'role':'AXLink','title':'weekly limit'}]}"));
                chat.add(0);
            }
            ChatMirror mirror;
            Reading last;
            mirror.onUsage = [&](const ChatMirror::UsageReading& r) { last = r; };
            // The page read: its list of messages is known.
            mirror.poll();
            mirror.poll();
            QCoreApplication::processEvents();
            last.reset();
            mirror.refreshUsageNow(where == QLatin1String("code"), {});
            AccessibilityThread::run([] {}); // the request has reached the mirror
            const int before = readsIn(app_);
            mirror.poll();
            const int reads = readsIn(app_) - before;
            QCoreApplication::processEvents();
            return std::make_pair(reads, last);
        };
        const auto shorter = cost(100);
        QCOMPARE(shorter.second, reading);
        const auto longer = cost(800);
        QCOMPARE(longer.second, reading);
        QCOMPARE(longer.first, shorter.first);
    }

    void compactUsageEverySecondPoll() {
        app_->add(fixture(QStringLiteral("usage.json")));
        ChatMirror mirror;
        QList<ChatMirror::UsageReading> got;
        mirror.onUsage = [&](const ChatMirror::UsageReading& r) { got << r; };
        for (int i = 0; i < 3; ++i)
            mirror.poll();
        QCoreApplication::processEvents();
        QCOMPARE(got.size(), 2);
        QCOMPARE(got[0].five, std::optional<double>(45));
    }

    void refreshRequestsShareOneResult() {
        app_->add(fixture(QStringLiteral("usage.json")));
        ChatMirror mirror;
        QList<bool> done;
        mirror.refreshUsageNow(false, [&](bool ok) { done << ok; });
        mirror.refreshUsageNow(false, [&](bool ok) { done << ok; });
        AccessibilityThread::run([] {}); // the requests have reached the mirror: its queue runs in order
        // No usage button to open: the compact figures serve the request, and they hold a 5-hour figure.
        QMetaObject::invokeMethod(
            QCoreApplication::instance(), [&] { mirror.poll(); }, Qt::DirectConnection);
        QTRY_COMPARE(done, (QList<bool>{true, true}));

        apps_.runningApps.clear();
        mirror.refreshUsageNow(true, [&](bool ok) { done << ok; });
        AccessibilityThread::run([] {});
        mirror.poll();
        QTRY_COMPARE(done.size(), 3);
        QVERIFY(!done[2]);
    }

    // ---- Faults ----

    // An app that answers at once after each call that ran out is read again at the next tick, but not forever: at
    // the third such read in a row it is left alone for a while, as one that did not answer, and again after every
    // such read until one goes clean. A clean read starts the count over; a read that met only a node going away
    // (the page changing) neither counts nor starts it over. Each letter is one read: L a call ran out, G a node
    // went away, . clean.
    void lateReadsInARowRest_data() {
        QTest::addColumn<QString>("reads");
        QTest::addColumn<bool>("rests");
        QTest::newRow("two") << "LL" << false;
        QTest::newRow("three") << "LLL" << true;
        QTest::newRow("four") << "LLLL" << true;
        QTest::newRow("a clean read between") << "LL.LL" << false;
        QTest::newRow("three after a clean read") << "LL.LLL" << true;
        QTest::newRow("a node gone between does not count") << "LLG" << false;
        QTest::newRow("nor does it start over") << "LLGL" << true;
        QTest::newRow("nodes gone alone") << "GGGG" << false;
    }
    void lateReadsInARowRest() {
        QFETCH(QString, reads);
        QFETCH(bool, rests);
        PlainChat chat(20);
        app_->add(chat.window);
        Mirrored m;
        m.poll();
        m.poll();
        QVERIFY(m.shown && m.shown->approval);
        // A node every read meets.
        const auto deny = chat.approval->childNodes().at(1);
        // A tick `later` seconds on; whether it read the app.
        const auto ticked = [&](double later) {
            clock_.clock.advance(later);
            const int before = readsIn(app_);
            m.tick();
            return readsIn(app_) != before;
        };
        // The reads apart by the whole of a rest, so that each is made.
        int i = 0;
        for (const QChar read : reads) {
            deny->late = read == QLatin1Char('L');
            deny->gone = read == QLatin1Char('G');
            QVERIFY2(ticked(ChatMirror::restAfterFault), qPrintable(QStringLiteral("read %1").arg(i++)));
        }
        deny->late = deny->gone = false;
        QCOMPARE(!ticked(1), rests);
        QVERIFY(ticked(ChatMirror::restAfterFault));
    }

    // ---- Windows ----

    void remoteToken() {
        QCOMPARE(AXWindows::remoteToken(123, 5).toHex(' '),
                 QByteArray("7b 00 00 00 00 00 00 00 6f 63 6f 63 05 00 00 00 00 00 00 00"));
    }

    void windowsOnOtherDesktops() {
        auto shown = app_->add(QStringLiteral("AXWindow"), QStringLiteral("Claude"));
        shown->number = 10;
        const auto remote = [&](quint64 id, quint32 number, const QString& title) {
            auto w = MemoryAXNode::make(QStringLiteral("AXWindow"), title);
            w->number = number;
            ax_.remote.insert({claudePid, id}, w);
            return w;
        };
        remote(3, 11, QStringLiteral("Other desktop"));
        remote(7, 12, QString());
        windows_.list = {{claudePid, 0, 10, 800, 600, true},  {claudePid, 0, 11, 800, 600, false},
                         {claudePid, 0, 12, 800, 600, false}, {claudePid, 0, 13, 200, 600, false},
                         {claudePid, 1, 14, 800, 600, false}, {1, 0, 15, 800, 600, false}};
        QCOMPARE(AXWindows::windowIDs(claudePid), (QSet<quint32>{10, 11, 12}));

        QList<AXElement> all = AXWindows::all(app());
        QCOMPARE(all.size(), 2);
        QCOMPARE(AX::windowNumber(all[1]), std::optional<quint32>(11));
        const int probed = ax_.remoteLookups;
        QVERIFY(probed >= 30000); // the untitled window was looked for to the end

        // The cache answers now, and the untitled window is not looked for again.
        all = AXWindows::all(app());
        QCOMPARE(all.size(), 2);
        QVERIFY(ax_.remoteLookups - probed < 5);

        // The found window moved back: nothing wanted, no probe.
        windows_.list.removeAt(1);
        AXWindows::reset();
        const int before = ax_.remoteLookups;
        ax_.remote.clear();
        windows_.list = {{claudePid, 0, 10, 800, 600, true}};
        QCOMPARE(AXWindows::all(app()), QList<AXElement>{shown->element()});
        QCOMPARE(ax_.remoteLookups, before);
    }

    void describeAWindow() {
        auto w = json("{'role':'AXWindow','title':'Seventeen chars..','window':417,'children':[{},{},{}]}");
        QCOMPARE(AXWindows::describe(w->element()), QStringLiteral("417 subrole=- title=Seventeen ch children=3"));
    }

    // ---- Dumps ----

    void dumpsTheTree() {
        QVERIFY(ChatMirror::debugDump().startsWith(QLatin1String("WINDOW")) ||
                ChatMirror::debugDump() == QLatin1String("NO CHAT PAGE FOUND\nUSAGE: not on screen\n"));
        app_->add(fixture(QStringLiteral("chat-page.json")));
        app_->add(fixture(QStringLiteral("usage.json")));
        const QString dump = ChatMirror::debugDump();
        QVERIFY2(dump.startsWith("WINDOW Claude\n  AXWindow \"Claude\"\n    AXGroup \"Fix tests - Claude\"\n"
                                 "      AXWebArea \"Fix tests - Claude\" url:https://claude.ai/chat/" +
                                 kChat + " title:\"Fix tests - Claude\"\n"),
                 qPrintable(dump));
        QVERIFY(dump.contains(QLatin1String("\n            AXStaticText text:\"  Claude wants to use Bash  \"\n")));
        QVERIFY(dump.contains(QLatin1String("\nBUTTONS IN CHAT PAGE: Show message actions for You said: ")));
        QVERIFY(dump.contains(QLatin1String(" | Deny all | Deny | Allow once | ")));
        QVERIFY(dump.endsWith(QLatin1String("\nUSAGE: 5h=45.0 resets=- 7d=62.0 resets=2026-12-21 09:00:00 +0000\n")));

        apps_.runningApps.clear();
        QCOMPARE(ChatMirror::debugDump(), QStringLiteral("Claude app is not running.\n"));
        QCOMPARE(ChatMirror::debugQuestion(), QStringLiteral("no access\n"));
        ax_.trusted = false;
        QCOMPARE(ChatMirror::debugDump(), QStringLiteral("Wispdeck does not have Accessibility access.\n"));
    }

    // A check of access, or the lookup of the app, that ran out its time is no answer: the dumps say so, not that
    // access is missing or the app is not running.
    void dumpsSayACheckRanOut_data() {
        QTest::addColumn<QString>("check");
        QTest::addColumn<QString>("dump");
        QTest::newRow("access") << "trust"
                                << "The accessibility bus didn't answer in time.\nWhy: the bus is slow\n";
        QTest::newRow("the app's lookup") << "lookup"
                                          << "The Claude app didn't answer in time.\n";
    }
    void dumpsSayACheckRanOut() {
        QFETCH(QString, check);
        QFETCH(QString, dump);
        app_->add(fixture(QStringLiteral("chat-page.json")));
        ax_.reason = QStringLiteral("the bus is slow");
        (check == QLatin1String("trust") ? ax_.trustRunsOut : ax_.lookupRunsOut) = true;
        QCOMPARE(ChatMirror::debugDump(), dump);
        QCOMPARE(ChatMirror::debugQuestion(), QStringLiteral("no answer\n"));
    }

    void dumpStopsAtItsLineCap() {
        auto window = app_->add(QStringLiteral("AXWindow"));
        for (int i = 0; i < 3000; ++i)
            window->add(QStringLiteral("AXGroup"));
        const QStringList lines = ChatMirror::debugDump().split(QLatin1Char('\n'));
        QCOMPARE(lines.size(), 2500 + 3);
        QCOMPARE(lines[2500], QStringLiteral("NO CHAT PAGE FOUND"));
    }

    void dumpsTheQuestionCard() {
        QCOMPARE(ChatMirror::debugQuestion(), QStringLiteral("no question on screen\n"));
        app_->add(json("{'role':'AXWindow','children':[{'role':'AXGroup','subrole':'card','children':["
                       "{'role':'AXStaticText','value':'1 of 2'},{'role':'AXGroup','children':["
                       "{'role':'AXButton','title':'Show next question','actions':['AXPress','AXShowMenu']},"
                       "{'role':'AXCheckBox','title':'Yes','actions':['AXScrollToVisible']}]}]}]}"));
        QCOMPARE(ChatMirror::debugQuestion(), QStringLiteral("AXGroup (card)\n"
                                                             "  AXStaticText value:\"1 of 2\"\n"
                                                             "  AXGroup\n"
                                                             "    AXButton \"Show next question\" actions:AXPress\n"
                                                             "    AXCheckBox \"Yes\" actions:\n"));
    }
};

QTEST_GUILESS_MAIN(TestChatMirror)
#include "tst_chatmirror.moc"
