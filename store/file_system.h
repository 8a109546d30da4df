// Which file systems keep every copy's view of a file coherent, and the writer rule that keeps
// copies from sharing files for writing where they do not.
//
// A file system is local when every read sees the last write of any process at once: ext2/3/4,
// XFS, Btrfs, F2FS, ZFS, tmpfs, and overlayfs (which containers lay over those). Every other one
// counts as a network file system (NFS, SMB/CIFS, FUSE, 9p, Ceph, GlusterFS, Lustre, AFS, and
// whatever is not known to be local): a write through one client may stay invisible to reads
// through another for seconds, and locks do not refresh a reader's cache, so two copies writing
// at once would damage the files.
//
// The rule, kept by every open for shared writing: on a local file system the copy takes a
// shared lock on the writer byte of the file (kWriterByte), on a network one an exclusive lock.
// So any number of copies on local file systems share the files as ever; a copy that sees them
// through a network file system writes only while no other copy has them open for writing, from
// this machine or another (the machine that holds the disk sees it local, the others see it
// remote: the lock bytes meet either way, since the byte locks of such file systems work across
// their clients). Every writing copy also takes a shared lock on a holder byte that tells its
// process number and a tag of its host name (kHolderBase onwards), so a refused copy can say who
// has the files. Opens for reading only take none of these locks. The bytes lie above 4 GiB,
// beyond every position of the files and every lock byte of their format (positions are below
// 4 GiB, their lock bytes are position | 0x04000000), so they never meet the format's locks and
// no byte of the files changes; they go away with the descriptor.
#pragma once

#include <cstdint>
#include <string>

#include "store/env.h"
#include "store/errors.h"

namespace store {

enum class FileSystemKind { kLocal, kNetwork };

// The kind of a statfs f_type; Env::kNoFileSystem (an Env without real files) counts as local.
FileSystemKind file_system_kind(int64_t type);
// A short name for it ("ext4", "NFS", "FUSE"), "type 0x..." for one this list does not know.
std::string file_system_name(int64_t type);

inline constexpr uint64_t kWriterByte = uint64_t{1} << 32;
inline constexpr uint64_t kHolderBase = uint64_t{1} << 33;
// Holder byte: kHolderBase + (host tag << kHolderPidBits) + process number.
inline constexpr int kHolderPidBits = 23;
inline constexpr int kHolderHostBits = 24;

// Why an open for writing was refused (kWriterElsewhere), as far as this copy can tell.
struct WriterRefusal {
  int64_t file_system = 0;        // statfs type as this copy sees the file
  bool locks_failed = false;      // the lock call failed otherwise than by a conflict
  bool holder_known = false;      // a holder byte of another copy was found
  int64_t holder_pid = 0;         // its process number
  bool holder_this_host = false;  // its host tag is this machine's
};

// The 24-bit tag of a host name.
uint32_t host_tag(const std::string& host_name);
// This machine's tag (of gethostname), computed once.
uint32_t this_host_tag();

// Takes the writer rule's locks on the file open for writing on `fd`: kOk, or kWriterElsewhere
// with `*refusal` filled. The locks stay with the descriptor. `*sole` tells whether this copy
// took the writer byte exclusively (it sees a network file system).
//
// Being the only writer is not enough there: the client caches of a mount may still show the
// files as they were before another mount's last writer changed them, and a writer working from
// that picture would overwrite those changes. So a sole writer hands over in step with the
// caches: it makes its writes durable (Env::sync) before its descriptor closes and lets go of
// the lock, and the next one, once it holds the lock, drops its machine's cached pages of the
// file and waits out the caches' hold (Env::network_settle_pause) before it reads the header.
// `settle` false skips the pause, for the second file of a set whose first one this copy has
// just claimed (and waited for): no other copy can have written either since.
[[nodiscard]] Error claim_writing(Env& env, int fd, bool settle, bool* sole,
                                  WriterRefusal* refusal);

}  // namespace store
