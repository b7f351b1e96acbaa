#pragma once

#include <optional>

class ChatMirror {
public:
    // Plan-usage figures read from the Claude app's window. Dates are seconds since 1970.
    struct UsageReading {
        std::optional<double> five;
        std::optional<double> fiveResets;
        std::optional<double> seven;
        std::optional<double> sevenResets;
        // Only while no 5-hour figure was found.
        std::optional<double> fiveBelow;

        bool operator==(const UsageReading&) const = default;
    };
};
