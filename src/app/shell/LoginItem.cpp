/*
 * Switches the login item through a replaceable service and reads the outcome back from it. No on
 * or off state is cached here, so each query reflects what the service reports at that moment. The
 * command-line flag uses the same set() and isEnabled() as other callers.
 */
#include "app/shell/LoginItem.h"

#include "platform/LoginService.h"

#include <QTextStream>

#include <memory>

namespace {
LoginService* override = nullptr;
} // namespace

LoginService& LoginItem::service() {
    if (override)
        return *override;
    static XdgAutostartLoginService xdg;
    return xdg;
}

void LoginItem::setService(LoginService* service) {
    // The pointer is only borrowed, so it must stay valid while set; null brings back the XDG
    // service.
    override = service;
}

bool LoginItem::isEnabled() {
    return service().status() == LoginService::Status::enabled;
}

std::optional<QString> LoginItem::set(bool on) {
    LoginService& s = service();
    const std::optional<QString> error = on ? s.registerItem() : s.unregisterItem();
    if (!on && !error)
        return std::nullopt;
    if (error) {
        // An error while approval is pending is not reported as one: switching off counts as done,
        // switching on goes on to the prompt below.
        if (s.status() != LoginService::Status::requiresApproval)
            return QStringLiteral("Couldn't change it: ") + *error;
        if (!on)
            return std::nullopt;
    }
    // Also reached after a registration without error, which may still await approval.
    if (s.status() == LoginService::Status::requiresApproval) {
        s.openSystemSettingsLoginItems();
        return QStringLiteral("Turn Wispdeck on in the Login Items list that just opened.");
    }
    return std::nullopt;
}

std::optional<int> LoginItem::runFlag(const QStringList& arguments, QTextStream& out) {
    const qsizetype at = arguments.indexOf(QStringLiteral("--login-item"));
    if (at < 0)
        return std::nullopt;
    const QString value = at + 1 < arguments.size() ? arguments.at(at + 1) : QStringLiteral("status");
    if (value == QLatin1String("on") || value == QLatin1String("off")) {
        if (const auto message = set(value == QLatin1String("on")))
            out << *message << '\n';
    }
    // Any other value just reports, and after a switch this shows the state read back, not the one
    // asked for.
    out << "Open at login: " << (isEnabled() ? "on" : "off") << '\n';
    out.flush();
    return 0;
}
