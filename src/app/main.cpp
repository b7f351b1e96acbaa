#include "app/OneShot.h"

#include <QApplication>
#include <QCoreApplication>

#include <optional>

int main(int argc, char** argv) {
    {
        // The one-shot flags run without a display, so they get only a core application.
        std::optional<int> status;
        {
            QCoreApplication core(argc, argv);
            status = runOneShotFlags(QCoreApplication::arguments());
        }
        if (status)
            return *status;
    }

    QApplication app(argc, argv);
    QApplication::setOrganizationName(QStringLiteral("Wispdeck"));
    QApplication::setApplicationName(QStringLiteral("Wispdeck"));
    QApplication::setQuitOnLastWindowClosed(false);
    return app.exec();
}
