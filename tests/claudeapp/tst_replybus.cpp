// Sends a reply over a private accessibility bus into a Chromium window under Xvfb that shows a page shaped like
// the Claude app's chat page: the page, its message box and the focus are found over AT-SPI, the text goes in by
// keys through XTest, and Send is pressed over AT-SPI.
#include "claudeapp/ChatMirror.h"
#include "claudeapp/ReplierTools.h"
#include "claudeapp/ReplySender.h"
#include "platform/Applications.h"
#include "platform/ClaudeApp.h"
#include "platform/Keyboard.h"
#include "platform/Pasteboard.h"

#include "support/AtspiDesktop.h"
#include "support/Eventually.h"

#include <QtTest>

// X11's macros after Qt's headers.
#include "support/TypingKeyboard.h"

namespace {
const QString kChat = QStringLiteral("0b1c2d3e-4f50-6172-8394-a5b6c7d8e9f0");
} // namespace

class TestReplyBus : public QObject {
    Q_OBJECT

    AtspiDesktop desktop_;
    MemoryApplications apps_;
    MemoryPasteboard board_;
    TypingKeyboard keys_;

private Q_SLOTS:
    void initTestCase() {
        QString why;
        if (!desktop_.startBus(&why))
            QSKIP(qPrintable(QStringLiteral("No accessibility bus can start here: ") + why));
        QVERIFY2(desktop_.openFile(QStringLiteral(WISPDECK_FIXTURES "/claude-app/reply-page.html"),
                                   QStringLiteral("/chat/") + kChat, &why),
                 qPrintable(why));
        // The browser stands in for the Claude app; without a window manager it is the one in front.
        apps_.runningApps = {desktop_.asClaudeApp()};
        apps_.frontmostPid = desktop_.browserPid();
        Applications::install(&apps_);
        Pasteboard::install(&board_);
        Keyboard::install(&keys_);
    }
    void cleanupTestCase() {
        Applications::install(nullptr);
        Pasteboard::install(nullptr);
        Keyboard::install(nullptr);
    }

    void aReplyLandsInTheBoxAndIsSent() {
        const auto onPage = [] {
            const auto app = ChatMirror::claudeElement();
            const auto page = app ? Replier::page(*app, Replier::Target::chat(kChat)) : std::nullopt;
            return page && Replier::composer(*page);
        };
        // The browser needs a few seconds to start, load the page and expose it.
        QVERIFY(eventually(60000, onPage));

        std::optional<Replier::Result> result;
        Replier::send(QStringLiteral("hello world"), Replier::Target::chat(kChat),
                      QUrl(QStringLiteral("claude://claude.ai/chat/") + kChat), [&](Replier::Result r) { result = r; });
        QTRY_VERIFY_WITH_TIMEOUT(result.has_value(), 20000);
        if (result->kind == Replier::Result::Kind::copiedOnly && result->note.startsWith("Couldn't put the cursor"))
            QSKIP("The keys did not reach the browser: this X server gives the keyboard focus elsewhere");
        QCOMPARE(*result, Replier::Result::sent());
        // Chromium takes no text value over AT-SPI: the text went in by keys, then Send was pressed.
        QCOMPARE(keys_.posted, QList<quint16>{Keys::v});
        const auto app = ChatMirror::claudeElement();
        QVERIFY(app);
        const auto page = Replier::page(*app, Replier::Target::chat(kChat));
        QVERIFY(page);
        QTRY_COMPARE_WITH_TIMEOUT(AX::string(*page, QStringLiteral("AXTitle")),
                                  std::optional<QString>(QStringLiteral("Sent: hello world - Claude")), 5000);
        QCOMPARE(AX::string(*Replier::composer(*page), QStringLiteral("AXValue")), std::optional<QString>(QString()));
    }
};

WISPDECK_ATSPI_TEST_MAIN(TestReplyBus)
#include "tst_replybus.moc"
