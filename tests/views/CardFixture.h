#pragma once

#include "model/DesktopLinks.h"
#include "model/Replier.h"
#include "model/AgentStore.h"
#include "model/AgentStoreTestAccess.h"

#include <QAbstractButton>
#include <QAccessible>
#include <QJsonArray>
#include <QTest>
#include <QWidget>

// A real store on a test clock with the Claude app's in-memory stand-ins, and the few ways the view
// tests make agents and cards and find what a card shows.
struct CardFixture {
    StoreTestEnv env;
    AgentStore store;
    InMemoryDesktopLinks links;
    InMemoryReplier replier;

    CardFixture() {
        store.setDesktopLinks(&links);
        store.setReplier(&replier);
    }

    // An agent; with a desktop id it is a session of the Claude app (answerable from the panel).
    void agent(const QString& id, std::optional<QString> desktopId = std::nullopt, int colorIndex = 1,
               std::optional<QString> bundleId = std::nullopt) {
        Access::update(store, id, [&](Agent& a) {
            a.title = QStringLiteral("Fix the build");
            a.desktopId = desktopId;
            a.colorIndex = colorIndex;
            a.hostBundleId = bundleId;
            a.status = AgentStatus::waiting;
        });
    }

    // A card of any kind with the given content, appended to the store's open cards.
    PermissionItem card(const QString& session, PermissionItem::Kind kind, const QStringList& options = {},
                        const QList<QuestionSpec>& questions = {}) {
        PermissionItem item;
        item.id = QUuid::createUuid();
        item.sessionId = session;
        item.kind = kind;
        item.toolName = QStringLiteral("Bash");
        item.title = QStringLiteral("Run the tests");
        item.options = options;
        item.questions = questions;
        item.createdAt = Clock::now();
        item.reply = std::make_shared<PendingReply>();
        add(item);
        return item;
    }
    void add(const PermissionItem& item) {
        QList<PermissionItem> all = store.requests();
        all.append(item);
        Access::setRequests(store, all);
    }
    // Replaces the open card with the same id.
    void replace(const PermissionItem& item) {
        QList<PermissionItem> all = store.requests();
        for (PermissionItem& open : all)
            if (open.id == item.id)
                open = item;
        Access::setRequests(store, all);
    }
    bool isOpen(const PermissionItem& item) const {
        return std::any_of(store.requests().begin(), store.requests().end(),
                           [&](const PermissionItem& open) { return open.id == item.id; });
    }
};

// The texts of the buttons `root` shows, in layout order (left to right, top to bottom).
inline QStringList buttonTexts(QWidget* root) {
    QList<QAbstractButton*> shown;
    for (QAbstractButton* b : root->findChildren<QAbstractButton*>())
        if (b->isVisibleTo(root))
            shown.append(b);
    std::sort(shown.begin(), shown.end(), [root](QAbstractButton* a, QAbstractButton* b) {
        const QPoint pa = a->mapTo(root, QPoint()), pb = b->mapTo(root, QPoint());
        return pa.y() != pb.y() ? pa.y() < pb.y() : pa.x() < pb.x();
    });
    QStringList out;
    for (QAbstractButton* b : shown)
        out.append(b->text());
    return out;
}

inline QAbstractButton* buttonNamed(QWidget* root, const QString& text) {
    for (QAbstractButton* b : root->findChildren<QAbstractButton*>())
        if (b->text() == text && b->isVisibleTo(root))
            return b;
    return nullptr;
}

// Clicks the visible button with this text; false when there is none.
inline bool click(QWidget* root, const QString& text) {
    QAbstractButton* b = buttonNamed(root, text);
    if (!b)
        return false;
    QTest::mouseClick(b, Qt::LeftButton, {}, b->rect().center());
    return true;
}

// Presses the control named `name` the way assistive technology does: found through the accessibility
// tree from `root` and pressed through its action interface.
inline bool pressAccessible(QWidget* root, const QString& name) {
    std::function<QAccessibleInterface*(QAccessibleInterface*)> find = [&](QAccessibleInterface* node) {
        if (!node)
            return static_cast<QAccessibleInterface*>(nullptr);
        if (node->role() == QAccessible::Button && node->text(QAccessible::Name) == name && node->actionInterface())
            return node;
        for (int i = 0; i < node->childCount(); ++i)
            if (QAccessibleInterface* hit = find(node->child(i)))
                return hit;
        return static_cast<QAccessibleInterface*>(nullptr);
    };
    QAccessibleInterface* hit = find(QAccessible::queryAccessibleInterface(root));
    if (!hit)
        return false;
    hit->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    return true;
}
