// How the desktop tells the two programs apart, whose windows are both captioned "Form1":
// each names its desktop entry, and every window of it has the program's own icon, the
// installed one where an icon theme has it, else the one built into the program.
#include <QtTest>

#include <QDir>
#include <QFile>
#include <QIcon>
#include <QImage>
#include <QMessageBox>
#include <QTemporaryDir>
#include <QWidget>

#include "app/Application.h"

namespace {

// As the desktop entries and icons are named when installed.
const QString kServerId = QStringLiteral("io.github.commandlink.Server");
const QString kClientId = QStringLiteral("io.github.commandlink.Client");

QImage Drawn(const QIcon& icon) { return icon.pixmap(QSize(64, 64)).toImage(); }

// The icon file that is installed for the program, as drawn on screen.
QImage InstalledIcon(const QString& applicationId) {
  const QString path = QStringLiteral(ICONS_DIR "/%1.svg").arg(applicationId);
  if (!QFile::exists(path)) qFatal("no icon file %s", qPrintable(path));
  return Drawn(QIcon(path));
}

struct TIdentity {
  QString desktopFileName;
  QImage icon, formIcon, boxIcon;
  QImage installedIcon;  // the program's icon file, for comparison
};

// Starts the program's application as its main does and reads what the desktop gets
// (drawn while there is an application to draw with).
TIdentity IdentityOf(const char* programPath, const QString& applicationId) {
  TApplication application(programPath, applicationId);
  application.Initialize();
  QWidget form;
  QMessageBox box;
  return {QGuiApplication::desktopFileName(), Drawn(QApplication::windowIcon()),
          Drawn(form.windowIcon()), Drawn(box.windowIcon()), InstalledIcon(applicationId)};
}

}  // namespace

class ApplicationIdentityTest : public QObject {
  Q_OBJECT

 private slots:
  void eachProgramNamesItsDesktopEntryAndShowsItsOwnIcon() {
    const TIdentity server = IdentityOf("/build/server", kServerId);
    const TIdentity client = IdentityOf("/build/client", kClientId);

    QCOMPARE(server.desktopFileName, kServerId);
    QCOMPARE(client.desktopFileName, kClientId);
    // Nothing is installed here: the icons are the ones built in, drawn as installed.
    QVERIFY2(!server.icon.isNull(), "the server has no window icon");
    QVERIFY2(server.icon == server.installedIcon, "the server's icon is not its own");
    QVERIFY2(client.icon == client.installedIcon, "the client's icon is not its own");
    QVERIFY2(server.icon != client.icon, "both programs show the same icon");
    // The main window and the message boxes carry the application's icon.
    for (const TIdentity* program : {&server, &client}) {
      QVERIFY(program->formIcon == program->icon);
      QVERIFY(program->boxIcon == program->icon);
    }
  }

  void anIconThemesIconOfTheProgramComesFirst() {
    // An icon theme that has the server's icon, drawn in one colour of its own.
    QTemporaryDir icons;
    QVERIFY(icons.isValid());
    const QDir hicolor(icons.filePath(QStringLiteral("hicolor")));
    QVERIFY(QDir().mkpath(hicolor.filePath(QStringLiteral("scalable/apps"))));
    QFile index(hicolor.filePath(QStringLiteral("index.theme")));
    QVERIFY(index.open(QIODevice::WriteOnly));
    index.write(
        "[Icon Theme]\nName=Hicolor\nDirectories=scalable/apps\n\n"
        "[scalable/apps]\nSize=128\nMinSize=1\nMaxSize=512\nType=Scalable\n");
    index.close();
    QFile themed(hicolor.filePath(QStringLiteral("scalable/apps/%1.svg").arg(kServerId)));
    QVERIFY(themed.open(QIODevice::WriteOnly));
    themed.write(
        "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"128\" height=\"128\">"
        "<rect width=\"128\" height=\"128\" fill=\"#ff0000\"/></svg>");
    themed.close();
    // As on a desktop whose icon theme is that one (the offscreen platform names none).
    const QStringList searchPaths = QIcon::themeSearchPaths();
    const QString themeName = QIcon::themeName();
    QIcon::setThemeSearchPaths({icons.path()});
    QIcon::setThemeName(QStringLiteral("hicolor"));

    const TIdentity server = IdentityOf("/build/server", kServerId);
    const TIdentity client = IdentityOf("/build/client", kClientId);
    QIcon::setThemeSearchPaths(searchPaths);
    QIcon::setThemeName(themeName);

    QVERIFY2(server.icon.pixelColor(32, 32) == QColor(Qt::red),
             "the server does not show the icon theme's icon of it");
    // A program that the theme has no icon for keeps its own.
    QVERIFY2(client.icon == client.installedIcon, "the client's icon is not its own");
  }
};

QTEST_APPLESS_MAIN(ApplicationIdentityTest)
#include "ApplicationIdentityTest.moc"
