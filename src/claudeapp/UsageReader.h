#pragma once

#include "claudeapp/PageNodes.h"
#include "model/BridgeTypes.h"
#include "platform/Accessibility.h"

#include <QList>
#include <QString>

#include <functional>
#include <optional>

// Reads the plan-usage figures the Claude app shows: the compact figures beside the composer, the pop-up the usage
// button opens, the chat's banner near its end, and (through the Code page) the figures of a page that has them. Its
// static readers are stateless, any thread, every failure "no value". An instance keeps where the compact figures
// were found, so that a read of a page that shows them costs one or two calls a figure, and they are looked for
// again only now and then; the chat mirror owns one, on the accessibility thread.
class UsageReader {
public:
    using Visit = PageNodes::Visit;

    // The compact figures are looked for again this often when none were found where they were last: after a change
    // the app reported, or, on a page that reports none, after the longer pause (the search walks the windows).
    static constexpr double searchEvery = 30.0;
    static constexpr double searchQuiet = 300.0;

    // The compact figures: read where they were found last, else looked for when a search is due (`reported`: the
    // app reported a change since the last read). `list` (the chat's list of messages) is passed over. A read that
    // ran out its time tells nothing: the figures' nodes are kept and read again next time, and a search that ran out
    // is made again next time. Nodes that went with the page, or answered without a figure, are dropped, and the
    // figures looked for at once.
    std::optional<UsageReading> compactUsage(const AXElement& app, const std::optional<AXElement>& list, bool reported);
    // The next compactUsage looks for the figures, however recent the last search.
    void searchNext();
    // Forgets where the figures were found (another app, or none).
    void forget();

    // ---- Readers ----
    // Each reads every window whole, or, given the chat's list of messages (PageReader::list), passes over that
    // list: the pop-up and the usage button are never in it, the chat's banner at most among its last children. A
    // level indicator of the pop-up gives a figure only when its value is a percentage, from 0 to 100.
    static std::optional<UsageReading> readUsage(const AXElement& app,
                                                 const std::optional<AXElement>& list = std::nullopt);
    static std::optional<UsageReading> readUsagePopover(const AXElement& app,
                                                        const std::optional<AXElement>& list = std::nullopt);
    static std::optional<UsageReading> readUsageDetail(const AXElement& app,
                                                       const std::optional<AXElement>& list = std::nullopt);
    static std::optional<UsageReading> readUsageViaCode(const AXElement& app,
                                                        const std::optional<AXElement>& list = std::nullopt);
    static std::optional<UsageReading> readChatBanner(const AXElement& app,
                                                      const std::optional<AXElement>& list = std::nullopt);
    static std::optional<AXElement> usageButton(const AXElement& app,
                                                const std::optional<AXElement>& list = std::nullopt);
    static std::optional<AXElement> menuItem(const AXElement& app, const QString& menu, const QString& item);
    // A reset text ("Mon 9:00 AM", "3:15 PM") as the next such moment; none when it does not read.
    static std::optional<double> parseWhen(const QString& text);
    static std::optional<double> parseTime(const QString& text);

    // ---- Window walks ----
    // Walks each of the app's windows in turn, breadth-first, up to `cap` elements each. A chat's list of messages
    // (`list`, when given) is passed over but for its last `tail` children: what the usage readers look for is
    // never inside it but at most near its end, and a walk through it costs as much as the chat is long.
    static void walkWindows(const AXElement& app, int cap, const std::optional<AXElement>& list, int tail,
                            const std::function<Visit(const AXElement&)>& visit);
    // The first element, walking each of the app's windows in turn up to `cap` elements (passing over `list`), that
    // `matches` accepts.
    static std::optional<AXElement> firstInWindows(const AXElement& app, int cap,
                                                   const std::function<bool(const AXElement&)>& matches,
                                                   const std::optional<AXElement>& list = std::nullopt);

private:
    // Where the compact figures were found, and when they were last looked for.
    QList<AXElement> nodes_;
    double searched_ = -1e18;
};
