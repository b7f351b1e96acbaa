#include <QApplication>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QApplication::setOrganizationName(QStringLiteral("Wispdeck"));
    QApplication::setApplicationName(QStringLiteral("Wispdeck"));
    QApplication::setQuitOnLastWindowClosed(false);
    return app.exec();
}
