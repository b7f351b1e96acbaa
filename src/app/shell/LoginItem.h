#pragma once

#include <QString>
#include <QStringList>

#include <optional>

class LoginService;
class QTextStream;

// The app's own login item.
namespace LoginItem {
// Switches it on or off; nothing on success, else a message for the user.
std::optional<QString> set(bool on);
// Whether it is switched on.
bool isEnabled();

// The service underneath (the XDG autostart entry unless a test put in its own).
LoginService& service();
void setService(LoginService* service);

// "--login-item [on|off|status]": switches or reports and returns the exit status; nothing when
// the flag is absent.
std::optional<int> runFlag(const QStringList& arguments, QTextStream& out);
} // namespace LoginItem
