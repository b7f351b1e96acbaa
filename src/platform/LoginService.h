#pragma once

#include <QString>

#include <optional>

// The app's own login item: whether Wispdeck starts when the user logs in.
class LoginService {
public:
    enum class Status { notRegistered, enabled, requiresApproval, notFound };

    virtual ~LoginService() = default;
    virtual Status status() const = 0;
    // Both return nothing on success, else a description of the failure.
    virtual std::optional<QString> registerItem() = 0;
    virtual std::optional<QString> unregisterItem() = 0;
    // Shows the system's list of login items, where one exists.
    virtual void openSystemSettingsLoginItems() = 0;
};

// The Linux login item: an XDG autostart entry, $XDG_CONFIG_HOME/autostart/wispdeck.desktop, that
// starts `program`. There is no approval step, so requiresApproval never happens here.
class XdgAutostartLoginService : public LoginService {
public:
    // `program` empty means the running executable.
    explicit XdgAutostartLoginService(QString program = {});

    Status status() const override;
    std::optional<QString> registerItem() override;
    std::optional<QString> unregisterItem() override;
    void openSystemSettingsLoginItems() override {}

    static QString entryPath();
    // The entry's whole text.
    QString entryText() const;
    // One argument of an Exec= line, quoted by the Desktop Entry rules and escaped as a string value.
    static QString execArgument(const QString& argument);

private:
    QString program_;
};

// For tests: status and failures are set by hand; calls are counted.
class InMemoryLoginService : public LoginService {
public:
    Status status() const override { return status_; }
    std::optional<QString> registerItem() override;
    std::optional<QString> unregisterItem() override;
    void openSystemSettingsLoginItems() override { ++settingsOpened; }

    Status status_ = Status::notRegistered;
    // When set, the next register/unregister fails with it (and leaves the status alone).
    std::optional<QString> failure;
    // Status after a successful register (enabled, or requiresApproval to act like a system that asks).
    Status statusAfterRegister = Status::enabled;
    int settingsOpened = 0;
};
