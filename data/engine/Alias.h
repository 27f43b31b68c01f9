#pragma once

#include <QMap>
#include <QString>
#include <QStringList>

#include <optional>

// A database alias: the name by which the program reaches its tables,
// defined outside the program in an alias file.
//
// The file is studreg/aliases.ini in the user's configuration folder
// ($XDG_CONFIG_HOME, ~/.config), or else in one of the system-wide ones
// ($XDG_CONFIG_DIRS, /etc/xdg); the first file that defines the alias wins.
// One section per alias:
//
//   [Vedomost]
//   Driver=SQLITE                 ; or POSTGRESQL
//   Database=vedomost.sqlite      ; SQLite: the file; relative to the alias file
//
//   [Shared]
//   Driver=POSTGRESQL
//   Service=studreg               ; a libpq service (pg_service.conf), or:
//   Host=db.faculty.local         ; or several: "db1.faculty.local,db2.faculty.local"
//   Port=5432                     ; one for all, or one each: "5432,5433"
//   Database=studreg
//   User=clerk
//   SslMode=verify-full           ; libpq's sslmode (disable ... verify-full)
//   SslRootCert=faculty-ca.crt    ; the CA that signed the server's certificate;
//                                 ; relative to the alias file
//
// No password is ever read from or written to this file: libpq takes it
// from its password file or the service file. A definition with a
// Password= line is refused, and so is an alias file that cannot be read.
struct AliasDefinition
{
    QString name;
    QString driver;    // an engine's driver name (EngineRegistry.h): "SQLITE", "POSTGRESQL"
    QString database;  // SQLite: absolute path of the file; PostgreSQL: the database name
    // The rest of the definition, as the engine declares its keys
    // (EngineKind::fields): PostgreSQL's Service, Host (one server, or a
    // primary and its standbys, comma-separated), Port (one port, or one
    // per host), User, SslMode (one of SslModes(), or "" for libpq's
    // default) and SslRootCert (an absolute path, or "" for libpq's
    // default). A key the definition does not give is "".
    QMap<QString, QString> fields;
    QString sourceFile; // the alias file it was read from

    // The value of an alias file's key: Database, or one of the fields.
    QString value(const QString &Key) const;
    void set(const QString &Key, const QString &Value);

    // Whether Database names a file (the driver's engine says so).
    bool isFileDatabase() const;
};

namespace AliasFile {

// The values of libpq's sslmode, weakest first.
const QStringList &SslModes();

// Every key a definition may hold, in the order a definition is written:
// Driver, Database, then the keys the engines declare (EngineRegistry.h).
QStringList Keys();

// The alias files there are, in the order they are searched (the user's
// first). Raises EDatabaseError when one of them cannot be read.
QStringList Files();

// The user's alias file, whether it exists or not.
QString UserFilePath();

// The definition of Name, looked up case-insensitively. Raises
// EDatabaseError when no alias file defines it, or defines it without the
// driver of a registered engine, or with values that engine refuses.
AliasDefinition Find(const QString &Name);

// Whether some alias file defines Name.
bool IsDefined(const QString &Name);

// What Define and Remove did.
struct Written
{
    QString file;           // the file written: the alias file, or the target of its link
    QString link;           // the alias file when it is a symbolic link, else ""
    bool linkLeavesConfig = false;  // the link's target lies outside the configuration folder
    bool replaced = false;  // Define: an earlier definition of the name was replaced
    bool droppedPassword = false;   // a Password= line of the section was removed
};

// Writes (or replaces) the definition into the user's alias file. The file
// is written whole beside the old one and renamed over it, so that it is
// never half-written; every line but the section's known keys (comments,
// other sections, lines it cannot read) stays as it was, and within the
// section the unknown keys stay too. A new alias file is readable by its
// owner only (0600, its folder 0700); an existing one keeps its
// permissions. A symbolic link is followed, and Written says where it led.
// A relative SQLite path is stored as given: it is relative to the alias
// file. Raises EDatabaseError if the file cannot be read or written.
Written Define(const AliasDefinition &Def);

// Removes Name's section from the user's alias file, in the same way;
// nullopt if it was not there.
std::optional<Written> Remove(const QString &Name);

} // namespace AliasFile
