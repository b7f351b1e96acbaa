/*
 * Turns a sound name into an event id and has libcanberra play it through one context, made on the
 * first play and destroyed with the object. Built without the library, a play does nothing.
 */
#include "app/CanberraSounds.h"

#ifdef WISPDECK_HAVE_CANBERRA
#include <canberra.h>
#endif

CanberraSounds::CanberraSounds() = default;

CanberraSounds::~CanberraSounds() {
#ifdef WISPDECK_HAVE_CANBERRA
    if (context_)
        ca_context_destroy(static_cast<ca_context*>(context_));
#endif
}

void CanberraSounds::play(const QString& name) {
#ifdef WISPDECK_HAVE_CANBERRA
    const QByteArray id = Sounds::eventId(name).toUtf8();
    if (id.isEmpty())
        return;
    // A failed creation is not repeated: context_ stays null and later calls stay silent.
    if (!tried_) {
        // Made on first use, so a session without sounds pays nothing at start.
        tried_ = true;
        ca_context* context = nullptr;
        if (ca_context_create(&context) == CA_SUCCESS) {
            ca_context_change_props(context, CA_PROP_APPLICATION_NAME, "Wispdeck", nullptr);
            context_ = context;
        }
    }
    if (context_)
        ca_context_play(static_cast<ca_context*>(context_), 0, CA_PROP_EVENT_ID, id.constData(), nullptr);
#else
    (void)name;
#endif
}
