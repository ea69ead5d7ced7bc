// The log's stand-ins as a user sees them with only the fonts that the programs' package
// depends on: every character of every stand-in is drawn from a real glyph of one of
// those fonts, and no two stand-ins look alike. The stand-ins are found by running
// VisibleLogText over every character, so the test follows the rules as they grow.
#include <fontconfig/fontconfig.h>

#include <QCryptographicHash>
#include <QFile>
#include <QFileInfo>
#include <QFontDatabase>
#include <QGlyphRun>
#include <QProcess>
#include <QRawFont>
#include <QTemporaryDir>
#include <QTextLayout>
#include <QVBoxLayout>
#include <QtTest>

#include <map>
#include <memory>
#include <set>
#include <string>

#include "app/FormStyle.h"
#include "logview/LogView.h"
#include "server/LogText.h"
#include "support/Utf8Of.h"

namespace {

// The packages whose fonts alone are used, as CMake names them for the package's Depends.
const QStringList kFontPackages = QStringLiteral(FONT_PACKAGES).split(u',');
// Fontconfig's own rules, on every system that has fontconfig: they say that Tahoma is a
// sans-serif and which fonts stand in for one, so the server's font resolves as it does
// on Debian.
const QString kRulesPackage = QStringLiteral("fontconfig-config");

QString CodeOf(char32_t c) {
  return QStringLiteral("U+%1").arg(uint(c), 4, 16, QChar(u'0')).toUpper();
}

// Every distinct text that VisibleLogText shows in place of a character, in the order of
// the first character that it stands for.
QStringList StandIns() {
  QStringList standIns;
  std::set<std::string> seen;
  for (char32_t c = 0; c <= 0x10FFFF; ++c) {
    if (c >= 0xD800 && c <= 0xDFFF) continue;  // surrogates: not characters, not in UTF-8
    const std::string text = test_support::Utf8Of(c);
    const std::string shown = VisibleLogText(text);
    if (shown != text && seen.insert(shown).second) standIns << QString::fromStdString(shown);
  }
  return standIns;
}

// The package's files, by dpkg.
QStringList FilesOf(const QString& package, QString& error) {
  QProcess dpkg;
  dpkg.start(QStringLiteral(DPKG_QUERY), {QStringLiteral("-L"), package});
  if (!dpkg.waitForFinished(60000) || dpkg.exitStatus() != QProcess::NormalExit ||
      dpkg.exitCode() != 0) {
    error = QStringLiteral(
                "dpkg-query -L %1 failed (is it installed? scripts/install-deps.sh "
                "installs it): %2")
                .arg(package, QString::fromLocal8Bit(dpkg.readAllStandardError()).trimmed());
    return {};
  }
  return QString::fromLocal8Bit(dpkg.readAllStandardOutput()).split(u'\n', Qt::SkipEmptyParts);
}

// A fontconfig rules file that adds no fonts and reads no other file (as the rules for
// the user's own fonts do).
bool OnlyRules(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return false;
  const QByteArray text = file.readAll();
  return !text.contains("<dir") && !text.contains("<include") && !text.contains("<cachedir");
}

// Fontconfig (and so Qt) made to see the font files of the packages and nothing else, with
// fontconfig's rules and the packages' own. Set up before the application looks for a font.
struct TPackageFonts {
  QString error;                         // why it could not be set up
  std::map<QString, QString> packageOf;  // each font file of the packages, canonical
  std::unique_ptr<QTemporaryDir> scratch;

  void SetUp() {
    scratch = std::make_unique<QTemporaryDir>();
    const QString fonts = scratch->filePath(QStringLiteral("fonts"));
    if (!scratch->isValid() || !QDir().mkpath(fonts)) {
      error = QStringLiteral("no scratch folder");
      return;
    }
    std::map<QString, QString> rules;  // by name, which orders them as fontconfig does
    int linked = 0;
    const QStringList packages = QStringList(kFontPackages) << kRulesPackage;
    for (const QString& package : packages) {
      for (const QString& path : FilesOf(package, error)) {
        const QFileInfo file(path);
        if (!file.isFile()) continue;
        if (path.startsWith(u"/etc/fonts/conf.d/") && path.endsWith(u".conf") && OnlyRules(path)) {
          rules[file.fileName()] = path;
        } else if (path.startsWith(u"/usr/share/fonts/") && package != kRulesPackage) {
          packageOf[file.canonicalFilePath()] = package;
          // A folder of links to the files themselves, as a font's folder may hold other
          // packages' fonts too.
          QFile::link(path,
                      QStringLiteral("%1/%2-%3").arg(fonts).arg(++linked).arg(file.fileName()));
        }
      }
      if (!error.isEmpty()) return;
    }
    QString includes;
    for (const auto& [name, path] : rules) {
      includes += QStringLiteral("  <include>%1</include>\n").arg(path.toHtmlEscaped());
    }
    const QString config = scratch->filePath(QStringLiteral("fonts.conf"));
    QFile out(config);
    if (!out.open(QIODevice::WriteOnly) ||
        out.write(QStringLiteral("<?xml version=\"1.0\"?>\n"
                                 "<!DOCTYPE fontconfig SYSTEM \"urn:fontconfig:fonts.dtd\">\n"
                                 "<fontconfig>\n"
                                 "  <dir>%1</dir>\n"
                                 "  <cachedir>%2</cachedir>\n"
                                 "%3"
                                 "</fontconfig>\n")
                      .arg(fonts.toHtmlEscaped(),
                           scratch->filePath(QStringLiteral("cache")).toHtmlEscaped(), includes)
                      .toUtf8()) < 0) {
      error = QStringLiteral("cannot write %1").arg(config);
      return;
    }
    out.close();
    qputenv("FONTCONFIG_FILE", QFile::encodeName(config));
  }
};

TPackageFonts packageFonts;

// A font as fontconfig lists it.
struct TListedFont {
  QString file;  // canonical
  QStringList families;
};

std::vector<TListedFont> FontconfigFonts() {
  std::vector<TListedFont> fonts;
  FcPattern* all = FcPatternCreate();
  FcObjectSet* objects = FcObjectSetBuild(FC_FILE, FC_FAMILY, nullptr);
  FcFontSet* set = FcFontList(nullptr, all, objects);
  for (int i = 0; set && i < set->nfont; ++i) {
    TListedFont font;
    FcChar8* value = nullptr;
    if (FcPatternGetString(set->fonts[i], FC_FILE, 0, &value) == FcResultMatch) {
      font.file =
          QFileInfo(QFile::decodeName(reinterpret_cast<const char*>(value))).canonicalFilePath();
    }
    for (int k = 0; FcPatternGetString(set->fonts[i], FC_FAMILY, k, &value) == FcResultMatch; ++k) {
      font.families << QString::fromUtf8(reinterpret_cast<const char*>(value));
    }
    fonts.push_back(font);
  }
  if (set) FcFontSetDestroy(set);
  FcObjectSetDestroy(objects);
  FcPatternDestroy(all);
  return fonts;
}

// The server's window with its log, styled as the server styles it.
struct TServerLog {
  QWidget form;
  TLogView* view;

  TServerLog() {
    SetUpForm(form, QStringLiteral("Form1"), QSize(635, 439));
    view = new TLogView(&form);
    auto* layout = new QVBoxLayout(&form);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(view);
  }
};

}  // namespace

class StandInGlyphsTest : public QObject {
  Q_OBJECT

 public:
  // Before the application starts, so that Qt's fonts come from the packages alone.
  static void initMain() { packageFonts.SetUp(); }

 private slots:
  void initTestCase() {
    QVERIFY2(packageFonts.error.isEmpty(), qPrintable(packageFonts.error));
    QApplication::setCursorFlashTime(0);
    standIns_ = StandIns();
    for (const QString& standIn : standIns_) {
      for (char32_t c : standIn.toUcs4()) alphabet_.insert(c);
    }
    for (const TListedFont& font : FontconfigFonts()) {
      if (packageFonts.packageOf.contains(font.file)) {
        for (const QString& family : font.families) families_.insert(family);
      }
    }
    qInfo("%lld stand-ins, of %zu different characters; font packages: %s",
          static_cast<long long>(standIns_.size()), alphabet_.size(),
          qPrintable(kFontPackages.join(u", ")));
    QVERIFY(standIns_.contains(u"␊"_qs));  // a line feed: the first rule there was
  }

  // The fonts that fontconfig and Qt know are the packages' and no other, so that nothing
  // below passes by a font that a user may not have.
  void onlyThePackagesFontsAreKnown() {
    std::map<QString, int> fontsOf;  // package -> fonts fontconfig found in it
    QStringList foreign;
    for (const TListedFont& font : FontconfigFonts()) {
      const auto package = packageFonts.packageOf.find(font.file);
      if (package == packageFonts.packageOf.end()) {
        foreign << font.file;
      } else {
        ++fontsOf[package->second];
      }
    }
    for (const auto& [package, count] : fontsOf) {
      qInfo("%s: %d fonts", qPrintable(package), count);
    }
    QVERIFY2(foreign.isEmpty(), qPrintable(u"fonts of no package: "_qs + foreign.join(u", ")));
    for (const QString& package : kFontPackages) {
      QVERIFY2(fontsOf[package] > 0,
               qPrintable(package + u" has no font that fontconfig reads"_qs));
    }

    // Qt's own names for the generic families (Sans Serif, ...) are drawn with the font
    // that fontconfig picks for them.
    const QStringList families = QFontDatabase::families();
    qInfo("Qt's families: %s", qPrintable(families.join(u", ")));
    QVERIFY(!families.isEmpty());
    for (const QString& family : families) {
      const QString drawnWith = QRawFont::fromFont(QFont(family)).familyName();
      QVERIFY2(families_.contains(family) || families_.contains(drawnWith),
               qPrintable(family + u", drawn with "_qs + drawnWith + u", is no package's font"_qs));
    }
  }

  // Each character that a stand-in can hold is laid out, in the server window's font,
  // with a glyph of its own (not the missing-glyph box, glyph 0) from a package's font.
  void everyCharacterIsDrawnFromARealGlyph() {
    TServerLog log;
    const QFont font = log.view->font();
    std::map<QString, int> drawnBy;  // family -> characters
    QStringList missing, foreign;
    for (char32_t c : alphabet_) {
      QTextLayout layout(QString::fromUcs4(&c, 1), font);
      layout.beginLayout();
      layout.createLine();
      layout.endLayout();
      int glyphs = 0;
      for (const QGlyphRun& run : layout.glyphRuns()) {
        glyphs += run.glyphIndexes().size();
        if (run.glyphIndexes().contains(0)) missing << CodeOf(c);
        const QString family = run.rawFont().familyName();
        ++drawnBy[family];
        if (!families_.contains(family)) foreign << CodeOf(c) + u" from "_qs + family;
      }
      if (glyphs == 0) missing << CodeOf(c);
    }
    QStringList counts;
    for (const auto& [family, count] : drawnBy)
      counts << QStringLiteral("%1 %2").arg(family).arg(count);
    qInfo("the window's font (%s %dpx) draws them with: %s", qPrintable(font.family()),
          font.pixelSize(), qPrintable(counts.join(u", ")));
    QVERIFY2(missing.isEmpty(), qPrintable(u"no glyph for "_qs + missing.join(u", ")));
    QVERIFY2(foreign.isEmpty(), qPrintable(foreign.join(u", ")));
  }

  // Each stand-in drawn by the log in the server's window: no two images are the same.
  void noTwoStandInsLookAlike() {
    std::map<QByteArray, QString> drawn;  // the image's hash -> the stand-in
    QStringList alike;
    // One window, its one line replaced by each stand-in in turn, as a new window for
    // each of thousands would take minutes.
    TServerLog log;
    log.form.show();
    QVERIFY(QTest::qWaitForWindowActive(&log.form));
    log.view->clearFocus();  // no caret
    for (const QString& standIn : standIns_) {
      QImage image;
      Draw(*log.view, standIn, image);
      if (QTest::currentTestFailed()) return;
      const QByteArray hash = QCryptographicHash::hash(
          QByteArrayView(image.constBits(), image.sizeInBytes()), QCryptographicHash::Sha256);
      const auto [first, added] = drawn.emplace(hash, standIn);
      if (!added) alike << first->second + u" and "_qs + standIn;
    }
    qInfo("%zu different images of %lld stand-ins", drawn.size(),
          static_cast<long long>(standIns_.size()));
    QVERIFY2(alike.isEmpty(), qPrintable(u"drawn alike: "_qs + alike.join(u"; "_qs)));
  }

 private:
  static void Draw(TLogView& view, const QString& standIn, QImage& image) {
    view.Control().ReplaceAsUser({0, 0}, {0, view.Document().Store().Line(0).size()}, standIn);
    QCOMPARE(view.toPlainText(), standIn);
    const QRect first = view.Control().CharacterRect({0, 0});
    const QRect last = view.Control().CharacterRect({0, standIn.size() - 1});
    QVERIFY(!first.isEmpty() && last.top() == first.top());  // on one row
    // The row alone: the rest of the view is empty, and hashing it thousands of times slow.
    image = view.grab(QRect(0, first.top(), view.width(), first.height())).toImage();
  }

  QStringList standIns_;
  std::set<char32_t> alphabet_;
  std::set<QString> families_;  // every name of every font of the packages
};

QTEST_MAIN(StandInGlyphsTest)
#include "StandInGlyphsTest.moc"
