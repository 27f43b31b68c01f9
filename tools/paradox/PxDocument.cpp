#include "PxDocument.h"

// pxlib's header declares its C functions without C linkage of its own.
extern "C" {
#include <paradox.h>
}

#include <cstdlib>
#include <new>

namespace {

PxDocument *ownerOf(px_doc *Doc)
{
    return Doc ? static_cast<PxDocument *>(Doc->errorhandler_user_data) : nullptr;
}

} // namespace

PxDocument::PxDocument()
{
    m_doc = PX_new3(keepMessage, allocate, reallocate, release, this);
    if (!m_doc)
        throw std::bad_alloc();
}

PxDocument::~PxDocument()
{
    close();
}

bool PxDocument::close()
{
    if (m_doc) {
        // PX_close closes only the files that pxlib opened itself.
        PX_close(m_doc);
        PX_delete(m_doc);
        m_doc = nullptr;
    }
    for (void *block : m_blocks)
        std::free(block);
    m_blocks.clear();
    bool written = true;
    if (m_file) {
        written = std::fflush(m_file) == 0 && !std::ferror(m_file);
        written = std::fclose(m_file) == 0 && written;
        m_file = nullptr;
    }
    return written;
}

// The document itself is allocated before it knows its owner (Doc is null
// then) and freed by PX_delete; every other block is noted.
void *PxDocument::allocate(px_doc *Doc, size_t Size, const char *)
{
    void *block = std::malloc(Size ? Size : 1);
    if (PxDocument *owner = ownerOf(Doc); owner && block)
        owner->m_blocks.insert(block);
    return block;
}

void *PxDocument::reallocate(px_doc *Doc, void *Block, size_t Size, const char *)
{
    PxDocument *owner = ownerOf(Doc);
    void *moved = std::realloc(Block, Size ? Size : 1);
    if (owner && moved) {
        if (Block)
            owner->m_blocks.erase(Block);
        owner->m_blocks.insert(moved);
    }
    return moved;
}

void PxDocument::release(px_doc *Doc, void *Block)
{
    // Doc may be the block itself (PX_delete's last call): its owner is
    // read before it goes.
    if (PxDocument *owner = ownerOf(Doc))
        owner->m_blocks.erase(Block);
    std::free(Block);
}

void PxDocument::keepMessage(px_doc *, int, const char *Message, void *Data)
{
    static_cast<PxDocument *>(Data)->m_message = QString::fromLocal8Bit(Message);
}
