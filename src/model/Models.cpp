/*
 * Derives display texts and the host application from the plain fields of agents, hosts and
 * permission cards. Agent::host() first condenses an agent's flags and ids into a Host; label(),
 * icon() and open() then work from that Host's bundle id and entrypoint. Icons and launching go
 * through the application catalogue, while labels try fixed names before it. Results are not
 * stored on the values, so a call reflects the fields as they are at that moment.
 */
#include "model/Models.h"
#include "model/Text.h"
#include "platform/Applications.h"

#include <QJsonObject>
#include <QRegularExpression>

#include <algorithm>

namespace {

// Built on first use and shared afterwards. Only label() reads it, so an application listed here
// still needs a catalogue entry to have an icon or be opened.
const QHash<QString, QString>& knownHosts() {
    static const QHash<QString, QString> table = {
        {QStringLiteral("com.apple.Terminal"), QStringLiteral("Terminal")},
        {QStringLiteral("com.googlecode.iterm2"), QStringLiteral("iTerm")},
        {QStringLiteral("com.mitchellh.ghostty"), QStringLiteral("Ghostty")},
        {QStringLiteral("dev.warp.Warp-Stable"), QStringLiteral("Warp")},
        {QStringLiteral("net.kovidgoyal.kitty"), QStringLiteral("kitty")},
        {QStringLiteral("org.alacritty"), QStringLiteral("Alacritty")},
        {QStringLiteral("com.github.wez.wezterm"), QStringLiteral("WezTerm")},
        {QStringLiteral("com.microsoft.VSCode"), QStringLiteral("VS Code")},
        {QStringLiteral("com.todesktop.230313mzl4w4u92"), QStringLiteral("Cursor")},
        {QStringLiteral("com.exafunction.windsurf"), QStringLiteral("Windsurf")},
        {QStringLiteral("dev.zed.Zed"), QStringLiteral("Zed")},
    };
    return table;
}

// Optional sign and digits that fit a 64-bit integer.
bool readsAsInteger(const QString& piece) {
    static const QRegularExpression digits(QRegularExpression::anchoredPattern(QStringLiteral("[+-]?[0-9]+")));
    if (!digits.match(piece).hasMatch())
        return false;
    // The pattern accepts digits of any length, so the conversion decides the range:
    // 99999999999999999999 matches but does not fit.
    bool ok = false;
    piece.toLongLong(&ok);
    return ok;
}

// First letter of each blank-separated word upper case, the rest lower case.
QString capitalised(const QString& text) {
    QString out = text.toLower();
    bool atWordStart = true;
    for (qsizetype i = 0; i < out.size(); ++i) {
        if (out.at(i).isSpace()) {
            atWordStart = true;
        } else if (atWordStart) {
            out[i] = out.at(i).toUpper();
            atWordStart = false;
        }
    }
    return out;
}

} // namespace

bool Host::isClaudeApp() const {
    return bundleId == claudeAppBundleId || entrypoint == QLatin1String("claude-desktop");
}

// The order of the tests decides the text. Agent::host() gives Cowork tasks and chats the Claude
// app's bundle id as well, so their entrypoints must be tested before it or both would read
// "Claude app".
QString Host::label() const {
    if (entrypoint == QLatin1String("cowork"))
        return QStringLiteral("Cowork");
    if (entrypoint == QLatin1String("chat"))
        return QStringLiteral("Chat");
    if (!entrypoint && !bundleId)
        return QStringLiteral("Claude Code");
    if (bundleId == claudeAppBundleId || entrypoint == QLatin1String("claude-desktop"))
        return QStringLiteral("Claude app");
    // The SDK entrypoints count only without a bundle id: "sdk-py" alone reads "Agent SDK", but
    // with com.apple.Terminal it reads "Terminal".
    if (!bundleId) {
        const bool sdk = entrypoint == QLatin1String("sdk-ts") || entrypoint == QLatin1String("sdk-py");
        return sdk ? QStringLiteral("Agent SDK") : QStringLiteral("Claude Code");
    }
    if (const auto it = knownHosts().constFind(*bundleId); it != knownHosts().cend())
        return it.value();
    if (const std::optional<AppEntry> app = Applications::current().find(*bundleId))
        return app->name;
    return QStringLiteral("Claude Code");
}

namespace {
// The Claude app is tested first because its entrypoint alone identifies it, even when the bundle
// id is missing.
std::optional<AppEntry> hostApp(const Host& host) {
    if (host.isClaudeApp())
        return Applications::current().find(Host::claudeAppBundleId);
    if (!host.bundleId)
        return std::nullopt;
    return Applications::current().find(*host.bundleId);
}
} // namespace

std::optional<QString> Host::icon() const {
    const std::optional<AppEntry> app = hostApp(*this);
    return app ? app->icon : std::nullopt;
}

void Host::open() const {
    // Only an application the catalogue knows by this exact id is ever started.
    if (const std::optional<AppEntry> app = hostApp(*this))
        Applications::current().launch(*app);
}

// Only the first suggestion is looked at. If it is an object without a "type" string, the general
// label still applies.
std::optional<QString> PermissionItem::alwaysLabel() const {
    if (!suggestions || suggestions->isEmpty() || !suggestions->first().isObject())
        return std::nullopt;
    const QJsonValue type = suggestions->first().toObject().value(QStringLiteral("type"));
    if (type.isString() && type.toString() == QLatin1String("setMode"))
        return QStringLiteral("Allow all edits");
    return QStringLiteral("Always allow");
}

// The first item in progress wins and is numbered from 1: completed, in progress, pending gives
// step 2 of 3. An item without an active form shows its content.
std::optional<Agent::Step> Agent::currentStep() const {
    if (plan.isEmpty())
        return std::nullopt;
    const int count = int(plan.size());
    for (int i = 0; i < count; ++i) {
        const PlanItem& item = plan.at(i);
        if (item.status == PlanItem::Status::inProgress)
            return Step{i + 1, count, item.activeForm.value_or(item.content)};
    }
    const bool allDone = std::all_of(plan.cbegin(), plan.cend(),
                                     [](const PlanItem& item) { return item.status == PlanItem::Status::completed; });
    if (allDone)
        return Step{count, count, QStringLiteral("All steps done")};
    // Some item is still pending and none is running, so there is no step to name.
    return std::nullopt;
}

Host Agent::host() const {
    if (isCowork)
        return {Host::claudeAppBundleId, QStringLiteral("cowork")};
    if (isChat)
        return {Host::claudeAppBundleId, QStringLiteral("chat")};
    // A desktop id with no host bundle id places the session in the Claude app; the entrypoint is
    // passed on unchanged.
    if (!hostBundleId && desktopId)
        return {Host::claudeAppBundleId, entrypoint};
    return {hostBundleId, entrypoint};
}

QString Agent::name() const {
    // A title that is set wins even when empty, whereas an empty working directory falls through
    // to the session id.
    if (title)
        return *title;
    if (cwd && !cwd->isEmpty())
        return Text::lastPathComponent(*cwd);
    return QStringLiteral("Session ") + Text::leftGraphemes(id, 6);
}

// Sorts the dash-separated pieces into a family word and version numbers, so their order does not
// matter: "claude-opus-4-1-20250805" gives "Opus 4.1" and "claude-3-5-sonnet-20241022" gives
// "Sonnet 3.5".
std::optional<QString> Agent::shortModel() const {
    if (modelLabel)
        return modelLabel;
    if (!model)
        return std::nullopt;
    QString rest = *model;
    rest.remove(QStringLiteral("claude-"));
    QStringList pieces;
    for (const QString& piece : rest.split(QLatin1Char('-'), Qt::SkipEmptyParts)) {
        // Long numbers are date stamps, not versions.
        if (!(piece.size() >= 8 && readsAsInteger(piece)))
            pieces.append(piece);
    }
    QString family;
    QStringList version;
    // Only the first word becomes the family; later words are dropped, so "claude-opus-4-latest"
    // gives "Opus 4".
    for (const QString& piece : pieces) {
        if (readsAsInteger(piece))
            version.append(piece);
        else if (family.isEmpty())
            family = piece;
    }
    // With no word left to name the model, the unshortened id is returned.
    if (family.isEmpty())
        return model;
    QString out = capitalised(family);
    if (!version.isEmpty())
        out += QLatin1Char(' ') + version.join(QLatin1Char('.'));
    return out;
}
