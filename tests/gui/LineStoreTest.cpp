// The log's line store on its own: the text kept as it came in a file that nothing can
// find, shown through a codec, and kept whole when the file cannot grow.
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QStringDecoder>
#include <QTemporaryDir>
#include <QtTest>

#include <filesystem>

#include <string>
#include <vector>

#include "logview/LineStore.h"

namespace {

// Shows every line as its bytes read as Latin-1, upper-cased: a codec that makes text
// other than UTF-8 would, so that what is shown is plainly made from what is kept.
class TShoutingCodec final : public TLineCodec {
 public:
  qsizetype Utf16Length(std::string_view utf8) const override {
    return static_cast<qsizetype>(utf8.size());
  }
  char16_t* WriteUtf16(char16_t* out, std::string_view utf8) const override {
    for (const char c : utf8) *out++ = QChar::fromLatin1(c).toUpper().unicode();
    return out;
  }
};

// Exactly: a U+FEFF at the start is a character like any other.
QString Utf16(const std::string& utf8) {
  QStringDecoder decoder(QStringDecoder::Utf8, QStringConverter::Flag::ConvertInitialBom);
  return decoder(utf8);
}

// The files this process holds open in `directory`, as the system names them, and the
// place to look at each.
std::vector<std::pair<QString, std::string>> OpenFilesIn(const QString& directory) {
  std::vector<std::pair<QString, std::string>> files;
  for (const auto& fd : std::filesystem::directory_iterator("/proc/self/fd")) {
    std::error_code error;
    const QString target = Utf16(std::filesystem::read_symlink(fd, error));
    if (!error && target.startsWith(directory + u'/')) files.emplace_back(target, fd.path());
  }
  return files;
}

// Lines of every kind, joined as the server hands them over: short and long, CJK,
// surrogate pairs, a U+FEFF at the start, empty ones, and one past a block's 64 KiB.
std::string MixedLines(int count, std::vector<std::string>& lines) {
  std::string joined;
  for (int i = 0; i < count; ++i) {
    std::string line = std::to_string(i);
    switch (i % 7) {
      case 0:
        line += "命令1";
        break;
      case 1:
        line = "\uFEFF" + line + "😀";
        break;
      case 2:
        line.clear();
        break;
      case 3:
        line += std::string(i % 3000, 'x');
        break;
      default:
        break;
    }
    if (i == count / 2) line = std::string(100 * 1024, 'L');
    if (i != 0) joined += TLineStore::kLineSeparator;
    joined += line;
    lines.push_back(line);
  }
  return joined;
}

}  // namespace

class LineStoreTest : public QObject {
  Q_OBJECT

 private slots:
  // Full blocks go to a file that has no name and is its user's alone; every line reads
  // back as it came, and the file holds the bytes that came and an end a line.
  void theTextIsKeptAsItCameInAFileThatNothingCanFind() {
    QTemporaryDir directory;
    TLineStore store(TLineCodec::Plain(), {directory.path().toStdString()});
    QVERIFY2(store.HasFile(), store.FileProblem().c_str());
    QCOMPARE(QDir(directory.path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries),
             QStringList());
    const auto open = OpenFilesIn(directory.path());
    QCOMPARE(open.size(), std::size_t{1});
    QVERIFY2(open[0].first.endsWith(u" (deleted)"_qs), qPrintable(open[0].first));

    std::vector<std::string> lines;
    const std::string joined = MixedLines(30000, lines);
    store.AppendLines(std::string_view(joined), true);
    QCOMPARE(store.LineCount(), qsizetype(lines.size()));
    QString expected;
    for (std::size_t i = 0; i < lines.size(); ++i) {
      const QString line = Utf16(lines[i]);
      if (store.Line(qsizetype(i)) != line) QFAIL(qPrintable(QStringLiteral("line %1").arg(i)));
      expected += line;
      if (i + 1 < lines.size()) expected += u'\n';
    }
    QCOMPARE(store.Text({0, 0}, store.End()), expected);
    // The bytes that came, each line's end in 2 bytes, less what the open block holds.
    QVERIFY(store.FileBytes() > qint64(joined.size()) / 2);
    QVERIFY(store.FileBytes() <= qint64(joined.size() + 2 * lines.size()));

    struct stat file {};
    QCOMPARE(stat(open[0].second.c_str(), &file), 0);
    QCOMPARE(file.st_nlink, nlink_t{0});
    QCOMPARE(file.st_mode & 0777, 0600u);
  }

  // A filesystem in memory would keep the text in memory after all: it is passed over.
  // With no directory on a disk, the text stays in memory and the store says why.
  void aFilesystemInMemoryIsPassedOver() {
    QTemporaryDir directory;
    TLineStore either(TLineCodec::Plain(), {"/dev/shm", directory.path().toStdString()});
    QVERIFY(either.HasFile());
    QCOMPARE(OpenFilesIn(directory.path()).size(), std::size_t{1});

    TLineStore none(TLineCodec::Plain(), {"/dev/shm"});
    QVERIFY(!none.HasFile());
    QVERIFY2(none.FileProblem().find("a filesystem in memory") != std::string::npos,
             none.FileProblem().c_str());
    std::vector<std::string> lines;
    none.AppendLines(std::string_view(MixedLines(10000, lines)), true);
    QCOMPARE(none.Line(9999), Utf16(lines[9999]));
    QVERIFY(!none.WaitingForRoom());
  }

  // The store keeps bytes and shows what its codec makes of them; the user's edits keep
  // what the user sees.
  void linesAreShownThroughTheCodecAndEditedAsShown() {
    QTemporaryDir directory;
    const TShoutingCodec codec;
    TLineStore store(codec, {directory.path().toStdString()});
    std::string joined;
    for (int i = 0; i < 10000; ++i)
      joined += "line " + std::to_string(i) + TLineStore::kLineSeparator;
    joined += "last";
    store.AppendLines(std::string_view(joined), true);
    QCOMPARE(store.Line(1234), u"LINE 1234"_qs);
    QCOMPARE(store.Text({9999, 2}, store.End()), u"NE 9999\nLAST"_qs);
    // Ten lines "LINE n" of 6 characters as shown, and their breaks.
    QCOMPARE(store.OffsetOf({10, 0}), qint64(10 * 6 + 10));
    store.Replace({1234, 0}, {1234, 4}, u"edited"_qs);
    QCOMPARE(store.Line(1234), u"edited 1234"_qs);
    QCOMPARE(store.Line(1235), u"LINE 1235"_qs);
    QCOMPARE(store.PosAt(store.OffsetOf({5000, 3})), (TTextPos{5000, 3}));
  }

  // Lines read as they come, as the view reads the newest: a line that joins the block
  // being filled is read as it came, and so is a long line read before and after the
  // lines that follow it.
  void linesReadAsTheyComeReadRightAfterMoreCome() {
    QTemporaryDir directory;
    const TShoutingCodec codec;
    TLineStore store(codec, {directory.path().toStdString()});
    store.AppendLines(std::string_view("first"), true);
    QCOMPARE(store.Line(0), u"FIRST"_qs);
    store.AppendLines(std::string_view("second"));
    QCOMPARE(store.Line(1), u"SECOND"_qs);
    QCOMPARE(store.Text({0, 0}, store.End()), u"FIRST\nSECOND"_qs);
    const std::string longLine(100 * 1024, 'l');
    store.AppendLines(std::string_view(longLine));
    QCOMPARE(store.Line(2).size(), qsizetype(longLine.size()));
    store.AppendLines(std::string_view("after"));
    QCOMPARE(store.Line(2), QString(qsizetype(longLine.size()), u'L'));
    QCOMPARE(store.Line(3), u"AFTER"_qs);
    store.AppendLines(std::string_view("more"));
    QCOMPARE(store.Text({2, qsizetype(longLine.size()) - 2}, store.End()), u"LL\nAFTER\nMORE"_qs);
  }

  // When the file cannot grow (here, past a file size limit), full blocks wait in memory:
  // every line appended meanwhile is kept and read back, and once there is room the
  // blocks that waited are written, in order, and nothing is lost.
  void whenTheFileCannotGrowNothingIsLostAndItGoesOnOnceThereIsRoom() {
    QTemporaryDir directory;
    TLineStore store(TLineCodec::Plain(), {directory.path().toStdString()});
    rlimit saved{};
    QCOMPARE(getrlimit(RLIMIT_FSIZE, &saved), 0);
    const rlimit small{256 * 1024, saved.rlim_max};
    QCOMPARE(setrlimit(RLIMIT_FSIZE, &small), 0);
    std::vector<std::string> lines;
    const std::string joined = MixedLines(60000, lines);
    store.AppendLines(std::string_view(joined), true);
    const bool waited = store.WaitingForRoom();
    const std::int64_t fileBytes = store.FileBytes();
    const bool stillWaiting = !store.RetryWrites();
    QCOMPARE(setrlimit(RLIMIT_FSIZE, &saved), 0);
    QVERIFY2(waited, "the store did not notice that its file could not grow");
    QVERIFY(stillWaiting);
    QVERIFY(fileBytes <= std::int64_t(small.rlim_cur));
    QVERIFY2(store.FileProblem().find("too large") != std::string::npos,
             store.FileProblem().c_str());
    for (const qsizetype i : {qsizetype(0), qsizetype(29999), qsizetype(59999)}) {
      QCOMPARE(store.Line(i), Utf16(lines[std::size_t(i)]));
    }

    QVERIFY(store.RetryWrites());
    QVERIFY(!store.WaitingForRoom());
    QVERIFY(store.FileBytes() > 4 * fileBytes);
    store.AppendLines(std::string_view("after"));
    for (std::size_t i = 0; i < lines.size(); ++i) {
      if (store.Line(qsizetype(i)) != Utf16(lines[i])) {
        QFAIL(qPrintable(
            QStringLiteral("line %1 lost: %2").arg(i).arg(store.Line(qsizetype(i)).left(40))));
      }
    }
    QCOMPARE(store.Line(store.LineCount() - 1), u"after"_qs);
  }
};

QTEST_GUILESS_MAIN(LineStoreTest)
#include "LineStoreTest.moc"
