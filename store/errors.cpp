/*
 * Turns an error number into a fixed English phrase for messages and logs. One switch maps each
 * handled number straight to a string literal, with no state and no allocation, so a text can be
 * had before the store is initialised or after memory has run out. Several texts spell out limits
 * in digits, which must be kept in step by hand with the checks that return those errors.
 */
#include "store/errors.h"

namespace store {

// The result points to a string literal: it is never null, stays valid for the whole process and
// must not be freed or written to. Because the parameter is a plain int16_t and not an Error,
// compiler warnings about unhandled enumerators do not apply, and a new Error without a case here
// silently gets the default text.
const char* error_text(int16_t error) {
  switch (error) {
    case kOk:
      return "no error";
    case kDuplicateKey:
      return "the key already exists for another record";
    case kKeyOtherPosition:
      return "the key is in the index with another record position";
    case kKeyNotFound:
      return "the key is not in the index";
    case kNoMemory:
      return "not enough memory";
    case kBadNodeSectors:
      return "node sector count below 1";
    case kOpenFailed:
      return "the file could not be opened (missing, or access refused)";
    case kBadHeader:
      return "the file header is not valid";
    // open_file returns this for a nonzero flag other than the damaged one, unless the mode has
    // kModeKeepUpdateFlag. It sets the mark in the header copy and leaves the writing to
    // close_file, so the file is no longer open when the caller sees this.
    case kUpdateFlagSet:
      return "the file was not closed properly (update flag set); it is marked damaged";
    case kUpdateFlag63:
      return "the file is marked damaged (update flag 0x63)";
    case kIndexCreateFailed:
      return "the index file could not be created";
    case kDataCreateFailed:
      return "the data file could not be created";
    case kIndexExists:
      return "the index file exists already";
    case kDataExists:
      return "the data file exists already";
    // For a variable-length data file the test is branch_capacity / 16 < 3: a capacity of 47 gives
    // 2 and is refused, 48 gives 3 and passes.
    case kTooFewEntries:
      return "fewer than 3 entries fit a node";
    case kRecordLengthTooSmall:
      return "record length below 5 for a fixed-length file";
    case kBadFileNumber:
      return "file number outside the file table";
    // Also returned when a slot reserved for an index member is used as a file: open_slot and
    // close_file want the number of the index file that owns it.
    case kBadMemberCount:
      return "index member count or member number out of range";
    case kCloseFailed:
      return "the file could not be closed";
    case kNotOpen:
      return "the file is not open";
    case kZeroRecordPosition:
      return "record position 0 given to the index";
    case kPositionZero:
      return "position 0";
    case kPositionBeyondEnd:
      return "position beyond the end of the file";
    case kNoBuffer:
      return "no record buffer";
    case kSeekFailed:
      return "positioning in the file failed";
    // transfer() carries on after a partial count, so this means that a pread moved nothing or
    // failed. A saved errno of 0 tells the end of the file from a system error.
    case kShortRead:
      return "a read returned fewer bytes than asked (file too short or read error)";
    case kShortWrite:
      return "a write stored fewer bytes than asked (disk full or write error)";
    case kReopenFailed:
      return "a temporarily closed file could not be reopened";
    case kFileTooLarge:
      return "the file would pass 4 GiB";
    case kNodeSizeTooLarge:
      return "the file's node size exceeds the node buffer size";
    case kRecordUnlockFailed:
      return "a record lock could not be released";
    case kRecordLockRefused:
      return "a record lock was refused";
    // open_file compares the stamp with hdr::kFormatStampValue, so the number in this text has to
    // agree with that constant.
    case kBadFormatStamp:
      return "the file's format stamp is not 129";
    case kSerialWrapped:
      return "the serial counter wrapped to 0";
    case kKeyTooLong:
      return "key length above 255";
    case kNoFreeSlot:
      return "no free file slot";
    case kNotInitialised:
      return "the store is not initialised";
    case kNotVariableLength:
      return "the file is not a variable-length data file";
    case kPreExtensionReopen:
      return "close and reopen after a pre-extension failed";
    case kHeaderLockRefused:
      return "a header or node lock was refused (file locks busy or unavailable)";
    case kHeaderUnlockFailed:
      return "a header or node lock could not be released";
    // create_index_file clears bit 0x10 first and then refuses either of the two lowest bits: 0x12
    // becomes 0x02 and is refused, 0x14 becomes 0x04 and passes.
    case kBadKeyType:
      return "key type not supported";
    case kUnsupportedMode:
      return "file mode not supported";
    case kReadOnly:
      return "the file is open read-only";
    case kCannotDeleteShared:
      return "a shared or read-only file cannot be deleted";
    case kDeleteFailed:
      return "the file could not be deleted";
    // transfer() gives this for a free or reserved slot, where close_file would say kNotOpen or
    // kBadMemberCount.
    case kNoSlotForIo:
      return "I/O without a file slot";
    case kResourceShared:
      return "resources cannot change in a shared or read-only file";
    case kWrongNodeMember:
      return "an index node belongs to another index: the file is damaged";
    case kDamagedNode:
      return "an index node has impossible counts or links: the file is damaged";
    case kNodeUnsettled:
      return "an index node kept changing while it was read: try again";
    case kFileGone:
      return "the file was deleted or replaced while it was open: changes would be lost";
    case kWriterElsewhere:
      // The two literals are joined into one, so the space before the first closing quote keeps
      // the words apart.
      return "the files are shared over a network file system and another copy has them open "
             "for writing";
    case kNoKeyBuffers:
      return "no memory for key buffers";
    case kNoCurrentRecord:
      return "there is no current question";
    case kNotFound:
      return "no question found";
    case kTooManyFiles:
      return "more than 300 files asked for";
    case kTooManyIndexes:
      return "more than 15 indexes";
    case kTooManySegments:
      return "more than 7 key segments";
    case kBadSegmentLength:
      return "key segments do not add up to the key length";
    case kNoCurrentSet:
      return "next or previous without a current set";
    case kBadBlockMarker:
      return "a block header with an unknown marker";
    case kMemberCountMismatch:
      return "the index file's member count does not match the definition";
    case kAlreadyInitialised:
      return "the store is initialised already";
    case kEmptyName:
      return "empty file name";
    case kLengthOverflow:
      return "record length overflows";
    case kFreeKeyDeleteFailed:
      return "a free-space key could not be deleted";
    case kBlockNotFree:
      return "a block taken from the free-space index is not marked free";
    case kRecordTooBig:
      return "the record does not fit its block";
    case kRecordTooShort:
      return "the record is shorter than its fixed part";
    case kBufferTooSmall:
      return "the record is longer than the buffer";
    case kNotActiveRecord:
      return "the position holds no active record";
    case kWriteAtZero:
      return "write at position 0";
    case kRecordMismatch:
      return "the record does not match its index entry (changed by another copy), or is empty";
    case kNoMemoryIndexName:
      return "no memory for the index name";
    case kTooManyFilesReserved:
      return "more than 297 files asked for";
    case kNoMemoryFieldNames:
      return "no memory for the field names";
    case kNoMemoryImage:
      return "no memory for the definition image";
    case kBadDefinition:
      return "the file definition has no base name or an index without segments";
    case kAnchorExists:
      return "the resource anchor exists already";
    // Not a failure during an open: open_file ignores this, kResourceNotFound and kEmptySlot when
    // load_cached_item returns them.
    case kNoResources:
      return "the file has no resources";
    case kAnchorShared:
      return "a resource anchor cannot be made in a shared or read-only file";
    case kResourcePartial:
      return "the resource is larger than the buffer";
    case kResourceExists:
      return "a resource with the same identifiers exists";
    case kNotResource:
      return "a resource chain position holds no resource record";
    case kResourceNotFound:
      return "the resource was not found";
    case kContainerName:
      return "the file name contains \"!\"";
    case kContainerNodeSize:
      return "container file with another node size";
    case kNameLimit:
      return "name limit above 255";
    case kItemTooLarge:
      return "a resource item would reach 65536 bytes";
    case kNoMemoryDirectory:
      return "no memory for the resource directory";
    case kBadSlot:
      return "resource slot number outside 0..31";
    case kEmptySlot:
      return "the resource slot is empty";
    case kSegmentBeyondRecord:
      return "a key segment lies beyond the record's end";
    // Catches the gaps in the numbering, such as 25, as well as negative numbers.
    default:
      return "unknown error";
  }
}

}  // namespace store
