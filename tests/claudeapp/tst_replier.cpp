#include "app/DebugRoutes.h"
#include "claudeapp/DesktopSessions.h"
#include "claudeapp/ReplierTools.h"
#include "claudeapp/ReplySender.h"
#include "platform/AccessibilityThread.h"
#include "platform/ClaudeApp.h"
#include "platform/Clock.h"
#include "platform/Keyboard.h"
#include "platform/MemoryAccessibility.h"
#include "platform/Pasteboard.h"
#include "platform/Scheduler.h"

#include <QtTest>

Q_DECLARE_METATYPE(Replier::Target)

namespace {
constexpr qint64 claudePid = 500;
constexpr qint64 editorPid = 600;
const QString uuid = QStringLiteral("0f3c2a9e-5b7d-4c1e-9a8b-112233445566");
const QString otherUuid = QStringLiteral("aaaaaaaa-bbbb-cccc-dddd-eeeeeeeeeeee");
const QString localId = QStringLiteral("local_abc-123");

QString chatUrl(const QString& id) {
    return QStringLiteral("https://claude.ai/chat/") + id;
}

// The Claude app as the bridge sees it: one window with one page, its message box and a Send button, beside
// an editor the user works in. Keys and the clipboard behave as the app would: Return sends what the box
// holds, Ctrl+V pastes into the focused box.
struct StandIn {
    ScopedTestClock time;
    ManualScheduler scheduler{time.clock};
    MemoryAccessibility ax;
    MemoryApplications apps;
    MemoryKeyboard keys;
    MemoryPasteboard board;
    std::shared_ptr<MemoryAXNode> app, window, area, form, box, send;
    QStringList sentTexts;

    StandIn() {
        apps.runningApps = {{claudePid, ClaudeApp::bundleId, QStringLiteral("/usr/lib/claude-desktop/claude")},
                            {editorPid, QStringLiteral("org.example.Editor"), QStringLiteral("/usr/bin/editor")}};
        apps.entries = {{ClaudeApp::bundleId, QStringLiteral("Claude"), std::nullopt, {QStringLiteral("claude")}}};
        apps.frontmostPid = editorPid;
        app = ax.addApplication(claudePid);
        window = app->add(QStringLiteral("AXWindow"), QStringLiteral("Claude"));
        showPage(chatUrl(uuid));
        keys.onPost = [this](const MemoryKeyboard::Press& press) {
            const auto focused = AX::element(AXElement(app), QStringLiteral("AXFocusedUIElement"));
            if (!focused || apps.frontmostPid != claudePid)
                return;
            auto* node = static_cast<MemoryAXNode*>(focused->node());
            if (press.code == Keys::v && press.flags == KeyFlags::command) {
                if (beforePaste)
                    beforePaste();
                node->set(QStringLiteral("AXValue"), value() + board.string().value_or(QString()));
                if (afterPaste)
                    afterPaste();
            } else if (press.code == Keys::returnKey && press.flags == 0)
                submit();
        };
        Replier::pendingReturn().reset();
        Scheduler::install(&scheduler);
        Accessibility::install(&ax);
        Applications::install(&apps);
        Keyboard::install(&keys);
        Pasteboard::install(&board);
    }
    ~StandIn() {
        Scheduler::install(nullptr);
        Accessibility::install(nullptr);
        Applications::install(nullptr);
        Keyboard::install(nullptr);
        Pasteboard::install(nullptr);
    }

    // Replaces the window's page with one at `url` holding a message box and a Send button.
    void showPage(const QString& url, bool withSend = true) {
        if (area)
            window->removeChild(area);
        area = window->add(QStringLiteral("AXWebArea"));
        area->set(QStringLiteral("AXURL"), QUrl(url));
        addForm(withSend);
    }
    void addForm(bool withSend) {
        form = area->add(QStringLiteral("AXGroup"));
        box = form->add(QStringLiteral("AXTextArea"), QStringLiteral("Write your prompt to Claude"));
        send.reset();
        if (withSend) {
            send = form->add(QStringLiteral("AXButton"), QStringLiteral("Send"));
            send->onAction = [this](MemoryAXNode&, const QString&) {
                submit();
                return true;
            };
        }
    }
    // The app draws the message box and its Send button anew: the old ones go away, and the new box holds what the
    // old one held when `carried`.
    void redrawForm(bool carried) {
        const QString text = value();
        const QStringList readOnly = box->readOnly;
        area->removeChild(form);
        markGone(form);
        addForm(bool(send));
        box->readOnly = readOnly;
        if (carried)
            box->set(QStringLiteral("AXValue"), text);
    }
    static void markGone(const std::shared_ptr<MemoryAXNode>& node) {
        node->gone = true;
        for (const auto& child : node->childNodes())
            markGone(child);
    }
    void submit() {
        if (value().trimmed().isEmpty())
            return;
        sentTexts << value();
        box->set(QStringLiteral("AXValue"), QString());
    }
    QString value() const { return AX::string(AXElement(box), QStringLiteral("AXValue")).value_or(QString()); }
    // The app moves to another page in the same document, as a click in its sidebar does: the address changes, the
    // page and its message box keep their nodes, and the box shows the other chat's draft unless `keepText`.
    void moveTo(const QString& url, bool keepText = false, const QString& draft = {}) {
        area->set(QStringLiteral("AXURL"), QUrl(url));
        if (!keepText)
            box->set(QStringLiteral("AXValue"), draft);
    }
    // Run as a paste's keys arrive: before the text goes in, and after.
    std::function<void()> beforePaste, afterPaste;

    std::optional<Replier::Result> result;
    void sendReply(const QString& text, const Replier::Target& target, const QUrl& link) {
        Replier::send(text, target, link, [this](Replier::Result r) {
            QVERIFY2(!result, "completion called twice");
            result = r;
        });
    }
    std::optional<std::pair<bool, std::optional<QString>>> answer;
    void answerQuestion(int step, const QStringList& choices) {
        Replier::answerQuestion(Replier::Target::session(localId), *DesktopSessions::sessionLink(localId), step,
                                choices, [this](bool ok, std::optional<QString> note) {
                                    QVERIFY2(!answer, "done called twice");
                                    answer = {ok, note};
                                });
    }
};

// A question card on a session page: a counter "n of m", the shown question's check boxes, the paging
// buttons, and Next (Submit on the last question). The paging buttons stay the same nodes across pages.
struct QuestionCard {
    StandIn& s;
    QList<QStringList> questions;
    int page = 0;
    bool nextWorks = true;
    // A single-choice card that moves on by itself after a tick.
    bool movesOnTick = false;
    // Whether a tick or the Submit/Next press works; a press the app ignores reports success and changes nothing.
    bool ticksWork = true;
    enum class Final { works, fails, ignored } final = Final::works;
    int pagePresses = 0;
    int finalPresses = 0;
    // Runs when Submit or Next is pressed, before the card does anything.
    std::function<void()> onFinalPress;
    // Runs after a paging button did its work.
    std::function<void()> afterPagePress;
    // Runs once, as an option's tick is first read.
    std::function<void()> beforeTickRead;
    // Runs after an option was ticked.
    std::function<void()> afterTick;
    int submitted = 0;
    QList<QStringList> tickedLabels;
    std::shared_ptr<MemoryAXNode> card, body, nav;

    QuestionCard(StandIn& standIn, QList<QStringList> qs, bool withPrev = true)
        : s(standIn), questions(std::move(qs)), tickedLabels(questions.size()) {
        s.showPage(QStringLiteral("https://claude.ai/epitaxy/") + localId);
        card = s.area->add(QStringLiteral("AXGroup"));
        body = card->add(QStringLiteral("AXGroup"));
        nav = card->add(QStringLiteral("AXGroup"));
        if (withPrev) {
            auto prev = nav->add(QStringLiteral("AXButton"), QStringLiteral("Show previous question"));
            prev->onAction = [this](MemoryAXNode&, const QString&) {
                ++pagePresses;
                if (page > 0)
                    --page;
                redraw();
                if (afterPagePress)
                    afterPagePress();
                return true;
            };
        }
        auto next = nav->add(QStringLiteral("AXButton"), QStringLiteral("Show next question"));
        next->onAction = [this](MemoryAXNode&, const QString&) {
            ++pagePresses;
            if (nextWorks && page + 1 < questions.size())
                ++page;
            redraw();
            if (afterPagePress)
                afterPagePress();
            return true;
        };
        redraw();
    }
    void redraw() {
        card->removeChild(body);
        body = MemoryAXNode::make(QStringLiteral("AXGroup"));
        card->add(body);
        body->add(QStringLiteral("AXStaticText"))
            ->set(QStringLiteral("AXValue"), QStringLiteral("%1 of %2").arg(page + 1).arg(questions.size()));
        for (const QString& label : questions[page]) {
            auto box = body->add(QStringLiteral("AXCheckBox"), label);
            box->onRead = [this](MemoryAXNode&, const QString& what) {
                if (what == QLatin1String("AXValue") && beforeTickRead)
                    std::exchange(beforeTickRead, nullptr)();
            };
            box->set(QStringLiteral("AXValue"), tickedLabels[page].contains(label) ? 1.0 : 0.0);
            box->onAction = [this, label](MemoryAXNode&, const QString&) {
                if (!ticksWork)
                    return false;
                QStringList& ticked = tickedLabels[page];
                if (ticked.contains(label))
                    ticked.removeAll(label);
                else
                    ticked << label;
                if (movesOnTick && page + 1 < questions.size())
                    ++page;
                redraw();
                if (afterTick)
                    afterTick();
                return true;
            };
        }
        const bool last = page + 1 == questions.size();
        auto final = body->add(QStringLiteral("AXButton"), last ? QStringLiteral("Submit") : QStringLiteral("Next"));
        final->onAction = [this, last](MemoryAXNode&, const QString&) {
            ++finalPresses;
            if (onFinalPress)
                onFinalPress();
            if (this->final != Final::works)
                return this->final == Final::ignored;
            if (last) {
                ++submitted;
                s.area->removeChild(card);
            } else {
                ++page;
                redraw();
            }
            return true;
        };
    }
    QStringList ticked(int question) const { return tickedLabels[question]; }
    // The app draws the card's frame anew around the same contents: the old frame goes away.
    void drawAnew() {
        auto frame = MemoryAXNode::make(QStringLiteral("AXGroup"));
        for (const auto& child : card->childNodes()) {
            card->removeChild(child);
            frame->add(child);
        }
        s.area->removeChild(card);
        card->gone = true;
        card = s.area->add(frame);
    }
    // The app draws the whole page anew around the same card: the old page goes away.
    void drawPageAnew() {
        const auto old = s.area;
        s.area = s.window->add(QStringLiteral("AXWebArea"));
        s.area->set(QStringLiteral("AXURL"), *old->attribute(QStringLiteral("AXURL")));
        old->removeChild(card);
        s.area->add(card);
        s.window->removeChild(old);
        old->gone = true;
    }
};

// The app stops answering: every call to any of its nodes fails as a bus fault, as while it is left alone after a
// call went unanswered.
void hang(const std::shared_ptr<MemoryAXNode>& node) {
    node->hung = true;
    for (const auto& child : node->childNodes())
        hang(child);
}

const QUrl chatLink = QUrl(QStringLiteral("claude://claude.ai/chat/") + uuid);

} // namespace

class TestReplier : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void landingAllowsOtherSpacing_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("before");
        QTest::addColumn<QString>("after");
        QTest::addColumn<bool>("landed");
        QTest::newRow("same text") << "Fix the tests"
                                   << ""
                                   << "Fix the tests" << true;
        QTest::newRow("line breaks stored differently")
            << "Line one\r\nLine two and more words beyond the prefix"
            << ""
            << "Line one\nLine two and more words beyond the prefix" << true;
        QTest::newRow("spacing within the prefix") << "a b  c"
                                                   << ""
                                                   << "ab c" << true;
        QTest::newRow("unchanged value") << "hello"
                                         << "hello"
                                         << "hello" << false;
        QTest::newRow("only the later part") << "0123456789abcdefghijklmnopq"
                                             << ""
                                             << "klmnopq" << false;
        QTest::newRow("prefix counts characters a person sees")
            << QString(QStringLiteral("e\u0301").repeated(30)) << "" << QString(QStringLiteral("e\u0301").repeated(24))
            << true;
    }
    void landingAllowsOtherSpacing() {
        QFETCH(QString, text);
        QFETCH(QString, before);
        QFETCH(QString, after);
        QFETCH(bool, landed);
        StandIn s;
        s.box->set(QStringLiteral("AXValue"), after);
        QCOMPARE(Replier::landed(text, AXElement(s.box), before), landed);
    }

    void currentPageLinkReopensKnownPages_data() {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("link");
        QTest::newRow("chat") << "/chat/" + uuid << "claude://claude.ai/chat/" + uuid;
        QTest::newRow("chat with a bad uuid") << "/chat/XYZ"
                                              << "";
        QTest::newRow("code session") << "/epitaxy/x/" + localId
                                      << "claude://code/continue?session=" + localId + "&source=wispdeck";
        QTest::newRow("code home") << "/claude-code-desktop"
                                   << "claude://claude.ai/epitaxy";
        QTest::newRow("cowork") << "/cowork/" + localId << "claude://claude.ai/cowork/" + localId;
        QTest::newRow("cowork without id") << "/cowork"
                                           << "";
        QTest::newRow("recents") << "/recents"
                                 << "claude://claude.ai/new";
        QTest::newRow("settings") << "/settings/profile"
                                  << "";
        QTest::newRow("no path") << "/"
                                 << "";
    }
    void currentPageLinkReopensKnownPages() {
        QFETCH(QString, path);
        QFETCH(QString, link);
        StandIn s;
        s.showPage(QStringLiteral("https://claude.ai") + path);
        const auto found = Replier::currentPageLink(AXElement(s.app));
        QCOMPARE(found ? found->toString() : QString(), link);
    }

    void findsPageAndMessageBox() {
        StandIn s;
        // The chat's page path may go on after the uuid; a longer box label still begins with a known one.
        s.showPage(chatUrl(uuid) + QStringLiteral("-extra"));
        auto group = s.area->childNodes().first();
        auto search = MemoryAXNode::make(QStringLiteral("AXTextArea"), QStringLiteral("Search chats"));
        group->removeChild(s.box);
        group->add(search);
        // A nested web area's text area is not the page's.
        auto nested = group->add(QStringLiteral("AXWebArea"));
        nested->add(QStringLiteral("AXTextArea"), QStringLiteral("Reply to Claude"));
        group->add(s.box);
        const auto page = Replier::page(AXElement(s.app), Replier::Target::chat(uuid));
        QVERIFY(page);
        QCOMPARE(Replier::composer(*page), std::optional<AXElement>(AXElement(s.box)));
        QVERIFY(!Replier::page(AXElement(s.app), Replier::Target::chat(otherUuid)));
        QVERIFY(!Replier::page(AXElement(s.app), Replier::Target::session(localId)));
        // Without a labelled box the first text area serves.
        group->removeChild(s.box);
        QCOMPARE(Replier::composer(*page), std::optional<AXElement>(AXElement(search)));
    }

    void withoutAccessTheTextIsCopied() {
        StandIn s;
        s.ax.trusted = false;
        s.apps.runningApps.removeFirst();
        s.sendReply(QStringLiteral("hello"), Replier::Target::chat(uuid), chatLink);
        QCOMPARE(s.result, Replier::Result::needsPermission());
        QCOMPARE(s.board.string(), QStringLiteral("hello"));
        QVERIFY(s.apps.launched.isEmpty());
        QVERIFY(s.apps.activated.isEmpty());
        QCOMPARE(s.scheduler.waiting(), 0);
    }

    // A check of access, or a lookup of the app, whose call ran out its time (false or none, with a fault): no reason
    // is made up for it (no access, the app not running) and nothing is asked for; the note says to try again.
    void aCheckThatRanOutSaysTheAppDidNotAnswer_data() {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("fault");
        QTest::addColumn<QString>("said");
        const QString answerNote = QStringLiteral("The Claude app didn't answer. Try again in a moment.");
        const QString probeLine = QStringLiteral("Claude app did not answer; try again");
        QTest::newRow("reply, access check")
            << "reply"
            << "trust" << QStringLiteral("The Claude app didn't answer. Your text is copied: try again in a moment.");
        QTest::newRow("answer, access check") << "answer"
                                              << "trust" << answerNote;
        QTest::newRow("answer, app lookup") << "answer"
                                            << "lookup" << answerNote;
        QTest::newRow("typing probe, access check") << "probe"
                                                    << "trust" << probeLine;
        QTest::newRow("typing probe, app lookup") << "probe"
                                                  << "lookup" << probeLine;
    }
    void aCheckThatRanOutSaysTheAppDidNotAnswer() {
        QFETCH(QString, path);
        QFETCH(QString, fault);
        QFETCH(QString, said);
        StandIn s;
        (fault == QLatin1String("trust") ? s.ax.trustRunsOut : s.ax.lookupRunsOut) = true;
        if (path == QLatin1String("reply")) {
            s.sendReply(QStringLiteral("hello"), Replier::Target::chat(uuid), chatLink);
            s.scheduler.runAll();
            QCOMPARE(s.result, Replier::Result::copiedOnly(said));
            QCOMPARE(s.board.string(), QStringLiteral("hello"));
        } else if (path == QLatin1String("answer")) {
            QuestionCard card(s, {{QStringLiteral("A")}});
            s.answerQuestion(0, {QStringLiteral("A")});
            s.scheduler.runAll();
            QCOMPARE(s.answer, (std::pair<bool, std::optional<QString>>{false, said}));
            QCOMPARE(card.finalPresses, 0);
        } else {
            QCOMPARE(Replier::probeBackgroundTyping(Replier::Target::chat(uuid)), said);
        }
        QCOMPARE(s.ax.trustPrompts, 0);
        QVERIFY(s.apps.launched.isEmpty());
        QVERIFY(s.apps.activated.isEmpty());
        QVERIFY(s.apps.opened.isEmpty());
        QVERIFY(s.sentTexts.isEmpty());
        AX::clearFault();
    }

    void sendsThroughValueAndSendButton_data() {
        QTest::addColumn<QString>("url");
        QTest::addColumn<bool>("chat");
        QTest::addColumn<QString>("before");
        QTest::newRow("chat page") << chatUrl(uuid) << true << "";
        QTest::newRow("session page") << "https://claude.ai/epitaxy/" + localId << false << "";
        QTest::newRow("blank box is overwritten") << chatUrl(uuid) << true << " \n ";
    }
    void sendsThroughValueAndSendButton() {
        QFETCH(QString, url);
        QFETCH(bool, chat);
        QFETCH(QString, before);
        StandIn s;
        s.showPage(url);
        s.box->set(QStringLiteral("AXValue"), before);
        s.board.setString(QStringLiteral("earlier"));
        const auto target = chat ? Replier::Target::chat(uuid) : Replier::Target::session(localId);
        s.sendReply(QStringLiteral("Ship it"), target, chatLink);
        s.scheduler.runAll();
        QCOMPARE(s.result, Replier::Result::sent());
        QCOMPARE(s.sentTexts, QStringList{QStringLiteral("Ship it")});
        // All in the background: the page was showing, no key, no activation, the clipboard untouched.
        QVERIFY(s.apps.opened.isEmpty());
        QVERIFY(s.keys.posted.isEmpty());
        QVERIFY(s.apps.activated.isEmpty());
        QCOMPARE(s.apps.frontmostPid, editorPid);
        QCOMPARE(s.board.string(), QStringLiteral("earlier"));
    }

    void opensThePageAndShowsTheEarlierOneAgain() {
        StandIn s;
        s.showPage(chatUrl(otherUuid));
        s.sendReply(QStringLiteral("hi"), Replier::Target::chat(uuid), chatLink);
        QCOMPARE(s.apps.opened, QList<QUrl>{chatLink});
        // The app shows the page a little later.
        s.scheduler.runFor(0.7);
        s.showPage(chatUrl(uuid));
        s.scheduler.runAll();
        QCOMPARE(s.result, Replier::Result::sent());
        QCOMPARE(s.sentTexts, QStringList{QStringLiteral("hi")});
        QCOMPARE(s.apps.opened, (QList<QUrl>{chatLink, QUrl(QStringLiteral("claude://claude.ai/chat/") + otherUuid)}));
    }

    void aPageItCannotNameAgainStaysOpen() {
        StandIn s;
        s.showPage(QStringLiteral("https://claude.ai/settings"));
        s.sendReply(QStringLiteral("hi"), Replier::Target::chat(uuid), chatLink);
        s.showPage(chatUrl(uuid));
        s.scheduler.runAll();
        QCOMPARE(s.result, Replier::Result::sent());
        QCOMPARE(s.apps.opened, QList<QUrl>{chatLink});
    }

    void leavesADraftAlone() {
        StandIn s;
        s.box->set(QStringLiteral("AXValue"), QStringLiteral("my draft"));
        s.sendReply(QStringLiteral("hi"), Replier::Target::chat(uuid), chatLink);
        s.scheduler.runAll();
        QCOMPARE(s.result->kind, Replier::Result::Kind::copiedOnly);
        QVERIFY(s.result->note.contains(QStringLiteral("unsent draft")));
        QCOMPARE(s.value(), QStringLiteral("my draft"));
        QCOMPARE(s.board.string(), QStringLiteral("hi"));
    }

    // Reads of the box whose call ran out its time (an empty value and a fault): a draft the box may hold is not
    // typed over, and a text that may have landed is not pasted in a second time.
    void aReadOfTheBoxThatRanOutIsNoEmptyBox() {
        StandIn s;
        s.box->set(QStringLiteral("AXValue"), QStringLiteral("my draft"));
        s.box->runsOut.insert(QStringLiteral("AXValue"), QString());
        s.sendReply(QStringLiteral("hi"), Replier::Target::chat(uuid), chatLink);
        s.scheduler.runAll();
        QCOMPARE(s.result, Replier::Result::copiedOnly(
                               QStringLiteral("The Claude app didn't show that chat in time. Your text is copied.")));
        for (const auto& [attribute, value] : s.box->sets())
            QVERIFY(attribute != QLatin1String("AXValue"));
        s.box->runsOut.clear();
        QCOMPARE(s.value(), QStringLiteral("my draft"));
    }
    void aReadOfTheTypedTextThatRanOutIsLookedAtAgain() {
        StandIn s;
        s.sendReply(QStringLiteral("hi"), Replier::Target::chat(uuid), chatLink);
        s.scheduler.runFor(0.1);
        s.box->runsOut.insert(QStringLiteral("AXValue"), QString());
        s.scheduler.runFor(0.4);
        QVERIFY(!s.result);
        s.box->runsOut.clear();
        s.scheduler.runAll();
        QCOMPARE(s.result, Replier::Result::sent());
        QCOMPARE(s.sentTexts, QStringList{QStringLiteral("hi")});
        QVERIFY(s.keys.posted.isEmpty());
        QVERIFY(s.apps.activated.isEmpty());
    }

    // A set of the box's value that ran out its time may still be applied by the app: the box is read before the text
    // is pasted, so that a late set is not doubled by the paste.
    void aSetThatRanOutIsReadBeforePasting_data() {
        QTest::addColumn<bool>("appliedLate");
        QTest::newRow("applied late: sent as set") << true;
        QTest::newRow("never applied: pasted") << false;
    }
    void aSetThatRanOutIsReadBeforePasting() {
        QFETCH(bool, appliedLate);
        StandIn s;
        s.box->setsRunOut.insert(QStringLiteral("AXValue"), appliedLate);
        s.board.setString(QStringLiteral("earlier"));
        s.sendReply(QStringLiteral("hi"), Replier::Target::chat(uuid), chatLink);
        s.scheduler.runAll();
        QCOMPARE(s.result, Replier::Result::sent());
        QCOMPARE(s.sentTexts, QStringList{QStringLiteral("hi")});
        QCOMPARE(s.keys.posted.isEmpty(), appliedLate);
        QCOMPARE(s.board.string(), QStringLiteral("earlier"));
        AX::clearFault();
    }

    // A fault met earlier in the caller's step is not the end's own: the box is still found among the last messages,
    // without reading the whole chat.
    void theBoxIsFoundAtTheEndAfterAnEarlierFault() {
        StandIn s;
        s.area->removeChild(s.area->childNodes().first());
        auto list = s.area->add(QStringLiteral("AXGroup"));
        QList<std::shared_ptr<MemoryAXNode>> messages;
        for (int i = 0; i < 60; ++i) {
            messages << list->add(QStringLiteral("AXGroup"));
            messages.last()->add(QStringLiteral("AXStaticText"))->set(QStringLiteral("AXValue"), QStringLiteral("m"));
        }
        auto form = s.area->add(QStringLiteral("AXGroup"));
        form->add(s.box);
        const auto page = Replier::page(AXElement(s.app), Replier::Target::chat(uuid));
        QVERIFY(page);
        AX::clearFault();
        AX::noteFault();
        QCOMPARE(Replier::composer(*page), std::optional<AXElement>(AXElement(s.box)));
        // Only the list's last few messages are read.
        for (int i = 0; i < 30; ++i)
            QCOMPARE(messages[i]->reads(), 0);
        AX::clearFault();
    }

    // The app draws the message box anew at some point of the reply (the old box and Send button go away): the reply
    // finds them afresh at its next read and goes on, rather than reading the old box again and again.
    void aBoxDrawnAnewIsFoundAgain_data() {
        QTest::addColumn<bool>("pastes");
        QTest::addColumn<double>("at");
        QTest::newRow("after the value was set, the text carried over") << false << 0.1;
        QTest::newRow("before the paste") << true << 0.5;
        QTest::newRow("after the paste, the text carried over") << true << 0.8;
    }
    void aBoxDrawnAnewIsFoundAgain() {
        QFETCH(bool, pastes);
        QFETCH(double, at);
        StandIn s;
        if (pastes)
            s.box->readOnly << QStringLiteral("AXValue");
        s.sendReply(QStringLiteral("hi"), Replier::Target::chat(uuid), chatLink);
        s.scheduler.runFor(at);
        s.redrawForm(true);
        s.scheduler.runAll();
        QCOMPARE(s.result, Replier::Result::sent());
        QCOMPARE(s.sentTexts, QStringList{QStringLiteral("hi")});
        QCOMPARE(s.keys.posted.size(), pastes ? 1 : 0);
        AX::clearFault();
    }

    // The app moves to another chat in place while a reply is under way: nothing more is typed, pasted or pressed
    // there, and the reply ends unsent with its text on the clipboard and a note that says why. A move after Send was
    // pressed in the reply's chat changes nothing.
    void aReplyActsOnlyInItsChat_data() {
        QTest::addColumn<QString>("when");
        QTest::addColumn<bool>("pastes");
        QTest::addColumn<bool>("keepText");
        QTest::newRow("before the text goes in") << "first read" << false << false;
        QTest::newRow("before the text goes in, to a chat with a draft") << "first read, draft" << false << false;
        QTest::newRow("after the text was set, the box emptied") << "typed read" << false << false;
        QTest::newRow("after the text was set, the text carried over") << "typed read" << false << true;
        QTest::newRow("before the paste") << "focus read" << true << false;
        QTest::newRow("after the paste, the text carried over") << "pasted" << true << true;
        QTest::newRow("after Send") << "sent" << false << false;
    }
    void aReplyActsOnlyInItsChat() {
        QFETCH(QString, when);
        QFETCH(bool, pastes);
        QFETCH(bool, keepText);
        StandIn s;
        if (pastes)
            s.box->readOnly << QStringLiteral("AXValue");
        s.board.setString(QStringLiteral("earlier"));
        bool moved = false;
        const auto move = [&] {
            if (!std::exchange(moved, true))
                s.moveTo(chatUrl(otherUuid), keepText,
                         when.endsWith(QLatin1String("draft")) ? QStringLiteral("their draft") : QString());
        };
        int valueReads = 0;
        s.box->onRead = [&](MemoryAXNode&, const QString& what) {
            if (what == QLatin1String("AXValue") && ++valueReads == (when.startsWith("first read") ? 1 : 2) &&
                (when.startsWith(QLatin1String("first read")) || when == QLatin1String("typed read")))
                move();
            // The focus is read as the paste is about to go in.
            if (what == QLatin1String("AXFocused") && when == QLatin1String("focus read") && s.keys.posted.isEmpty() &&
                s.apps.frontmostPid == claudePid)
                move();
        };
        if (when == QLatin1String("pasted"))
            s.afterPaste = move;
        if (when == QLatin1String("sent"))
            s.send->onAction = [&](MemoryAXNode&, const QString&) {
                s.submit();
                move();
                return true;
            };
        s.sendReply(QStringLiteral("hi there"), Replier::Target::chat(uuid), chatLink);
        s.scheduler.runAll();
        QVERIFY(moved);
        if (when == QLatin1String("sent")) {
            QCOMPARE(s.result, Replier::Result::sent());
            QCOMPARE(s.sentTexts, QStringList{QStringLiteral("hi there")});
            return;
        }
        QCOMPARE(s.result,
                 Replier::Result::copiedOnly(QStringLiteral(
                     "The Claude app moved to another chat, so the reply wasn't sent. Your text is copied.")));
        QVERIFY(s.sentTexts.isEmpty());
        QCOMPARE(s.board.string(), QStringLiteral("hi there"));
        QCOMPARE(s.keys.posted.size(), when == QLatin1String("pasted") ? 1 : 0);
        QCOMPARE(s.apps.frontmostPid, editorPid);
        AX::clearFault();
    }

    // A set of the text that ran out and that the app applies after the box was read: the text never lands twice, and
    // what lands twice all the same (applied between the last read and the keys) is never sent.
    void aLateSetIsNotPastedAgain_data() {
        QTest::addColumn<bool>("beforeTheKeys");
        QTest::newRow("applied as the paste gets ready") << true;
        QTest::newRow("applied as the keys arrive") << false;
    }
    void aLateSetIsNotPastedAgain() {
        QFETCH(bool, beforeTheKeys);
        StandIn s;
        s.box->setsRunOut.insert(QStringLiteral("AXValue"), false);
        bool applied = false;
        const auto apply = [&] {
            if (!std::exchange(applied, true))
                s.box->set(QStringLiteral("AXValue"), QStringLiteral("hi there"));
        };
        if (beforeTheKeys) {
            s.box->onRead = [&](MemoryAXNode&, const QString& what) {
                if (what == QLatin1String("AXFocused") && s.apps.frontmostPid == claudePid)
                    apply();
            };
        } else {
            s.beforePaste = apply;
        }
        s.sendReply(QStringLiteral("hi there"), Replier::Target::chat(uuid), chatLink);
        s.scheduler.runAll();
        QVERIFY(applied);
        if (beforeTheKeys) {
            QCOMPARE(s.result, Replier::Result::sent());
            QCOMPARE(s.sentTexts, QStringList{QStringLiteral("hi there")});
            QVERIFY(s.keys.posted.isEmpty());
        } else {
            QCOMPARE(s.result->kind, Replier::Result::Kind::copiedOnly);
            QVERIFY(s.result->note.startsWith(QStringLiteral("Your text landed twice")));
            QVERIFY(s.sentTexts.isEmpty());
        }
        AX::clearFault();
    }

    // Text the user types into the box while the paste gets ready is neither added to nor sent.
    void aBoxTypedIntoMeanwhileIsLeftAlone() {
        StandIn s;
        s.box->readOnly << QStringLiteral("AXValue");
        s.box->onRead = [&](MemoryAXNode&, const QString& what) {
            if (what == QLatin1String("AXFocused") && s.apps.frontmostPid == claudePid)
                s.box->set(QStringLiteral("AXValue"), QStringLiteral("my own words"));
        };
        s.sendReply(QStringLiteral("hi there"), Replier::Target::chat(uuid), chatLink);
        s.scheduler.runAll();
        QCOMPARE(s.result->kind, Replier::Result::Kind::copiedOnly);
        QVERIFY(s.keys.posted.isEmpty());
        QVERIFY(s.sentTexts.isEmpty());
        QCOMPARE(s.value(), QStringLiteral("my own words"));
        QCOMPARE(s.board.string(), QStringLiteral("hi there"));
    }

    void timesOutWhenTheAppNeverShowsThePage_data() {
        QTest::addColumn<bool>("running");
        QTest::addColumn<bool>("installed");
        QTest::addColumn<double>("seconds");
        QTest::newRow("running") << true << true << 10.0;
        QTest::newRow("not running, not installed") << false << false << 25.0;
    }
    void timesOutWhenTheAppNeverShowsThePage() {
        QFETCH(bool, running);
        QFETCH(bool, installed);
        QFETCH(double, seconds);
        StandIn s;
        s.showPage(chatUrl(otherUuid));
        if (!running)
            s.apps.runningApps.removeFirst();
        if (!installed)
            s.apps.entries.clear();
        const double start = Clock::now();
        s.sendReply(QStringLiteral("late"), Replier::Target::chat(uuid), chatLink);
        QCOMPARE(s.apps.launched.size(), 0);
        s.scheduler.runAll();
        QCOMPARE(s.result, Replier::Result::copiedOnly(
                               QStringLiteral("The Claude app didn't show that chat in time. Your text is copied.")));
        QVERIFY(Clock::now() - start >= seconds && Clock::now() - start < seconds + 1);
        QCOMPARE(s.board.string(), QStringLiteral("late"));
    }

    void launchesTheAppInTheBackground() {
        StandIn s;
        s.apps.runningApps.removeFirst();
        s.sendReply(QStringLiteral("x"), Replier::Target::chat(uuid), chatLink);
        QCOMPARE(s.apps.launched.size(), 1);
        QCOMPARE(s.apps.launched.first().id, ClaudeApp::bundleId);
    }

    // Without a Send button the app is brought forward and Return posted, but only while it is in front.
    void fallsBackToReturnOnlyWhileTheAppIsFrontmost_data() {
        QTest::addColumn<bool>("userSwitchesAway");
        QTest::newRow("app stays in front") << false;
        QTest::newRow("user switched away") << true;
    }
    void fallsBackToReturnOnlyWhileTheAppIsFrontmost() {
        QFETCH(bool, userSwitchesAway);
        StandIn s;
        s.showPage(chatUrl(uuid), false);
        s.sendReply(QStringLiteral("by keys"), Replier::Target::chat(uuid), chatLink);
        // Up to the press: the value was set 0.4 s ago and the app is asked to come forward.
        s.scheduler.runFor(0.4);
        QCOMPARE(s.apps.frontmostPid, claudePid);
        if (userSwitchesAway)
            s.apps.frontmostPid = editorPid;
        s.scheduler.runAll();
        if (userSwitchesAway) {
            QVERIFY(s.keys.posted.isEmpty());
            QCOMPARE(s.result->kind, Replier::Result::Kind::copiedOnly);
            QVERIFY(s.result->note.startsWith(QStringLiteral("Your text is in the message box")));
            QCOMPARE(s.value(), QStringLiteral("by keys"));
            QCOMPARE(s.board.string(), QStringLiteral("by keys"));
        } else {
            QCOMPARE(s.keys.posted, (QList<MemoryKeyboard::Press>{{Keys::returnKey, 0}}));
            QCOMPARE(s.result, Replier::Result::sent());
            QCOMPARE(s.sentTexts, QStringList{QStringLiteral("by keys")});
        }
        // The front goes back to the editor either way.
        QCOMPARE(s.apps.frontmostPid, editorPid);
    }

    void pastesWhenTheValueIsIgnored_data() {
        QTest::addColumn<bool>("hadString");
        QTest::newRow("clipboard held text") << true;
        QTest::newRow("clipboard held an image") << false;
    }
    void pastesWhenTheValueIsIgnored() {
        QFETCH(bool, hadString);
        StandIn s;
        s.box->readOnly << QStringLiteral("AXValue");
        if (hadString)
            s.board.setString(QStringLiteral("earlier"));
        else
            s.board.data = {{QStringLiteral("image/png"), QByteArray("png")}};
        s.sendReply(QStringLiteral("pasted text"), Replier::Target::chat(uuid), chatLink);
        s.scheduler.runAll();
        QCOMPARE(s.result, Replier::Result::sent());
        QCOMPARE(s.sentTexts, QStringList{QStringLiteral("pasted text")});
        QCOMPARE(s.keys.posted, (QList<MemoryKeyboard::Press>{{Keys::v, KeyFlags::command}}));
        QCOMPARE(s.board.string(), hadString ? QStringLiteral("earlier") : QStringLiteral("pasted text"));
        QCOMPARE(s.apps.frontmostPid, editorPid);
    }

    // A paste that cannot be made never ends as a reported send, and the text is on the clipboard, at quit too.
    void failedPasteKeepsTheText_data() {
        QTest::addColumn<bool>("focusRefused");
        QTest::addColumn<bool>("keysWork");
        QTest::newRow("box takes no focus") << true << true;
        QTest::newRow("keys cannot be posted") << false << false;
    }
    void failedPasteKeepsTheText() {
        QFETCH(bool, focusRefused);
        QFETCH(bool, keysWork);
        StandIn s;
        s.box->readOnly << QStringLiteral("AXValue");
        if (focusRefused)
            s.box->readOnly << QStringLiteral("AXFocused");
        s.keys.works = keysWork;
        s.board.setString(QStringLiteral("earlier"));
        s.sendReply(QStringLiteral("keep me"), Replier::Target::chat(uuid), chatLink);
        s.scheduler.runAll();
        QCOMPARE(s.result->kind, Replier::Result::Kind::copiedOnly);
        QVERIFY(s.result->note.startsWith(QStringLiteral("Couldn't put the cursor")));
        QVERIFY(s.sentTexts.isEmpty());
        QCOMPARE(s.board.string(), QStringLiteral("keep me"));
        Replier::settleClipboardAtQuit();
        QCOMPARE(s.board.string(), QStringLiteral("keep me"));
        QCOMPARE(s.apps.frontmostPid, editorPid);
    }

    void waitsForTheBoxToEmptyAfterSend_data() {
        QTest::addColumn<bool>("empties");
        QTest::addColumn<double>("seconds");
        QTest::newRow("box empties at once") << true << 0.4;
        QTest::newRow("box keeps its text") << false << 4.4;
    }
    void waitsForTheBoxToEmptyAfterSend() {
        QFETCH(bool, empties);
        QFETCH(double, seconds);
        StandIn s;
        if (!empties)
            s.send->onAction = nullptr;
        const double start = Clock::now();
        s.sendReply(QStringLiteral("x"), Replier::Target::chat(uuid), chatLink);
        // Up to the result: the call's deadline step waits behind it.
        while (!s.result && s.scheduler.runNext()) {
        }
        QCOMPARE(s.result, Replier::Result::sent());
        QVERIFY(qAbs(Clock::now() - start - seconds) < 0.2);
    }

    // The accessibility thread busy past the deadline (waiting on a frozen app, another component's work): the
    // store's reply still ends by its deadline, from the main thread, with the text on the clipboard.
    void endsByItsDeadlineWhileTheThreadIsBusy() {
        MemoryPasteboard board;
        Pasteboard::install(&board);
        QSemaphore busy;
        AccessibilityThread::post([&busy] { busy.tryAcquire(1, 15000); });
        ClaudeAppReplier replier;
        std::optional<Replier::Result> result;
        qint64 took = -1;
        QElapsedTimer t;
        t.start();
        replier.send(QStringLiteral("in time"), Replier::Target::chat(uuid), chatLink, [&](Replier::Result r) {
            QVERIFY2(!result, "completion called twice");
            result = r;
            took = t.elapsed();
        });
        QTRY_VERIFY_WITH_TIMEOUT(result.has_value(), 12000);
        busy.release();
        // The thread, free again, finds the reply over and does nothing more.
        AccessibilityThread::run([] {});
        QTest::qWait(50);
        Pasteboard::install(nullptr);
        QVERIFY2(took <= 10000, qPrintable(QString::number(took)));
        QCOMPARE(*result, Replier::Result::copiedOnly(
                              QStringLiteral("The Claude app didn't show that chat in time. Your text is copied.")));
        QCOMPARE(board.string(), QStringLiteral("in time"));
    }

    // ---- Question cards ----

    void answersAMultiQuestionCardPageByPage() {
        StandIn s;
        QuestionCard card(s, {{"Red", "Green (recommended)", "Greenish"}, {"Small", "Large"}, {"Yes", "No"}});
        s.answerQuestion(0, {QStringLiteral("Green")});
        s.scheduler.runAll();
        QCOMPARE(s.answer, (std::pair<bool, std::optional<QString>>{true, std::nullopt}));
        QCOMPARE(card.ticked(0), QStringList{QStringLiteral("Green (recommended)")});
        QCOMPARE(card.page, 1);

        s.answer.reset();
        s.answerQuestion(1, {QStringLiteral("Large")});
        s.scheduler.runAll();
        QVERIFY(s.answer->first);
        QCOMPARE(card.ticked(1), QStringList{QStringLiteral("Large")});

        s.answer.reset();
        s.answerQuestion(2, {QStringLiteral("No")});
        s.scheduler.runAll();
        QVERIFY(s.answer->first);
        QCOMPARE(card.ticked(2), QStringList{QStringLiteral("No")});
        QCOMPARE(card.submitted, 1);
    }

    void answerFailures_data() {
        QTest::addColumn<int>("start");
        QTest::addColumn<int>("step");
        QTest::addColumn<QStringList>("choices");
        QTest::addColumn<bool>("withPrev");
        QTest::addColumn<bool>("nextWorks");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<QString>("note");
        QTest::addColumn<int>("pagePresses");
        const QStringList green{QStringLiteral("Green")};
        QTest::newRow("already there") << 1 << 1 << green << true << true << true << "" << 0;
        QTest::newRow("two back") << 2 << 0 << green << true << true << true << "" << 2;
        QTest::newRow("back without prev") << 2 << 0 << green << false << true << false
                                           << "Couldn't reach that question in the Claude app. Open it to answer." << 0;
        QTest::newRow("next does nothing") << 0 << 2 << green << true << false << false
                                           << "Couldn't reach that question in the Claude app. Open it to answer." << 6;
        QTest::newRow("no such option") << 0 << 0 << QStringList{QStringLiteral("Gre")} << true << true << false
                                        << "Couldn't find \"Gre\" in the Claude app. Open it to answer." << 0;
        QTest::newRow("option continues with a comma")
            << 0 << 0 << QStringList{QStringLiteral("Blue")} << true << true << false
            << "Couldn't find \"Blue\" in the Claude app. Open it to answer." << 0;
    }
    void answerFailures() {
        QFETCH(int, start);
        QFETCH(int, step);
        QFETCH(QStringList, choices);
        QFETCH(bool, withPrev);
        QFETCH(bool, nextWorks);
        QFETCH(bool, ok);
        QFETCH(QString, note);
        QFETCH(int, pagePresses);
        StandIn s;
        const QStringList question = {QStringLiteral("Red"), QStringLiteral("Green"), QStringLiteral("Blue, dark")};
        QuestionCard card(s, {question, question, question}, withPrev);
        card.page = start;
        card.nextWorks = nextWorks;
        card.redraw();
        s.answerQuestion(step, choices);
        s.scheduler.runAll();
        QCOMPARE(s.answer->first, ok);
        QCOMPARE(s.answer->second.value_or(QString()), note);
        QCOMPARE(card.pagePresses, pagePresses);
        if (ok)
            QCOMPARE(card.ticked(step), QStringList{QStringLiteral("Green")});
    }

    void keepsTicksAndTakesTheFirstMatch() {
        StandIn s;
        QuestionCard card(s, {{QStringLiteral("Green"), QStringLiteral("Green (recommended)"), QStringLiteral("Red")}});
        card.tickedLabels[0] = {QStringLiteral("Green")};
        card.redraw();
        s.answerQuestion(0, {QStringLiteral("Green"), QStringLiteral("Red")});
        s.scheduler.runAll();
        QVERIFY(s.answer->first);
        // A ticked option is not pressed again; the second option matching "Green" is left alone.
        QCOMPARE(card.ticked(0), (QStringList{QStringLiteral("Green"), QStringLiteral("Red")}));
        QCOMPARE(card.submitted, 1);
    }

    void aCardThatMovesOnByItselfNeedsNoPress() {
        StandIn s;
        QuestionCard card(s, {{QStringLiteral("A"), QStringLiteral("B")}, {QStringLiteral("C")}});
        card.movesOnTick = true;
        s.answerQuestion(0, {QStringLiteral("B")});
        s.scheduler.runAll();
        QVERIFY(s.answer->first);
        QCOMPARE(card.finalPresses, 0);
        QCOMPARE(card.ticked(0), QStringList{QStringLiteral("B")});
    }

    void aCardWithoutCounterShowsItsFirstQuestion() {
        StandIn s;
        QuestionCard card(s, {{QStringLiteral("A")}, {QStringLiteral("B")}});
        card.body->removeChild(card.body->childNodes().first());
        s.answerQuestion(0, {QStringLiteral("A")});
        s.scheduler.runAll();
        QVERIFY(s.answer->first);
        QCOMPARE(card.pagePresses, 0);
        QCOMPARE(card.ticked(0), QStringList{QStringLiteral("A")});
    }

    // An answer is reported given only when its presses were made and a read the app answered shows the card gone or
    // on another question; otherwise the card stays in the panel and the note says so.
    void anAnswerNotSeenGivenIsAFailure_data() {
        QTest::addColumn<QString>("fault");
        QTest::addColumn<QString>("note");
        const QString finish = QStringLiteral("Couldn't press Next in the Claude app. Open it to finish.");
        QTest::newRow("app stops answering after the ticks") << "hang" << finish;
        QTest::newRow("submit press fails") << "fails" << finish;
        QTest::newRow("submit press ignored") << "ignored" << finish;
        QTest::newRow("tick press fails")
            << "tick" << QStringLiteral("Couldn't reach that question in the Claude app. Open it to answer.");
    }
    void anAnswerNotSeenGivenIsAFailure() {
        QFETCH(QString, fault);
        QFETCH(QString, note);
        StandIn s;
        QuestionCard card(s, {{QStringLiteral("A"), QStringLiteral("B")}});
        card.ticksWork = fault != QLatin1String("tick");
        if (fault == QLatin1String("fails"))
            card.final = QuestionCard::Final::fails;
        else if (fault == QLatin1String("ignored"))
            card.final = QuestionCard::Final::ignored;
        s.answerQuestion(0, {QStringLiteral("B")});
        if (fault == QLatin1String("hang"))
            hang(s.app);
        s.scheduler.runAll();
        QCOMPARE(s.answer, (std::pair<bool, std::optional<QString>>{false, note}));
        QCOMPARE(card.submitted, 0);
        QCOMPARE(card.finalPresses, fault == QLatin1String("fails") || fault == QLatin1String("ignored") ? 1 : 0);
        // Nothing is reopened: the app stays on the question's page.
        QVERIFY(s.apps.opened.isEmpty());
    }

    // The card redraws a moment after Submit: the answer counts once it is seen gone.
    void aCardThatGoesLateIsAnswered() {
        StandIn s;
        QuestionCard card(s, {{QStringLiteral("A"), QStringLiteral("B")}});
        card.final = QuestionCard::Final::ignored;
        s.answerQuestion(0, {QStringLiteral("A")});
        s.scheduler.runFor(0.5);
        QVERIFY(!s.answer);
        s.area->removeChild(card.card);
        s.scheduler.runAll();
        QCOMPARE(s.answer, (std::pair<bool, std::optional<QString>>{true, std::nullopt}));
    }

    // A read whose call ran out its time answers a default value (an empty label, an unticked box, no parent) and
    // notes a fault: nothing is decided from it. The card is neither pressed on nor reported answered, gone or moved
    // on, and a box is not pressed for it.
    void aReadThatRanOutDecidesNothing_data() {
        QTest::addColumn<QString>("fault");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<QString>("note");
        QTest::addColumn<int>("pagePresses");
        QTest::addColumn<int>("finalPresses");
        const QString unreachable =
            QStringLiteral("Couldn't reach that question in the Claude app. Open it to answer.");
        const QString finish = QStringLiteral("Couldn't press Next in the Claude app. Open it to finish.");
        const QString notFound = QStringLiteral("Couldn't find the question in the Claude app. Open it to answer.");
        QTest::newRow("a ticked box reads unticked") << "ticked box" << false << unreachable << 0 << 0;
        QTest::newRow("the card's frame reads as its Next button") << "parent" << false << notFound << 0 << 0;
        QTest::newRow("the counter reads missing after the press") << "counter" << false << finish << 0 << 1;
        QTest::newRow("Next reads missing after the press") << "next label" << false << finish << 0 << 1;
        QTest::newRow("a read right after the press is looked at again") << "once" << true << "" << 0 << 1;
    }
    void aReadThatRanOutDecidesNothing() {
        QFETCH(QString, fault);
        QFETCH(bool, ok);
        QFETCH(QString, note);
        QFETCH(int, pagePresses);
        QFETCH(int, finalPresses);
        StandIn s;
        const QStringList question = {QStringLiteral("A"), QStringLiteral("B")};
        QuestionCard card(s, {question, question, question});
        card.page = 1;
        card.tickedLabels[1] = {QStringLiteral("B")};
        card.final = QuestionCard::Final::ignored;
        card.redraw();
        const auto next = card.nav->childNodes().last();
        const auto box = card.body->childNodes().at(2);
        const auto counter = card.body->childNodes().first();
        if (fault == QLatin1String("ticked box"))
            box->runsOut.insert(QStringLiteral("AXValue"), 0.0);
        else if (fault == QLatin1String("parent"))
            next->runsOut.insert(QStringLiteral("AXParent"), std::monostate{});
        card.onFinalPress = [&] {
            if (fault == QLatin1String("counter"))
                counter->runsOut.insert(QStringLiteral("AXValue"), QString());
            else if (fault == QLatin1String("next label") || fault == QLatin1String("once"))
                next->runsOut.insert(QStringLiteral("AXTitle"), QString());
        };
        s.answerQuestion(1, {QStringLiteral("B")});
        if (fault == QLatin1String("once")) {
            // The app answers again, and the card goes.
            s.scheduler.runFor(0.4);
            QVERIFY(!s.answer);
            next->runsOut.clear();
            s.area->removeChild(card.card);
        }
        s.scheduler.runAll();
        QVERIFY(s.answer);
        QCOMPARE(s.answer->first, ok);
        QCOMPARE(s.answer->second.value_or(QString()), note);
        QCOMPARE(card.pagePresses, pagePresses);
        QCOMPARE(card.finalPresses, finalPresses);
        QCOMPARE(card.page, 1);
        QCOMPARE(card.ticked(1), QStringList{QStringLiteral("B")});
        QVERIFY(s.apps.opened.isEmpty());
    }

    // The app draws the card's frame anew as it pages, or the whole page anew before Submit (what was found of them
    // goes away): the answer finds them afresh and goes on.
    void aCardDrawnAnewIsFoundAgain_data() {
        QTest::addColumn<bool>("wholePage");
        QTest::newRow("the card's frame, as it pages") << false;
        QTest::newRow("the page, before Submit") << true;
    }
    void aCardDrawnAnewIsFoundAgain() {
        QFETCH(bool, wholePage);
        StandIn s;
        const QStringList question = {QStringLiteral("A"), QStringLiteral("B")};
        QuestionCard card(s, {question, question, question});
        if (wholePage) {
            card.page = 2;
            card.redraw();
        } else {
            card.afterPagePress = [&card] { card.drawAnew(); };
        }
        s.answerQuestion(2, {QStringLiteral("B")});
        if (wholePage) {
            s.scheduler.runFor(0.1);
            card.drawPageAnew();
        }
        s.scheduler.runAll();
        QCOMPARE(s.answer, (std::pair<bool, std::optional<QString>>{true, std::nullopt}));
        QCOMPARE(card.ticked(2), QStringList{QStringLiteral("B")});
        QCOMPARE(card.submitted, 1);
        QCOMPARE(card.pagePresses, wholePage ? 0 : 2);
        AX::clearFault();
    }

    // A read that tells nothing right before Submit is pressed is looked at again (the card redraws after a tick).
    void aReadBeforeThePressThatRanOutIsLookedAtAgain() {
        StandIn s;
        QuestionCard card(s, {{QStringLiteral("A"), QStringLiteral("B")}});
        const auto next = card.nav->childNodes().last();
        s.answerQuestion(0, {QStringLiteral("B")});
        s.scheduler.runFor(0.1);
        next->runsOut.insert(QStringLiteral("AXTitle"), QString());
        s.scheduler.runFor(0.4);
        QVERIFY(!s.answer);
        next->runsOut.clear();
        s.scheduler.runAll();
        QCOMPARE(s.answer, (std::pair<bool, std::optional<QString>>{true, std::nullopt}));
        QCOMPARE(card.submitted, 1);
        QCOMPARE(card.ticked(0), QStringList{QStringLiteral("B")});
    }

    // The app moves to another session in place while an answer is under way, to one that shows a card of its own:
    // nothing is paged, ticked or pressed there, and the answer ends unanswered with a note that says why.
    void anAnswerActsOnlyInItsChat_data() {
        QTest::addColumn<QString>("when");
        QTest::newRow("on the paging press") << "page";
        QTest::newRow("before the tick") << "tick read";
        QTest::newRow("after the tick, before Submit") << "ticked";
    }
    void anAnswerActsOnlyInItsChat() {
        QFETCH(QString, when);
        StandIn s;
        const QStringList question = {QStringLiteral("A"), QStringLiteral("B")};
        QuestionCard card(s, {question, question});
        const auto move = [&] {
            s.area->set(QStringLiteral("AXURL"), QUrl(QStringLiteral("https://claude.ai/epitaxy/local_other-9")));
        };
        int step = 0;
        if (when == QLatin1String("page")) {
            step = 1;
            card.afterPagePress = move;
        } else if (when == QLatin1String("tick read")) {
            card.beforeTickRead = move;
        } else {
            card.afterTick = move;
        }
        s.answerQuestion(step, {QStringLiteral("B")});
        s.scheduler.runAll();
        QCOMPARE(s.answer,
                 (std::pair<bool, std::optional<QString>>{
                     false, QStringLiteral("The Claude app moved to another chat, so the question wasn't answered. "
                                           "Open it to answer.")}));
        QCOMPARE(card.pagePresses, step);
        QCOMPARE(card.finalPresses, 0);
        // What was ticked was ticked before the move, in the answer's own session.
        QCOMPARE(card.ticked(step), when == QLatin1String("ticked") ? question.mid(1) : QStringList());
        AX::clearFault();
    }

    // The app draws the paging buttons anew after a press: the next press meets the old button gone, and the card is
    // found afresh rather than pressing the gone button again and again.
    void aPagingButtonGoneIsFoundAfresh() {
        StandIn s;
        const QStringList question = {QStringLiteral("A"), QStringLiteral("B")};
        QuestionCard card(s, {question, question, question});
        card.afterPagePress = [&card] {
            card.afterPagePress = nullptr;
            const auto old = card.nav->childNodes().last();
            auto fresh = MemoryAXNode::make(QStringLiteral("AXButton"), QStringLiteral("Show next question"));
            fresh->onAction = old->onAction;
            card.nav->removeChild(old);
            old->gone = true;
            card.nav->add(fresh);
        };
        s.answerQuestion(2, {QStringLiteral("B")});
        s.scheduler.runAll();
        QCOMPARE(s.answer, (std::pair<bool, std::optional<QString>>{true, std::nullopt}));
        QCOMPARE(card.pagePresses, 2);
        QCOMPARE(card.ticked(2), QStringList{QStringLiteral("B")});
        QCOMPARE(card.submitted, 1);
        AX::clearFault();
    }

    void answerNeedsAccessTheAppAndTheCard_data() {
        QTest::addColumn<bool>("trusted");
        QTest::addColumn<bool>("running");
        QTest::addColumn<QString>("note");
        QTest::addColumn<double>("seconds");
        QTest::newRow("no access") << false << true << "Turn on Wispdeck in Accessibility settings first." << 0.0;
        QTest::newRow("app not running") << true << false << "The Claude app isn't running." << 0.0;
        QTest::newRow("no card") << true << true << "Couldn't find the question in the Claude app. Open it to answer."
                                 << 10.0;
    }
    void answerNeedsAccessTheAppAndTheCard() {
        QFETCH(bool, trusted);
        QFETCH(bool, running);
        QFETCH(QString, note);
        QFETCH(double, seconds);
        StandIn s;
        s.ax.trusted = trusted;
        if (!running)
            s.apps.runningApps.removeFirst();
        const double start = Clock::now();
        s.answerQuestion(0, {QStringLiteral("A")});
        s.scheduler.runAll();
        QCOMPARE(s.answer, (std::pair<bool, std::optional<QString>>{false, note}));
        QVERIFY(Clock::now() - start >= seconds && Clock::now() - start < seconds + 1);
        // Without access the desktop is asked for it.
        QCOMPARE(s.ax.trustPrompts, trusted ? 0 : 1);
        // The app is never launched for an answer; a page is opened only while looking for the card.
        QVERIFY(s.apps.launched.isEmpty());
        QCOMPARE(s.apps.opened.size(), seconds > 0 ? 1 : 0);
    }

    void showsTheEarlierPageAfterTheLastQuestion() {
        StandIn s;
        const QUrl sessionLink = *DesktopSessions::sessionLink(localId);
        const QUrl earlier(QStringLiteral("claude://claude.ai/chat/") + otherUuid);
        s.showPage(chatUrl(otherUuid));
        s.answerQuestion(0, {QStringLiteral("A")});
        QCOMPARE(s.apps.opened, QList<QUrl>{sessionLink});
        // The app opens the session's page with its card.
        QuestionCard card(s, {{QStringLiteral("A")}, {QStringLiteral("B")}, {QStringLiteral("C")}});
        s.scheduler.runAll();
        QVERIFY(s.answer->first);
        QCOMPARE(Replier::pendingReturn(), std::optional<QUrl>(earlier));

        for (const QString& choice : {QStringLiteral("B"), QStringLiteral("C")}) {
            s.answer.reset();
            s.answerQuestion(card.page, {choice});
            s.scheduler.runAll();
            QVERIFY(s.answer->first);
        }
        QCOMPARE(card.submitted, 1);
        QCOMPARE(s.apps.opened, (QList<QUrl>{sessionLink, earlier}));
        QVERIFY(!Replier::pendingReturn());
    }

    // ---- Typing probe ----

    void probeReportsEachWayOfTyping_data() {
        QTest::addColumn<QString>("setup");
        QTest::addColumn<QString>("report");
        QTest::newRow("no access") << "untrusted"
                                   << "no access / Claude not running";
        QTest::newRow("app not running") << "stopped"
                                         << "no access / Claude not running";
        QTest::newRow("other page") << "elsewhere"
                                    << "page or message box not found";
        QTest::newRow("draft") << "draft"
                               << "message box has a draft; skipped";
        QTest::newRow("all three ways") << ""
                                        << "label=Write your prompt to Claude | sendButton=true | "
                                           "selectedText: err=0 landed=false send=Send/enabled=true | "
                                           "value: err=0 landed=true send=Send/enabled=true | "
                                           "rangeThenText: err=0 landed=false send=Send/enabled=true | leftover=false";
        QTest::newRow("value refused") << "readonly"
                                       << "label=Write your prompt to Claude | sendButton=true | "
                                          "selectedText: err=0 landed=false send=Send/enabled=true | "
                                          "value: err=-1 landed=false send=Send/enabled=true | "
                                          "rangeThenText: err=0 landed=false send=Send/enabled=true | leftover=false";
    }
    void probeReportsEachWayOfTyping() {
        QFETCH(QString, setup);
        QFETCH(QString, report);
        StandIn s;
        s.send->set(QStringLiteral("AXEnabled"), true);
        if (setup == QLatin1String("untrusted"))
            s.ax.trusted = false;
        else if (setup == QLatin1String("stopped"))
            s.apps.runningApps.removeFirst();
        else if (setup == QLatin1String("elsewhere"))
            s.showPage(chatUrl(otherUuid));
        else if (setup == QLatin1String("draft"))
            s.box->set(QStringLiteral("AXValue"), QStringLiteral("draft"));
        else if (setup == QLatin1String("readonly"))
            s.box->readOnly << QStringLiteral("AXValue");
        QCOMPARE(Replier::probeBackgroundTyping(Replier::Target::chat(uuid)), report);
        QVERIFY(s.sentTexts.isEmpty());
    }

    void probeRouteTakesItsIdRaw_data() {
        QTest::addColumn<QString>("path");
        QTest::addColumn<Replier::Target>("target");
        QTest::newRow("session") << "/debug/probe-typing?session=local_1" << Replier::Target::session("local_1");
        QTest::newRow("chat, raw rest") << "/debug/probe-typing?session=ab%20c&x=1"
                                        << Replier::Target::chat("ab%20c&x=1");
    }
    void probeRouteTakesItsIdRaw() {
        QFETCH(QString, path);
        QFETCH(Replier::Target, target);
        QCOMPARE(DebugRoutes::probeTarget(path), target);
    }
};

QTEST_GUILESS_MAIN(TestReplier)
#include "tst_replier.moc"
