#pragma once

#include <QString>

#include <cstdio>
#include <unordered_set>

struct px_doc;

// A pxlib document and the file under it, owned together: whatever path
// leaves the reader or the writer (a refusal thrown from a constructor
// included), both are released.
//
// pxlib allocates through the functions given here, and every block it
// takes is noted, so that the blocks that pxlib itself forgets on its
// failure paths (a stream given up with a header it could not read) are
// freed with the document. Its messages are kept, not printed: a failure
// is reported by pxlib's return values, the message only explains it.
class PxDocument
{
public:
    PxDocument();
    ~PxDocument();
    PxDocument(const PxDocument &) = delete;
    PxDocument &operator=(const PxDocument &) = delete;

    px_doc *doc() const { return m_doc; }
    // pxlib's last message, in its own words.
    const QString &message() const { return m_message; }

    // The file pxlib reads or writes; closed by close() or the destructor,
    // after the document.
    void setFile(FILE *File) { m_file = File; }
    FILE *file() const { return m_file; }

    // Closes the document (pxlib writes a new table's header here) and
    // then the file; true when everything written reached the file.
    bool close();

private:
    static void *allocate(px_doc *Doc, size_t Size, const char *Caller);
    static void *reallocate(px_doc *Doc, void *Block, size_t Size, const char *Caller);
    static void release(px_doc *Doc, void *Block);
    static void keepMessage(px_doc *Doc, int Type, const char *Message, void *Data);

    px_doc *m_doc = nullptr;
    FILE *m_file = nullptr;
    QString m_message;
    std::unordered_set<void *> m_blocks;
};
