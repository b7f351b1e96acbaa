#pragma once

#include "platform/Pasteboard.h"

// The window system's clipboard through QClipboard. Main thread only.
class QtPasteboard final : public Pasteboard {
public:
    std::optional<QString> string() const override;
    void setString(const QString& text) override;
    Contents contents() const override;
    void setContents(const Contents& contents) override;
};
