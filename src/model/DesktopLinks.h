#pragma once

#include <QList>
#include <QSet>
#include <QString>
#include <QUrl>

#include <optional>

// The Claude app's deep links to its pages: a chat by uuid, a Cowork task and a Code session by the app's
// own session id. Main thread only.
class DesktopLinks {
public:
    virtual ~DesktopLinks() = default;

    // The link that opens the page; none when the id is not well formed.
    virtual std::optional<QUrl> linkChat(const QString& uuid) const = 0;
    virtual std::optional<QUrl> linkCowork(const QString& id) const = 0;
    virtual std::optional<QUrl> linkSession(const QString& id) const = 0;
    // Opens the same link without bringing the app to the front; false when the id is not well formed or
    // the open request failed.
    virtual bool openChat(const QString& uuid) = 0;
    virtual bool openCowork(const QString& id) = 0;
    virtual bool open(const QString& id) = 0;
};

// Links with a made-up form for tests: every id is well formed unless listed in `malformed`; records what
// it opened.
class InMemoryDesktopLinks final : public DesktopLinks {
public:
    std::optional<QUrl> linkChat(const QString& uuid) const override { return made(QStringLiteral("chat"), uuid); }
    std::optional<QUrl> linkCowork(const QString& id) const override { return made(QStringLiteral("cowork"), id); }
    std::optional<QUrl> linkSession(const QString& id) const override { return made(QStringLiteral("session"), id); }
    bool openChat(const QString& uuid) override { return opening(linkChat(uuid)); }
    bool openCowork(const QString& id) override { return opening(linkCowork(id)); }
    bool open(const QString& id) override { return opening(linkSession(id)); }

    QSet<QString> malformed;
    // Whether the open request of a well-formed link succeeds.
    bool opens = true;
    QList<QUrl> opened;

private:
    std::optional<QUrl> made(const QString& kind, const QString& id) const {
        if (malformed.contains(id))
            return std::nullopt;
        return QUrl(QStringLiteral("claude://test/") + kind + QLatin1Char('/') + id);
    }
    bool opening(const std::optional<QUrl>& link) {
        if (!link || !opens)
            return false;
        opened.append(*link);
        return true;
    }
};
