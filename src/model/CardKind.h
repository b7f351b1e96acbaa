#pragma once

#include "model/Models.h"

#include <QString>

// A card kind's own name ("permission", "turnAsk", …), as the state report and the panel's part keys write it.
QString cardKindName(PermissionItem::Kind kind);
