/*
 * Finds out which accessibility writes reach the Claude app's message box, without ever pressing
 * Send. The checks come first, and one that fails ends the run with a short reason before the box
 * is touched. Each method then goes through the same round: focus the box, write the probe text,
 * wait, read back the box and its Send button, and empty the box for the next round.
 */
#include "claudeapp/ChatMirror.h"
#include "claudeapp/ReplierTools.h"
#include "claudeapp/ReplySender.h"
#include "platform/Scheduler.h"

namespace {
const QString probeText = QStringLiteral("wispdeck-probe");
const QString value = QStringLiteral("AXValue");
const QString selectedText = QStringLiteral("AXSelectedText");
const QString selectedRange = QStringLiteral("AXSelectedTextRange");

// A value that cannot be read counts as an empty one.
QString boxValue(const AXElement& box) {
    return AX::string(box, value).value_or(QString());
}
} // namespace

namespace Replier {

QString probeBackgroundTyping(const Target& target) {
    // Taken before the trust check and the lookup, so a changed count afterwards tells a call that
    // failed from a real no.
    const int faults = AX::faultCount();
    const std::optional<AXElement> app =
        Accessibility::current().isTrusted() ? ChatMirror::claudeElement() : std::nullopt;
    if (!app) {
        // A check or lookup that ran out its time tells neither.
        return AX::faultCount() != faults ? QStringLiteral("Claude app did not answer; try again")
                                          : QStringLiteral("no access / Claude not running");
    }
    const std::optional<AXElement> found = page(*app, target);
    // The page's end holds the box and its Send button, however long the chat.
    const QList<AXElement> end = found ? pageEnd(*found) : QList<AXElement>();
    const std::optional<AXElement> box = found ? composer(*found, end) : std::nullopt;
    if (!box)
        return QStringLiteral("page or message box not found");
    // Each round empties the whole box, so a draft would be lost. Spaces alone do not count as
    // one.
    if (!boxValue(*box).trimmed().isEmpty())
        return QStringLiteral("message box has a draft; skipped");

    Scheduler& scheduler = Scheduler::current();
    QStringList lines;
    lines << QStringLiteral("label=") + PageNodes::label(*box).value_or(QStringLiteral("-"));
    lines << QStringLiteral("sendButton=") + QLatin1String(sendButton(*found, *box, end) ? "true" : "false");

    struct Method {
        const char* name;
        std::function<bool()> apply;
    };
    const Method methods[] = {
        {"selectedText", [&] { return AX::set(*box, selectedText, probeText); }},
        {"value", [&] { return AX::set(*box, value, probeText); }},
        {"rangeThenText",
         [&] {
             // An empty range at the start, so the text goes in there and replaces nothing. Only
             // the second write decides the status.
             AX::set(*box, selectedRange, AXTextRange{0, 0});
             return AX::set(*box, selectedText, probeText);
         }},
    };
    for (const Method& method : methods) {
        AX::set(*box, QStringLiteral("AXFocused"), true);
        scheduler.sleep(0.2);
        // The platform gives no status code beyond success: 0 took, -1 refused.
        const int status = method.apply() ? 0 : -1;
        scheduler.sleep(0.4);
        // Read back apart from the status: err=0 with landed=false means the write was accepted
        // but the text did not show up.
        const bool landed = boxValue(*box).contains(probeText);
        QString send = QStringLiteral("none");
        QString enabled = QStringLiteral("-");
        if (const std::optional<PageNodes::Button> button = sendButton(*found, *box, end)) {
            send = button->label;
            if (const std::optional<bool> on = AX::flag(button->element, QStringLiteral("AXEnabled")))
                enabled = QLatin1String(*on ? "true" : "false");
        }
        // The last three strings go in through one arg call, so a button label holding "%5" is not
        // filled in itself.
        lines << QStringLiteral("%1: err=%2 landed=%3 send=%4/enabled=%5")
                     .arg(QLatin1String(method.name))
                     .arg(status)
                     .arg(QLatin1String(landed ? "true" : "false"), send, enabled);
        const QString left = boxValue(*box);
        if (!left.isEmpty()) {
            // Selects everything, {0, 14} for the probe text alone, and replaces it with nothing;
            // writing the value is the fallback.
            AX::set(*box, selectedRange, AXTextRange{0, left.size()});
            AX::set(*box, selectedText, QString());
            if (!boxValue(*box).isEmpty())
                AX::set(*box, value, QString());
            // With this pause a round sleeps 0.8 s, 2.4 s for three; a round that left the box
            // empty skips it.
            scheduler.sleep(0.2);
        }
    }
    lines << QStringLiteral("leftover=") + QLatin1String(boxValue(*box).contains(probeText) ? "true" : "false");
    return lines.join(QStringLiteral(" | "));
}

} // namespace Replier
