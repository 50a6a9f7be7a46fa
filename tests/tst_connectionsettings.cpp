/*
 * Exercises readConnectionSettings and connectionSettingsPath against settings files that
 * writeFile creates with a chosen mode in temporary folders. Each test writes a file, reads it,
 * and checks either the parsed host, user, password and sslCa, or the exact or partial error text;
 * on failure that text must name the file, must never contain the password, and all settings must
 * stay empty. PEBBLECREST_CONFIG and XDG_CONFIG_HOME are changed only while an EnvironmentGuard
 * holds them. Rows that depend on read permission are skipped under root, and the chown test runs
 * only under root. The last test starts the built program and expects the reader's own error line
 * on its standard error.
 */
#include "catalogue/connectionsettings.h"
#include "support/testfiles.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>
#include <unistd.h>

namespace {

// The tests search every error for this password's UTF-8 bytes; if they appear, the test fails.
const QString password = QStringLiteral("Tr0ub4dor&3");

// A well-formed file: a [database] group with host, user and a non-empty password, each line
// ending in \n. Because of the password it is accepted at 0600 and 0400 and refused at 0640, 0604
// and 0644.
const QByteArray complete
    = "[database]\nhost=db.example.org\nuser=brenwick\npassword=" + password.toUtf8() + "\n";

// Sets or clears an environment variable for one test and restores it after.
class EnvironmentGuard
{
public:
    // Both whether the variable was set and its old bytes are recorded, so the destructor can
    // bring back an empty value as empty and an unset variable as unset. The two cases are
    // separate rows in pathDefaultsToConfigFolder.
    explicit EnvironmentGuard(const char *name)
        : name(name)
        , wasSet(qEnvironmentVariableIsSet(name))
        , old(qgetenv(name))
    {
    }
    ~EnvironmentGuard()
    {
        if (wasSet)
            qputenv(name, old);
        else
            qunsetenv(name);
    }
    // Copies would restore the same variable twice, and the second restore could undo the first;
    // one guard per variable keeps the restore to exactly once.
    EnvironmentGuard(const EnvironmentGuard &) = delete;
    EnvironmentGuard &operator=(const EnvironmentGuard &) = delete;

private:
    // Only the pointer is kept, so the name must outlive the guard; the string literals used here
    // do.
    const char *name;
    bool wasSet;
    QByteArray old;
};

} // namespace

// Every slot works in its own QTemporaryDir, so files, links and modes never carry over from one
// row to the next.
class TestConnectionSettings : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void pathFromEnvironmentWins();
    void pathDefaultsToConfigFolder_data();
    void pathDefaultsToConfigFolder();
    void readFile_data();
    void readFile();
    void refusalNeverShowsPassword_data();
    void refusalNeverShowsPassword();
    void permissionsOfLinkTarget_data();
    void permissionsOfLinkTarget();
    void shippedExampleReads();
    void valuesReadAsWritten_data();
    void valuesReadAsWritten();
    void fileModes_data();
    void fileModes();
    void fileOfAnotherUser_data();
    void fileOfAnotherUser();
    void repeatedKeyIsRefused();
    void mistakesAreNamed_data();
    void mistakesAreNamed();
    void problemsReachStandardError_data();
    void problemsReachStandardError();
};

void TestConnectionSettings::pathFromEnvironmentWins()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    EnvironmentGuard config("PEBBLECREST_CONFIG");
    EnvironmentGuard xdg("XDG_CONFIG_HOME");

    // A file in the config folder does not override the named one.
    QVERIFY(QDir(dir.path()).mkpath(QStringLiteral("home")));
    // The file in the config folder holds the value "wrong", so reading it by mistake would show
    // up as a wrong host instead of passing quietly.
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(dir.filePath(QStringLiteral("home"))));
    QVERIFY(writeFile(dir.filePath(QStringLiteral("home/pebblecrest.conf")),
                      "[database]\nhost=wrong\nuser=wrong\n", 0600));

    const QString named = dir.filePath(QStringLiteral("elsewhere.ini"));
    QVERIFY(writeFile(named, complete, 0600));
    qputenv("PEBBLECREST_CONFIG", QFile::encodeName(named));

    // The named path comes back exactly as set, and the reader then takes its host from it.
    QCOMPARE(connectionSettingsPath(), named);
    const SettingsResult result = readConnectionSettings(connectionSettingsPath());
    QVERIFY2(result.ok(), qPrintable(result.error));
    QCOMPARE(result.settings.host, QStringLiteral("db.example.org"));

    // A name that does not exist is still the one used, and reported.
    const QString missing = dir.filePath(QStringLiteral("nowhere.conf"));
    qputenv("PEBBLECREST_CONFIG", QFile::encodeName(missing));
    QCOMPARE(connectionSettingsPath(), missing);
    const SettingsResult failed = readConnectionSettings(connectionSettingsPath());
    QVERIFY(!failed.ok());
    // The error names the missing file, so a user sees which path the variable pointed at.
    QVERIFY2(failed.error.contains(missing), qPrintable(failed.error));
}

void TestConnectionSettings::pathDefaultsToConfigFolder_data()
{
    QTest::addColumn<bool>("setEmpty");

    QTest::newRow("variable unset") << false;
    QTest::newRow("variable empty") << true;
}

// An unset PEBBLECREST_CONFIG and an empty one both fall back to pebblecrest.conf in
// XDG_CONFIG_HOME.
void TestConnectionSettings::pathDefaultsToConfigFolder()
{
    QFETCH(bool, setEmpty);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    EnvironmentGuard config("PEBBLECREST_CONFIG");
    EnvironmentGuard xdg("XDG_CONFIG_HOME");
    if (setEmpty)
        qputenv("PEBBLECREST_CONFIG", QByteArray());
    else
        qunsetenv("PEBBLECREST_CONFIG");
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(dir.path()));

    const QString expected = QDir(dir.path()).filePath(QStringLiteral("pebblecrest.conf"));
    // Only the absolute location is compared, so a relative or differently spelled path that
    // resolves to the same file also passes.
    QCOMPARE(QFileInfo(connectionSettingsPath()).absoluteFilePath(), expected);

    // The file is written only after the path check, which shows the path is worked out without
    // the file existing.
    QVERIFY(writeFile(expected, complete, 0600));
    const SettingsResult result = readConnectionSettings(connectionSettingsPath());
    QVERIFY2(result.ok(), qPrintable(result.error));
    QCOMPARE(result.settings.user, QStringLiteral("brenwick"));
    QCOMPARE(result.settings.password, password);
}

void TestConnectionSettings::readFile_data()
{
    // kind: "file" writes content with mode, "missing" writes nothing,
    // "directory" makes a folder of that name.
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<int>("mode");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<QString>("expectedPassword");
    // Words the error must and must not hold once the path is taken out.
    QTest::addColumn<QStringList>("errorHas");
    QTest::addColumn<QStringList>("errorLacks");

    const QString file = QStringLiteral("file");
    const QByteArray noPassword = "[database]\nhost=db.example.org\nuser=brenwick\n";
    const QByteArray emptyPassword = "[database]\nhost=db.example.org\nuser=brenwick\npassword=\n";

    // 0400 counts as owner-only: the file is accepted because group and others have no read bit,
    // even though the owner cannot write it.
    QTest::newRow("password, owner only")
        << file << complete << 0600 << true << password << QStringList() << QStringList();
    QTest::newRow("password, owner read-only")
        << file << complete << 0400 << true << password << QStringList() << QStringList();
    // Any read bit for group or others refuses a file that holds a password, and the message must
    // mention 600. For example, 0640 gives the group read access.
    QTest::newRow("password, group-readable")
        << file << complete << 0640 << false << QString() << QStringList { QStringLiteral("600") }
        << QStringList();
    QTest::newRow("password, world-readable")
        << file << complete << 0604 << false << QString() << QStringList { QStringLiteral("600") }
        << QStringList();
    QTest::newRow("password, readable by all")
        << file << complete << 0644 << false << QString() << QStringList { QStringLiteral("600") }
        << QStringList();
    // A missing or empty password makes read bits harmless: both rows are accepted at 0644.
    QTest::newRow("no password, readable by all")
        << file << noPassword << 0644 << true << QString() << QStringList() << QStringList();
    QTest::newRow("empty password, readable by all")
        << file << emptyPassword << 0644 << true << QString() << QStringList() << QStringList();
    QTest::newRow("missing file") << QStringLiteral("missing") << QByteArray() << 0 << false
                                  << QString() << QStringList { QStringLiteral("not exist") }
                                  << QStringList();
    QTest::newRow("directory") << QStringLiteral("directory") << QByteArray() << 0 << false
                               << QString() << QStringList { QStringLiteral("not a regular file") }
                               << QStringList();
    // Mode 0000 takes away even the owner's read bit. The row is skipped under root, who can read
    // it anyway.
    QTest::newRow("unreadable") << file << complete << 0000 << false << QString()
                                << QStringList { QStringLiteral("cannot be read") }
                                << QStringList();
    // errorLacks checks that the key which is present is not named as missing. The "both missing"
    // row must name host and user in one error.
    QTest::newRow("host missing") << file << QByteArray("[database]\nuser=brenwick\npassword=x\n")
                                  << 0600 << false << QString()
                                  << QStringList { QStringLiteral("host") }
                                  << QStringList { QStringLiteral("user") };
    QTest::newRow("host empty") << file << QByteArray("[database]\nhost=\nuser=brenwick\n") << 0600
                                << false << QString() << QStringList { QStringLiteral("host") }
                                << QStringList { QStringLiteral("user") };
    QTest::newRow("user missing") << file
                                  << QByteArray("[database]\nhost=db.example.org\npassword=x\n")
                                  << 0600 << false << QString()
                                  << QStringList { QStringLiteral("user") }
                                  << QStringList { QStringLiteral("host") };
    QTest::newRow("both missing") << file << QByteArray("[database]\npassword=x\n") << 0600 << false
                                  << QString()
                                  << QStringList { QStringLiteral("host"), QStringLiteral("user") }
                                  << QStringList();
    // Keys above any group header, or no lines at all, both give the group-missing text, not the
    // "has no" wording of a missing key.
    QTest::newRow("keys outside [database]")
        << file << QByteArray("host=db.example.org\nuser=brenwick\n") << 0600 << false << QString()
        << QStringList { QStringLiteral("[database] group is missing") }
        << QStringList { QStringLiteral("has no") };
    QTest::newRow("empty file") << file << QByteArray() << 0600 << false << QString()
                                << QStringList { QStringLiteral("[database] group is missing") }
                                << QStringList { QStringLiteral("has no") };
}

void TestConnectionSettings::readFile()
{
    QFETCH(QString, kind);
    QFETCH(QByteArray, content);
    QFETCH(int, mode);
    QFETCH(bool, ok);
    QFETCH(QString, expectedPassword);
    QFETCH(QStringList, errorHas);
    QFETCH(QStringList, errorLacks);

    // Root reads files whatever their mode, so the "unreadable" row cannot fail as expected. Every
    // other file row keeps the owner read bit and still runs.
    if (kind == QLatin1String("file") && (mode & S_IRUSR) == 0 && ::geteuid() == 0)
        QSKIP("root reads files whatever their mode");

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("pebblecrest.conf"));
    // The "missing" kind writes nothing, so the path does not exist when it is read.
    if (kind == QLatin1String("file"))
        QVERIFY(writeFile(path, content, mode));
    else if (kind == QLatin1String("directory"))
        QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("pebblecrest.conf")));

    const SettingsResult result = readConnectionSettings(path);

    // The result reports the path it read, even on failure.
    QCOMPARE(result.path, path);
    QCOMPARE(result.ok(), ok);
    if (ok) {
        QVERIFY(result.error.isEmpty());
        QCOMPARE(result.settings.host, QStringLiteral("db.example.org"));
        QCOMPARE(result.settings.user, QStringLiteral("brenwick"));
        QCOMPARE(result.settings.password, expectedPassword);
        return;
    }

    QVERIFY2(result.error.contains(path), qPrintable(result.error));
    QString reason = result.error;
    // The path is taken out before the word checks, so words that happen to be in the temporary
    // folder's name cannot satisfy errorHas or trip errorLacks.
    reason.remove(path);
    for (const QString &word : errorHas)
        QVERIFY2(reason.contains(word), qPrintable(result.error));
    for (const QString &word : errorLacks)
        QVERIFY2(!reason.contains(word), qPrintable(result.error));
    QVERIFY2(!result.error.contains(password), qPrintable(result.error));
    // A refused file yields no partial settings: host, user and password are all empty.
    QVERIFY(result.settings.host.isEmpty());
    QVERIFY(result.settings.user.isEmpty());
    QVERIFY(result.settings.password.isEmpty());
}

// Whatever else is wrong with a file, the error never carries its password.
void TestConnectionSettings::refusalNeverShowsPassword_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<int>("mode");

    QTest::newRow("readable by others") << complete << 0644;
    QTest::newRow("host missing, readable by others")
        << QByteArray("[database]\nuser=brenwick\npassword=" + password.toUtf8() + "\n") << 0644;
    QTest::newRow("user missing, owner only")
        << QByteArray("[database]\nhost=h\npassword=" + password.toUtf8() + "\n") << 0600;
    // Several faults are present at once. Whichever one is reported, neither the error nor the
    // settings may carry the password.
    QTest::newRow("password in another section")
        << QByteArray("[other]\npassword=" + password.toUtf8() + "\n") << 0644;
}

void TestConnectionSettings::refusalNeverShowsPassword()
{
    QFETCH(QByteArray, content);
    QFETCH(int, mode);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("pebblecrest.conf"));
    QVERIFY(writeFile(path, content, mode));

    const SettingsResult result = readConnectionSettings(path);

    QVERIFY(!result.ok());
    QVERIFY2(!result.error.contains(password), qPrintable(result.error));
    QVERIFY(result.settings.password.isEmpty());
}

// The file that is read decides, not the link that names it.
void TestConnectionSettings::permissionsOfLinkTarget_data()
{
    QTest::addColumn<int>("mode");
    QTest::addColumn<bool>("ok");

    QTest::newRow("target owner only") << 0600 << true;
    QTest::newRow("target readable by all") << 0644 << false;
}

void TestConnectionSettings::permissionsOfLinkTarget()
{
    QFETCH(int, mode);
    QFETCH(bool, ok);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString target = dir.filePath(QStringLiteral("real.conf"));
    const QString link = dir.filePath(QStringLiteral("pebblecrest.conf"));
    QVERIFY(writeFile(target, complete, mode));
    // QFile::link makes a symbolic link on Unix, and on Linux a link itself shows mode 0777. If
    // the link's own mode were judged, even the 0600 row would be refused, so the target's mode
    // must decide.
    QVERIFY(QFile::link(target, link));

    const SettingsResult result = readConnectionSettings(link);

    QCOMPARE(result.ok(), ok);
    QVERIFY(!result.error.contains(password));
    if (ok)
        QCOMPARE(result.settings.password, password);
}

void TestConnectionSettings::shippedExampleReads()
{
    // QFINDTESTDATA looks the file up relative to the test's source and build folders, and returns
    // an empty string if it finds nothing.
    const QString example = QFINDTESTDATA("../config/pebblecrest.conf.example");
    QVERIFY2(!example.isEmpty(), "config/pebblecrest.conf.example not found");

    const SettingsResult result = readConnectionSettings(example);

    QVERIFY2(result.ok(), qPrintable(result.error));
    QCOMPARE(result.settings.host, QStringLiteral("localhost"));
    QCOMPARE(result.settings.user, QStringLiteral("brenwick"));
    // The example has no password, so only its write bits and its content can fail it; any read
    // bits do not matter.
    QVERIFY(result.settings.password.isEmpty());
}

// Whatever follows the first '=' is the value, up to the line end.
void TestConnectionSettings::valuesReadAsWritten_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QString>("host");
    QTest::addColumn<QString>("expectedPassword");
    QTest::addColumn<QString>("sslCa");

    const QByteArray head = "[database]\nhost=db.example.org\nuser=brenwick\n";
    const QString host = QStringLiteral("db.example.org");
    // Each row is head plus one password line, with no ssl_ca. The values include characters that
    // an INI reader such as QSettings would read as list separators, comments, quotes or escapes;
    // here they must be kept as written.
    const auto row = [&](const char *name, const QByteArray &line, const QString &expected) {
        QTest::newRow(name) << head + "password=" + line + "\n" << host << expected << QString();
    };

    row("commas", "abc,def", QStringLiteral("abc,def"));
    row("commas only", "s3cret,with,commas", QStringLiteral("s3cret,with,commas"));
    row("semicolon", "abc;def", QStringLiteral("abc;def"));
    row("leading semicolon", ";abc", QStringLiteral(";abc"));
    row("hash", "#abc", QStringLiteral("#abc"));
    row("double quotes", "a\"b", QStringLiteral("a\"b"));
    row("quoted", "\"abc\"", QStringLiteral("\"abc\""));
    row("backslash", "a\\b", QStringLiteral("a\\b"));
    row("backslash n", "a\\nb", QStringLiteral("a\\nb"));
    row("equals signs", "a=b==c", QStringLiteral("a=b==c"));
    // A password keeps blanks at either end. Host and user with such blanks are refused instead
    // (see mistakesAreNamed).
    row("trailing blank", "abc ", QStringLiteral("abc "));
    row("leading blank", " abc", QStringLiteral(" abc"));
    row("non-ASCII", "p\xc3\xa4ss", QStringLiteral("p\u00e4ss"));
    // The \r goes with the line end, so "a b" keeps only its inner blank.
    QTest::newRow("CRLF line ends")
        << QByteArray("[database]\r\nhost=db.example.org\r\nuser=brenwick\r\npassword=a b\r\n")
        << host << QStringLiteral("a b") << QString();
    QTest::newRow("no line end at the end")
        << QByteArray("[database]\nhost=db.example.org\nuser=brenwick\npassword=abc") << host
        << QStringLiteral("abc") << QString();
    // Only [database] counts: the "wrong" values in [other] and [more] are ignored, an indented
    // ';' line is a comment, and a ';' inside a value stays part of it.
    QTest::newRow("comments, blank lines, other groups")
        << QByteArray("; comment\n# comment\n\n[other]\nhost=wrong\npassword=wrong\n"
                      "[database]\n  ; indented comment\nhost=db.example.org\n\n"
                      "user=brenwick\npassword=x;y\n[more]\nuser=wrong\n")
        << host << QStringLiteral("x;y") << QString();
    // The CA file must exist: @DIR@ is the test's folder, where it is made.
    QTest::newRow("CA file") << QByteArray(head + "ssl_ca=@DIR@/our ca,1.pem\n") << host
                             << QString() << QStringLiteral("@DIR@/our ca,1.pem");
}

void TestConnectionSettings::valuesReadAsWritten()
{
    QFETCH(QByteArray, content);
    QFETCH(QString, host);
    QFETCH(QString, expectedPassword);
    QFETCH(QString, sslCa);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    // @DIR@ is replaced both in the file and in the expected value, so both name the same file
    // under this run's folder.
    content.replace("@DIR@", QFile::encodeName(dir.path()));
    sslCa.replace(QLatin1String("@DIR@"), dir.path());
    if (!sslCa.isEmpty())
        QVERIFY(writeFile(sslCa, "-----BEGIN CERTIFICATE-----\n", 0644));
    const QString path = dir.filePath(QStringLiteral("pebblecrest.conf"));
    // Mode 0600 keeps the file's mode out of these rows, so only the parsing is tested.
    QVERIFY(writeFile(path, content, 0600));

    const SettingsResult result = readConnectionSettings(path);

    QVERIFY2(result.ok(), qPrintable(result.error));
    QCOMPARE(result.settings.host, host);
    QCOMPARE(result.settings.user, QStringLiteral("brenwick"));
    QCOMPARE(result.settings.password, expectedPassword);
    QCOMPARE(result.settings.sslCa, sslCa);
}

// Who may read and who may write the file decide before its content.
void TestConnectionSettings::fileModes_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<int>("mode");
    QTest::addColumn<QString>("errorHas"); // empty: accepted

    const QByteArray noPassword = "[database]\nhost=db.example.org\nuser=brenwick\n";
    const QByteArray commas = noPassword + "password=s3cret,with,commas\n";
    const QByteArray semicolons = noPassword + "password=abc;def\n";
    const QString readable = QStringLiteral("may read");
    const QString writable = QStringLiteral("may write");

    // Read bits for group or others refuse a file only if it holds a password anywhere: in another
    // group, after a comment, or on a CRLF line. Write bits for group or others refuse every file,
    // with or without a password.
    QTest::newRow("0600, password") << complete << 0600 << QString();
    QTest::newRow("0600, no password") << noPassword << 0600 << QString();
    QTest::newRow("0644, no password") << noPassword << 0644 << QString();
    QTest::newRow("0644, password") << complete << 0644 << readable;
    QTest::newRow("0644, password with commas") << commas << 0644 << readable;
    QTest::newRow("0644, password with semicolons") << semicolons << 0644 << readable;
    QTest::newRow("0644, password outside [database]")
        << QByteArray(noPassword + "[other]\npassword=x\n") << 0644 << readable;
    QTest::newRow("0644, password line among comments")
        << QByteArray("; note\n" + noPassword + "password=x\r\n") << 0644 << readable;
    // 0622 gives write access to group and others, 0620 to the group only, and 0602 to others
    // only; each one is refused with "may write".
    QTest::newRow("0622, no password") << noPassword << 0622 << writable;
    QTest::newRow("0622, password") << complete << 0622 << writable;
    QTest::newRow("0620, no password") << noPassword << 0620 << writable;
    QTest::newRow("0602, no password") << noPassword << 0602 << writable;
    // 0666 has read bits as well as write bits, yet the expected error is "may write", so the
    // write check is reported first.
    QTest::newRow("0666, password") << complete << 0666 << writable;
}

void TestConnectionSettings::fileModes()
{
    QFETCH(QByteArray, content);
    QFETCH(int, mode);
    QFETCH(QString, errorHas);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("pebblecrest.conf"));
    QVERIFY(writeFile(path, content, mode));

    const SettingsResult result = readConnectionSettings(path);

    if (errorHas.isEmpty()) {
        QVERIFY2(result.ok(), qPrintable(result.error));
        return;
    }
    QVERIFY(!result.ok());
    QVERIFY2(result.error.contains(path), qPrintable(result.error));
    QVERIFY2(result.error.contains(errorHas), qPrintable(result.error));
    QVERIFY2(!result.error.contains(password), qPrintable(result.error));
    // "s3cret" starts the password in the commas row, which must not leak either.
    QVERIFY2(!result.error.contains(QLatin1String("s3cret")), qPrintable(result.error));
    QVERIFY(result.settings.password.isEmpty());
}

// Another user could point the program at a server of theirs.
void TestConnectionSettings::fileOfAnotherUser_data()
{
    QTest::addColumn<QByteArray>("content");

    QTest::newRow("with password") << complete;
    QTest::newRow("without password")
        << QByteArray("[database]\nhost=db.example.org\nuser=brenwick\n");
}

void TestConnectionSettings::fileOfAnotherUser()
{
    QFETCH(QByteArray, content);
    // Only root can give a file to another user with chown.
    if (::geteuid() != 0)
        QSKIP("giving a file to another user needs root");

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("pebblecrest.conf"));
    QVERIFY(writeFile(path, content, 0600));
    // 4242 is not root's uid 0, so the file belongs to someone other than the user who reads it,
    // even though its mode is 0600.
    QCOMPARE(::chown(QFile::encodeName(path).constData(), 4242, 4242), 0);

    const SettingsResult result = readConnectionSettings(path);

    QVERIFY(!result.ok());
    QVERIFY2(result.error.contains(path), qPrintable(result.error));
    // The refusal names the owning uid, so the user can see whose file it is.
    QVERIFY2(result.error.contains(QLatin1String("belongs to user 4242")),
             qPrintable(result.error));
    QVERIFY2(!result.error.contains(password), qPrintable(result.error));
    QVERIFY(result.settings.host.isEmpty());

    // A link of the user's own to that file changes nothing.
    const QString link = dir.filePath(QStringLiteral("own-link.conf"));
    // The link belongs to root but points at the other user's file; the target's owner decides, so
    // the file is still refused.
    QVERIFY(QFile::link(path, link));
    QVERIFY(!readConnectionSettings(link).ok());
}

void TestConnectionSettings::repeatedKeyIsRefused()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("pebblecrest.conf"));
    QVERIFY(writeFile(path, complete + "[database]\npassword=" + password.toUtf8() + "2\n", 0600));

    const SettingsResult result = readConnectionSettings(path);

    QVERIFY(!result.ok());
    QVERIFY2(result.error.contains(QLatin1String("password more than once (line 6)")),
             qPrintable(result.error));
    QVERIFY2(!result.error.contains(password), qPrintable(result.error));
}

// Mistakes that would otherwise show only as a failed login or a failed
// certificate check, far from their cause. In the texts, @FILE@ is the
// settings file and @DIR@ its folder, which holds ca.pem.
void TestConnectionSettings::mistakesAreNamed_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<int>("caMode"); // of @DIR@/ca.pem
    QTest::addColumn<QString>("expected"); // the whole error; empty: accepted
    QTest::addColumn<QString>("expectedPassword");

    const QByteArray user = "user=brenwick\n";
    const QByteArray host = "host=127.0.0.1\n";
    // %1 is the line number, counted from 1 with every line counted, comments included; %2 is the
    // key as written.
    const QString before = QStringLiteral(
        "Database settings @FILE@: line %1: a blank before the '=' of %2; write key=value with "
        "no blank around '='");
    const QString begins = QStringLiteral(
        "Database settings @FILE@: line %1: the value of %2 begins with a blank; write key=value "
        "with no blank around '='");
    const QString ends = QStringLiteral(
        "Database settings @FILE@: line %1: the value of %2 ends with a blank; write key=value "
        "with no blank around '=' or at the end of the line");
    const QString noGroup = QStringLiteral(
        "Database settings @FILE@: the [database] group is missing: host, user and password go "
        "below a line that reads [database]");

    QTest::newRow("blanks around = (host)")
        << QByteArray("[database]\nhost = 127.0.0.1\n" + user) << 0600
        << before.arg(2).arg(QStringLiteral("host")) << QString();
    QTest::newRow("blank before = only")
        << QByteArray("[database]\n" + host + "user =brenwick\n") << 0600
        << before.arg(3).arg(QStringLiteral("user")) << QString();
    // A tab before '=' counts as a blank, just as a space does.
    QTest::newRow("tab before =") << QByteArray("[database]\n" + host + user + "ssl_ca\t=x\n")
                                  << 0600 << before.arg(4).arg(QStringLiteral("ssl_ca"))
                                  << QString();
    // The password itself never shows, whatever is wrong.
    QTest::newRow("blank before = (password)")
        << QByteArray("[database]\n" + host + user + "password = " + password.toUtf8() + "\n")
        << 0600 << before.arg(4).arg(QStringLiteral("password")) << QString();
    // Blanks are checked even for a key the reader does not use, such as port.
    QTest::newRow("blank before = (unknown key)")
        << QByteArray("[database]\n" + host + user + "port = 3307\n") << 0600
        << before.arg(4).arg(QStringLiteral("port")) << QString();
    QTest::newRow("blank after = (host)")
        << QByteArray("; mine\n[database]\nhost= 127.0.0.1\n" + user) << 0600
        << begins.arg(3).arg(QStringLiteral("host")) << QString();
    QTest::newRow("blank after = (user)") << QByteArray("[database]\n" + host + "user= x\n") << 0600
                                          << begins.arg(3).arg(QStringLiteral("user")) << QString();
    QTest::newRow("blank after = (ssl_ca)")
        << QByteArray("[database]\n" + host + user + "ssl_ca= @DIR@/ca.pem\n") << 0600
        << begins.arg(4).arg(QStringLiteral("ssl_ca")) << QString();
    QTest::newRow("blank at the line's end (host)")
        << QByteArray("[database]\nhost=127.0.0.1 \n" + user) << 0600
        << ends.arg(2).arg(QStringLiteral("host")) << QString();
    // The \r is dropped with the line end first, so the tab before it still counts as a blank at
    // the end of the value.
    QTest::newRow("tab at the line's end (user)")
        << QByteArray("[database]\n" + host + "user=brenwick\t\r\n") << 0600
        << ends.arg(3).arg(QStringLiteral("user")) << QString();
    // The password is the one key allowed blanks at either end; they stay part of its value.
    QTest::newRow("password with blanks, kept as written")
        << QByteArray("[database]\n" + host + user + "password= two words \n") << 0600 << QString()
        << QStringLiteral(" two words ");
    // The blank rules apply only inside [database]: "host = x" in [other] is ignored.
    QTest::newRow("blanks in another group")
        << QByteArray("[other]\nhost = x\n[database]\n" + host + user) << 0600 << QString()
        << QString();
    QTest::newRow("no group") << QByteArray(host + user) << 0600 << noGroup << QString();
    // Group names are matched exactly. A header that differs only in case or inner blanks is
    // reported by its line and text as a hint, on top of the group-missing message.
    QTest::newRow("[Database]") << QByteArray("[Database]\n" + host + user) << 0600
                                << noGroup
            + QStringLiteral(" (line 1 reads [Database]; group "
                             "names are lower case)")
                                << QString();
    QTest::newRow("[ DATABASE ] after [other]")
        << QByteArray("[other]\n# note\n[ DATABASE ]\n" + host + user) << 0600
        << noGroup + QStringLiteral(" (line 3 reads [ DATABASE ]; group names are lower case)")
        << QString();
    QTest::newRow("CA file readable")
        << QByteArray("[database]\n" + host + user + "ssl_ca=@DIR@/ca.pem\n") << 0644 << QString()
        << QString();
    // Each CA error gives the ssl_ca line and the path as written, after @DIR@ has been replaced.
    QTest::newRow("CA file missing")
        << QByteArray("[database]\n" + host + user + "ssl_ca=@DIR@/nowhere.pem\n") << 0644
        << QStringLiteral("Database settings @FILE@: line 4: the CA file @DIR@/nowhere.pem "
                          "(ssl_ca) does not exist")
        << QString();
    QTest::newRow("CA file unreadable")
        << QByteArray("[database]\n" + host + user + "ssl_ca=@DIR@/ca.pem\n") << 0000
        << QStringLiteral("Database settings @FILE@: line 4: the CA file @DIR@/ca.pem (ssl_ca) "
                          "cannot be read: Permission denied")
        << QString();
    QTest::newRow("CA file is a folder")
        << QByteArray("[database]\nssl_ca=@DIR@\n" + host + user) << 0644
        << QStringLiteral("Database settings @FILE@: line 2: the CA file @DIR@ (ssl_ca) cannot "
                          "be read: Is a directory")
        << QString();
    QTest::newRow("CA file name with ;")
        << QByteArray("[database]\n" + host + user + "ssl_ca=@DIR@/ca.pem;x\n") << 0644
        << QStringLiteral("Database settings @FILE@: line 4: the CA file name (ssl_ca) cannot "
                          "contain ';'")
        << QString();
}

void TestConnectionSettings::mistakesAreNamed()
{
    QFETCH(QByteArray, content);
    QFETCH(int, caMode);
    QFETCH(QString, expected);
    QFETCH(QString, expectedPassword);

    if ((caMode & S_IRUSR) == 0 && ::geteuid() == 0)
        QSKIP("root reads the CA file whatever its mode");

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("pebblecrest.conf"));
    // ca.pem is always written with the row's mode; rows that never name it are not affected by
    // it.
    QVERIFY(
        writeFile(dir.filePath(QStringLiteral("ca.pem")), "-----BEGIN CERTIFICATE-----\n", caMode));
    // content.replace changes the fetched copy in place, and the result is what gets written.
    QVERIFY(writeFile(path, content.replace("@DIR@", QFile::encodeName(dir.path())), 0600));
    expected.replace(QLatin1String("@FILE@"), path).replace(QLatin1String("@DIR@"), dir.path());

    const SettingsResult result = readConnectionSettings(path);

    // The whole error is compared, so any change to its wording has to be made in these rows as
    // well.
    QCOMPARE(result.error, expected);
    if (expected.isEmpty()) {
        QCOMPARE(result.settings.host, QStringLiteral("127.0.0.1"));
        QCOMPARE(result.settings.user, QStringLiteral("brenwick"));
        QCOMPARE(result.settings.password, expectedPassword);
    } else {
        // When there is an error, no settings are kept: host and password must be empty.
        QVERIFY(result.settings.host.isEmpty());
        QVERIFY(result.settings.password.isEmpty());
    }
}

// Whatever is wrong with the settings, the program says so on its standard
// error stream too, naming the file, before it shows the empty window.
void TestConnectionSettings::problemsReachStandardError_data()
{
    QTest::addColumn<QByteArray>("content"); // empty: no file at all
    QTest::addColumn<int>("mode");

    const QByteArray whole = "[database]\nhost=127.0.0.1\nuser=brenwick\n";
    // An empty content means no file is written, so the program finds nothing at the path.
    QTest::newRow("no file") << QByteArray() << 0600;
    QTest::newRow("readable by others") << complete << 0644;
    QTest::newRow("no user") << QByteArray("[database]\nhost=127.0.0.1\n") << 0600;
    QTest::newRow("blank before =") << QByteArray("[database]\nhost =127.0.0.1\n") << 0600;
    QTest::newRow("blank after =") << QByteArray("[database]\nhost= 127.0.0.1\n") << 0600;
    QTest::newRow("no group") << QByteArray("host=127.0.0.1\nuser=brenwick\n") << 0600;
    QTest::newRow("[Database]") << QByteArray("[Database]\nhost=127.0.0.1\nuser=brenwick\n")
                                << 0600;
    QTest::newRow("CA file missing") << QByteArray(whole + "ssl_ca=/nonexistent/ca.pem\n") << 0600;
}

void TestConnectionSettings::problemsReachStandardError()
{
    QFETCH(QByteArray, content);
    QFETCH(int, mode);

    // PEBBLECREST_BINARY must name the built program; without it this test cannot start the
    // program.
    const QString binary = qEnvironmentVariable("PEBBLECREST_BINARY");
    QVERIFY2(QFileInfo(binary).isExecutable(), "PEBBLECREST_BINARY must name the built program");
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("pebblecrest.conf"));
    if (!content.isEmpty())
        QVERIFY(writeFile(path, content, mode));
    // The expected problem comes from the same reader run in this process, so the program must
    // print exactly that text.
    const QString problem = readConnectionSettings(path).error;
    QVERIFY(problem.contains(path));

    QProcess program;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("PEBBLECREST_CONFIG"), path);
    // The offscreen platform lets the program show its window and error box with no display.
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    program.setProcessEnvironment(environment);
    // Standard error is made the read channel, so waitForReadyRead wakes up for that stream.
    program.setReadChannel(QProcess::StandardError);
    program.start(binary, {});
    QVERIFY2(program.waitForStarted(), qPrintable(program.errorString()));
    // The program waits on its "Error" box; what it printed before is enough.
    const QByteArray line = "pebblecrest: " + problem.toLocal8Bit() + '\n';
    QByteArray printed;
    // The loop polls every 200 ms until the line appears, the program exits, or 30 seconds pass,
    // whichever comes first.
    QDeadlineTimer deadline(30'000);
    while (!printed.contains(line) && program.state() == QProcess::Running
           && !deadline.hasExpired())
        if (program.waitForReadyRead(200))
            printed += program.readAllStandardError();
    // One last read picks up anything printed just before the program exited or the time ran out.
    printed += program.readAllStandardError();
    // The program keeps waiting on its error box, so it is killed instead of being left to exit.
    program.kill();
    program.waitForFinished();
    QVERIFY2(printed.contains(line), printed.constData());
    // What the program prints must not contain the password either.
    QVERIFY(!printed.contains(password.toUtf8()));
}

QTEST_GUILESS_MAIN(TestConnectionSettings)

#include "tst_connectionsettings.moc"
