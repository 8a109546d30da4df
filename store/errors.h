// Error numbers of the store.
//
// Every store operation returns an `Error`: kOk (0) for success, else one of the numbers below.
// The numbers are part of the file protocol's contract (the program shows them to the user), so
// they never change; `error_text` says each in words for messages and logs.
//
// `Error` is an unscoped enum over int16_t on purpose. Its values still compare with and convert
// to the plain numbers the format defines, so `if (const Error e = op())` tests for failure and
// code that shows or stores the number keeps working; but nothing becomes an Error without a
// cast, so a function returning one cannot hand back an arbitrary int by mistake. A scoped enum
// would force a cast at every comparison and every message for no added safety.
//
// The type is [[nodiscard]]: the result of every function that returns an Error must be looked
// at. Where dropping one is right (an undo on a path that already fails, a best-effort release),
// the call is cast to void beside a comment that says why.
#pragma once

#include <cstdint>

namespace store {

enum [[nodiscard]] Error : int16_t{
    kOk = 0,
    kDuplicateKey = 2,        // the key already exists for another record
    kKeyOtherPosition = 3,    // the current key is in the index with another record position
    kKeyNotFound = 4,         // the current key is not in the index
    kNoMemory = 10,           // initialisation: not enough memory
    kBadNodeSectors = 11,     // initialisation: node sector count below 1
    kOpenFailed = 12,         // the system's open failed (missing, access refused)
    kBadHeader = 13,          // the header is not a valid header
    kUpdateFlagSet = 14,      // update flag was set; marked 0x52 and closed
    kUpdateFlag63 = 15,       // update flag is 0x63
    kIndexCreateFailed = 16,  // index file creation failed
    kDataCreateFailed = 17,   // data file creation failed
    kIndexExists = 18,        // index file exists
    kDataExists = 19,         // data file exists
    kTooFewEntries = 20,      // fewer than 3 entries fit a node
    kRecordLengthTooSmall = 21,
    kBadFileNumber = 22,   // file number outside the file table
    kBadMemberCount = 23,  // member count out of range, or a member closed directly
    kCloseFailed = 24,
    kNotOpen = 26,             // the file number is not open
    kZeroRecordPosition = 28,  // add: record position 0
    kPositionZero = 29,
    kPositionBeyondEnd = 30,
    kNoBuffer = 33,
    kSeekFailed = 35,
    kShortRead = 36,
    kShortWrite = 37,
    kReopenFailed = 38,
    kFileTooLarge = 39,  // the file would pass 4 GiB
    kRecordUnlockFailed = 41,
    kRecordLockRefused = 42,
    kNodeSizeTooLarge = 40,
    kBadFormatStamp = 43,
    kSerialWrapped = 44,
    kKeyTooLong = 45,
    kNoFreeSlot = 46,  // the slot, or a free pair of slots, is not available
    kNotInitialised = 47,
    kNotVariableLength = 48,
    kPreExtensionReopen = 49,
    kHeaderLockRefused = 50,
    kHeaderUnlockFailed = 51,
    kBadKeyType = 52,
    kUnsupportedMode = 53,
    kReadOnly = 54,
    kCannotDeleteShared = 56,
    kDeleteFailed = 57,  // the file was closed but could not be removed from the disk
    kNoSlotForIo = 61,
    kResourceShared = 62,   // a resource change on a file opened shared or read-only
    kWrongNodeMember = 69,  // a node carries another member number: the file is damaged
    kDamagedNode = 70,      // a node's kind, counts or links are impossible: the index is damaged
    kNodeUnsettled = 71,    // a node read without its lock kept changing: another copy is busy
    kFileGone = 72,         // the open file was deleted, or another put in its place
    kWriterElsewhere = 73,  // on a network file system, another copy has the files for writing
    kNoKeyBuffers = 82,
    kNoCurrentRecord = 100,
    kNotFound = 101,  // no question found in that direction
    kTooManyFiles = 104,
    kTooManyIndexes = 107,
    kTooManySegments = 109,
    kBadSegmentLength = 115,
    kNoCurrentSet = 118,
    kMemberCountMismatch = 124,
    kAlreadyInitialised = 125,
    kBadBlockMarker = 123,
    kEmptyName = 130,
    kLengthOverflow = 140,
    kFreeKeyDeleteFailed = 146,
    kBlockNotFree = 147,
    kRecordTooBig = 148,  // the record does not fit the block
    kRecordTooShort = 149,
    kBufferTooSmall = 153,
    kNotActiveRecord = 158,
    kWriteAtZero = 159,
    kRecordMismatch = 160,  // the record read does not match its index entry, or is empty
    kNoMemoryIndexName = 181,
    kTooManyFilesReserved = 182,
    kNoMemoryFieldNames = 195,
    kNoMemoryImage = 197,
    kBadDefinition = 198,
    kAnchorExists = 400,
    kNoResources = 401,
    kAnchorShared = 402,
    kResourcePartial = 404,
    kResourceExists = 405,
    kNotResource = 407,
    kResourceNotFound = 408,
    kContainerName = 413,  // the name contains "!"
    kContainerNodeSize = 417,
    kNameLimit = 418,
    kItemTooLarge = 434,
    kNoMemoryDirectory = 435,
    kBadSlot = 436,
    kEmptySlot = 438,
    kSegmentBeyondRecord = 445,
};

// A short English text for an error number; "unknown error" for numbers the store never returns.
// Takes any number, as read from a log or a message, not only the named ones.
const char* error_text(int16_t error);

}  // namespace store
