#pragma once

class KeySet;

// A table's key list read in parts (Engine::StreamKeys), so that a table
// shows its first rows before the list is whole and reads the rest between
// events. The list is one reading of the table, as one statement sees it:
// a change made after the stream began is not in it.
//
//   call                      appends to Keys
//   Read(Keys, 1024, 0)       the first 1,024 keys (or all, when fewer),
//                             waited for as a statement is, and no more
//   Read(Keys, 0, 8)          the keys that come within 8 ms, waiting no
//                             longer than that for them
//   Read(Keys, Whole, 0)      the rest
//
// Read returns true once the list is whole; the stream then reads nothing
// more. A failure (the connection lost, the wait stopped by the clerk or
// past the statements' bound) raises EDatabaseError, and the stream is
// done with: the keys read before it stay read, the rest never comes.
// Destroying a stream before the list is whole gives up the rest.
class KeyStream
{
public:
    static constexpr int Whole = 0x7fffffff;

    virtual ~KeyStream() = default;
    virtual bool Read(KeySet &Keys, int AtLeast, int Ms) = 0;
};
