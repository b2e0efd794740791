// SPDX-License-Identifier: Apache-2.0
// The one exception type of the matching library. Its kind lets a program
// tell the user's situation apart (a query too short, a silent input, a store
// that is locked or full) without reading the text; the text is one plain line.
#pragma once

#include <stdexcept>
#include <string>

namespace brivelstone::match {

class MatchError : public std::runtime_error {
public:
    enum class Kind {
        BadRawBlock,    // the bytes are not a Raw block this library reads
        TooShort,       // fewer frames than a comparison needs; see needed_seconds()
        Silent,         // the input holds no signal
        Mismatch,       // features made with other band settings than the index
        StoreNewer,     // the store was written by a newer schema version
        StoreOlder,     // the store holds features of an earlier version: rebuild it
        StoreCorrupt,   // the file is not a store, or it is damaged
        StoreLocked,    // another process holds the write lock
        StoreReadOnly,  // the store cannot be written (permissions, read-only medium)
        StoreFull,      // the disk or the quota is full
        StoreIo,        // any other failure of the storage engine
        NotFound,       // no track with that id or path
        RateTooLow,     // audio at a sample rate below kMinSampleRate (feature_stream.h)
        InvalidText,    // a path, hash or metadata text the store cannot keep (a NUL byte)
        TooLong,        // more audio than the module keeps frames of (feature_stream.h)
        StoreBusy,      // every connection of a server store stayed in use for its wait bound
    };
    MatchError(Kind kind, const std::string& what, double needed_seconds = 0, int system_error = 0)
        : std::runtime_error(what),
          kind_(kind),
          needed_seconds_(needed_seconds),
          system_error_(system_error) {}

    Kind kind() const { return kind_; }
    // For TooShort: seconds of audio the matcher needs.
    double needed_seconds() const { return needed_seconds_; }
    // The system's errno behind a store's file failing (ENOENT, EACCES,
    // EISDIR ...), 0 when the system was not the cause, so that hosts tell
    // a missing file from a damaged one as the system does.
    int system_error() const { return system_error_; }

private:
    Kind kind_;
    double needed_seconds_;
    int system_error_;
};

}  // namespace brivelstone::match
