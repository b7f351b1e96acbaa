#pragma once

#include <QString>
#include <QStringList>

#include <optional>

// How the bridge's vocabulary maps onto AT-SPI2, the Linux desktop's accessibility bus, in one place.
// Roles are AT-SPI role names as libatspi spells them (atspi_role_get_name).
namespace AccessibilityMap {

// One role of the bridge and the AT-SPI roles that read as it. The first row whose AT-SPI role matches wins, so
// a push button with a pop-up (has-popup state) is a pop-up button before it is a plain button.
struct RoleRow {
    const char* role;
    const char* atspi;
    // Only when the object has the has-popup state.
    bool needsPopup = false;
};

inline constexpr RoleRow roles[] = {
    {"AXApplication", "application"},
    {"AXWindow", "frame"},
    {"AXWindow", "window"},
    {"AXWindow", "dialog"},
    {"AXWindow", "alert"},
    {"AXWebArea", "document web"},
    {"AXPopUpButton", "push button", true},
    {"AXPopUpButton", "combo box"},
    {"AXMenuButton", "push button menu"},
    {"AXButton", "push button"},
    {"AXButton", "toggle button"},
    {"AXCheckBox", "check box"},
    {"AXRadioButton", "radio button"},
    {"AXTextArea", "entry"},
    {"AXTextArea", "text"},
    {"AXTextArea", "password text"},
    {"AXStaticText", "static"},
    {"AXStaticText", "label"},
    {"AXStaticText", "paragraph"},
    {"AXHeading", "heading"},
    {"AXImage", "image"},
    {"AXLink", "link"},
    {"AXList", "list"},
    {"AXList", "list box"},
    {"AXList", "description list"},
    {"AXScrollArea", "scroll pane"},
    {"AXToolbar", "tool bar"},
    {"AXSplitGroup", "split pane"},
    {"AXLevelIndicator", "level bar"},
    {"AXLevelIndicator", "progress bar"},
    {"AXLevelIndicator", "meter"},
    {"AXSlider", "slider"},
    {"AXMenuBar", "menu bar"},
    {"AXMenu", "menu"},
    {"AXMenuItem", "menu item"},
    {"AXMenuItem", "check menu item"},
    {"AXMenuItem", "radio menu item"},
    {"AXGroup", "panel"},
    {"AXGroup", "section"},
    {"AXGroup", "filler"},
    {"AXGroup", "form"},
    {"AXGroup", "article"},
    {"AXGroup", "landmark"},
    {"AXGroup", "grouping"},
    {"AXGroup", "block quote"},
    {"AXGroup", "list item"},
    {"AXGroup", "internal frame"},
    {"AXGroup", "page tab list"},
    {"AXGroup", "page tab"},
    {"AXGroup", "table"},
    {"AXGroup", "table row"},
    {"AXGroup", "table cell"},
    {"AXGroup", "footer"},
    {"AXGroup", "tool tip"},
    {"AXGroup", "status bar"},
    {"AXGroup", "notification"},
    {"AXUnknown", "unknown"},
    {"AXUnknown", "redundant object"},
};

// The bridge's role for an AT-SPI role name; "AXUnknown" when no row matches.
inline QString role(const QString& atspiRole, bool hasPopup) {
    for (const RoleRow& row : roles) {
        if (atspiRole == QLatin1String(row.atspi) && (!row.needsPopup || hasPopup))
            return QString::fromLatin1(row.role);
    }
    return QStringLiteral("AXUnknown");
}

// The attributes and where AT-SPI keeps each.
enum class Source {
    role,           // the role, through the table above
    name,           // the accessible name
    description,    // the accessible description; an empty one is none
    value,          // a Value object's current value (a number), a check box's checked state (1 or 0), else the Text
                    // interface's whole text
    children,       // the children
    parent,         // the parent
    url,            // a document-web's document attribute (documentUrlKeys), a link's hyperlink URI
    windows,        // an application's frame, window and dialog children
    focused,        // the focused state; setting true grabs the focus
    focusedElement, // an application's descendant with the focused state
    enabled,        // the enabled (sensitive) state
    frame,          // the component's extents in screen coordinates
    menuBar,        // an application's first menu bar
    selectedText,   // the Text selection; setting replaces it through EditableText
    selectedRange,  // the Text selection range (or caret when empty)
    manual,         // setting true switches the application's tree on (see AtspiAccessibility)
    subrole,        // the object attribute "xml-roles" where present
    childCount,     // the number of children, without reading them
    indexInParent,  // the place among its parent's children
};

struct AttributeRow {
    const char* attribute;
    Source source;
};

inline constexpr AttributeRow attributes[] = {
    {"AXRole", Source::role},
    {"AXTitle", Source::name},
    {"AXDescription", Source::description},
    {"AXValue", Source::value},
    {"AXChildren", Source::children},
    {"AXParent", Source::parent},
    {"AXURL", Source::url},
    {"AXWindows", Source::windows},
    {"AXFocused", Source::focused},
    {"AXFocusedUIElement", Source::focusedElement},
    {"AXEnabled", Source::enabled},
    {"AXFrame", Source::frame},
    {"AXMenuBar", Source::menuBar},
    {"AXSelectedText", Source::selectedText},
    {"AXSelectedTextRange", Source::selectedRange},
    {"AXManualAccessibility", Source::manual},
    {"AXSubrole", Source::subrole},
    {"AXChildCount", Source::childCount},
    {"AXIndexInParent", Source::indexInParent},
};

inline std::optional<Source> source(const QString& attribute) {
    for (const AttributeRow& row : attributes) {
        if (attribute == QLatin1String(row.attribute))
            return row.source;
    }
    return std::nullopt;
}

// The document attributes that carry a web document's address, tried in order (Gecko says "DocURL", Chromium
// "URI").
inline constexpr const char* documentUrlKeys[] = {"DocURL", "URI"};

// "AXPress" is whichever of these AT-SPI action names the object offers first (Chromium says "click", toolkits
// "press" or "activate"; links "jump"; check boxes "toggle", "check" or "uncheck").
inline const QStringList& pressActions() {
    static const QStringList names = {QStringLiteral("click"),   QStringLiteral("press"),  QStringLiteral("activate"),
                                      QStringLiteral("jump"),    QStringLiteral("toggle"), QStringLiteral("check"),
                                      QStringLiteral("uncheck"), QStringLiteral("open")};
    return names;
}

// The AT-SPI roles that the button search key collects.
inline QStringList buttonSearchRoles() {
    return {QStringLiteral("push button"), QStringLiteral("toggle button")};
}

} // namespace AccessibilityMap
