#include "model/Models.h"

bool Host::isClaudeApp() const {
    return bundleId == claudeAppBundleId || entrypoint == QLatin1String("claude-desktop");
}

QString Host::label() const {
    return QStringLiteral("Claude Code");
}

std::optional<QString> Host::icon() const {
    return std::nullopt;
}

void Host::open() const {}

std::optional<QString> PermissionItem::alwaysLabel() const {
    return std::nullopt;
}

std::optional<Agent::Step> Agent::currentStep() const {
    return std::nullopt;
}

Host Agent::host() const {
    return {hostBundleId, entrypoint};
}

QString Agent::name() const {
    return title.value_or(id);
}

std::optional<QString> Agent::shortModel() const {
    return modelLabel;
}
