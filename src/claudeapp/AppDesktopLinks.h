/*
 * Hands each call unchanged to the DesktopSessions function for that kind of link and keeps no
 * state of its own. An id of the wrong form gives no link, and the matching open call then returns
 * false.
 */
#pragma once

#include "claudeapp/DesktopLinks.h"
#include "claudeapp/DesktopSessions.h"

// The store's way to the Claude app's deep links: DesktopSessions' own.
class AppDesktopLinks final : public DesktopLinks {
public:
    std::optional<QUrl> linkChat(const QString& uuid) const override { return DesktopSessions::chatLink(uuid); }
    std::optional<QUrl> linkCowork(const QString& id) const override { return DesktopSessions::coworkLink(id); }
    std::optional<QUrl> linkSession(const QString& id) const override { return DesktopSessions::sessionLink(id); }
    bool openChat(const QString& uuid) override { return DesktopSessions::openChat(uuid); }
    bool openCowork(const QString& id) override { return DesktopSessions::openCowork(id); }
    bool open(const QString& id) override { return DesktopSessions::open(id); }
};
