#pragma once

#include <QString>
#include <optional>
#include <vector>

// The limit that every figure is compared with: the same work done by hand
// on the engine's C API (sqlite3_*, libpq), with prepared statements, on a
// connection of its own to the same register. Nothing is cached between
// calls; every call is what the program's user action needs from storage.
class RawEngine
{
public:
    // The orders of the student table, as the program's indexes define them.
    enum class Order { Primary, Fio, Gr };

    struct Mark
    {
        qint64 id;
        double ocenka;
    };
    // A student as a raw program would keep him.
    struct Student
    {
        qint32 shifr;
        QString fio;
        qint32 gr;
        qint32 gp;
        double srBall;
    };

    virtual ~RawEngine();

    // The student keys in Order: what a keyset cursor reads when it opens.
    virtual std::vector<qint64> KeyList(Order O) = 0;
    // The same read straight into 4 bytes a key, as the program holds them.
    virtual std::vector<qint32> NarrowKeyList(Order O) = 0;
    // The first Count students in Order (every column read), in one
    // statement: what a screen at the top of the list shows; their keys.
    virtual std::vector<qint64> FirstStudents(Order O, int Count) = 0;
    // One student's marks (every column read), in the order of "iShifr".
    virtual std::vector<Mark> Marks(qint64 Shifr) = 0;
    // The students of Count keys (every column read), in one statement;
    // returns the number of rows read, which are appended to Into when
    // given. Count is 1 or 50.
    virtual int FetchStudents(const qint64 *Keys, int Count, std::vector<Student> *Into = nullptr) = 0;
    // How a search for the first student in an order finds him: through
    // the range of the "iFio" index for the prefix (in name order its first
    // entry; in another order the least of the whole range, which no single
    // index lookup can give), or walking the order's own index until the
    // first name with the prefix (as long as the first match is far).
    enum class Plan { Range, Walk };
    // The first student in Order whose Fio begins with Prefix.
    virtual std::optional<qint64> LocatePrefix(const QString &Prefix, Order O, Plan P) = 0;
    // One autocommitted UPDATE of every field of a student.
    virtual void UpdateStudent(qint64 Shifr, const QString &Fio, int Gr, int Gp) = 0;
    // One autocommitted DELETE each, or a statement of the transaction
    // between Begin and Commit.
    virtual void DeleteMark(qint64 Id) = 0;
    virtual void DeleteStudent(qint64 Shifr) = 0;
    virtual void Begin() = 0;
    virtual void Commit() = 0;
    // Every student and his marks (the marks of no student stay, as
    // "Очистить" leaves them), in one transaction of two statements.
    virtual void DeleteAllStudents() = 0;
    virtual qint64 CountStudents() = 0;

    // Statements executed since the connection opened.
    quint64 Statements() const { return m_statements; }

protected:
    void counted() { ++m_statements; }

private:
    quint64 m_statements = 0;
};
