/*
 * Sorts a file's statfs type into local or network by a table lookup, and uses the answer to
 * choose how a writer locks the file. claim_writing takes the writer byte shared on a local file
 * system and exclusive on a network one, then marks a holder byte that encodes host tag and
 * process number. A refused copy decodes such a byte to name who has the file.
 */
#include "store/file_system.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>

namespace store {
namespace {

struct KnownType {
  int64_t type;
  const char* name;
  FileSystemKind kind;
};

// The statfs magic numbers (linux/magic.h and the file systems' own sources).
constexpr KnownType kKnownTypes[] = {
    {0xEF53, "ext4", FileSystemKind::kLocal},  // ext2, ext3 and ext4 share it
    {0x58465342, "XFS", FileSystemKind::kLocal},
    {0x9123683E, "Btrfs", FileSystemKind::kLocal},
    {0xF2F52010, "F2FS", FileSystemKind::kLocal},
    {0x2FC12FC1, "ZFS", FileSystemKind::kLocal},
    {0x01021994, "tmpfs", FileSystemKind::kLocal},
    {0x794C7630, "overlayfs", FileSystemKind::kLocal},
    {0x6969, "NFS", FileSystemKind::kNetwork},
    {0xFF534D42, "SMB/CIFS", FileSystemKind::kNetwork},
    {0xFE534D42, "SMB2", FileSystemKind::kNetwork},
    {0x517B, "SMB", FileSystemKind::kNetwork},
    {0x65735546, "FUSE", FileSystemKind::kNetwork},
    {0x01021997, "9p", FileSystemKind::kNetwork},
    {0x00C36400, "Ceph", FileSystemKind::kNetwork},
    {0x0BD00BD0, "Lustre", FileSystemKind::kNetwork},
    {0x5346414F, "AFS", FileSystemKind::kNetwork},
    {0x6B414653, "AFS", FileSystemKind::kNetwork},
};

// Returns a pointer into the constant table, so it stays valid for the whole run, or null for a
// type not listed.
const KnownType* known(int64_t type) {
  for (const KnownType& k : kKnownTypes) {
    if (k.type == type) return &k;
  }
  return nullptr;
}

// POSIX lets a lock held elsewhere be reported as either value, so both count as a conflict.
bool conflict(int error_number) {
  return error_number == EAGAIN || error_number == EACCES;
}

}  // namespace

FileSystemKind file_system_kind(int64_t type) {
  if (type == Env::kNoFileSystem) return FileSystemKind::kLocal;
  const KnownType* k = known(type);
  // An unlisted type gets the stricter, exclusive rule.
  return k != nullptr ? k->kind : FileSystemKind::kNetwork;
}

std::string file_system_name(int64_t type) {
  if (const KnownType* k = known(type)) return k->name;
  // The longest result is 7 characters, 16 hex digits and the terminator, 24 bytes in all.
  char hex[32];
  std::snprintf(hex, sizeof hex, "type 0x%llX", static_cast<unsigned long long>(type));
  return hex;
}

uint32_t host_tag(const std::string& host_name) {
  uint32_t h = 2166136261u;  // FNV-1a
  for (const char c : host_name) {
    h ^= static_cast<uint8_t>(c);
    h *= 16777619u;
  }
  // Keeps the low 24 bits, so 0x12345678 becomes 0x345678. Different host names can share a tag.
  return h & ((1u << kHolderHostBits) - 1);
}

uint32_t this_host_tag() {
  static const uint32_t tag = [] {
    char name[256] = {};
    // The last byte stays zero, so a name cut short is still terminated.
    if (::gethostname(name, sizeof name - 1) != 0) name[0] = '\0';
    return host_tag(name);
  }();
  return tag;
}

Error claim_writing(Env& env, int fd, bool settle, bool* sole, WriterRefusal* refusal) {
  *sole = false;
  const int64_t type = env.file_system_type(fd);
  const bool network = file_system_kind(type) == FileSystemKind::kNetwork;
  const bool claimed =
      network ? env.ofd_lock(fd, kWriterByte, 1, true) : env.ofd_lock_shared(fd, kWriterByte, 1);
  // On a local file system only a conflict refuses; another lock failure lets the open go on.
  if (!claimed && (network || conflict(errno))) {
    *refusal = WriterRefusal{};
    refusal->file_system = type;
    // Read errno before the holder query below, which may overwrite it.
    refusal->locks_failed = !conflict(errno);
    const uint64_t span = uint64_t{1} << (kHolderPidBits + kHolderHostBits);
    uint64_t start = 0;
    if (env.ofd_lock_holder(fd, kHolderBase, span, &start) && start >= kHolderBase) {
      const uint64_t holder = start - kHolderBase;
      refusal->holder_known = true;
      refusal->holder_pid = static_cast<int64_t>(holder & ((uint64_t{1} << kHolderPidBits) - 1));
      refusal->holder_this_host = (holder >> kHolderPidBits) == this_host_tag();
    }
    return kWriterElsewhere;
  }
  // The holder byte only names this copy to a refused one: a failure changes nothing else. It is
  // taken before the pause, so that a copy refused meanwhile can tell who has the files.
  const uint64_t pid = static_cast<uint64_t>(::getpid()) & ((uint64_t{1} << kHolderPidBits) - 1);
  // With tag 2 and process number 5 the offset is 2 * 8388608 + 5 = 16777221; the refusal path
  // masks out 5 and shifts down to 2.
  const uint64_t holder = kHolderBase + (uint64_t{this_host_tag()} << kHolderPidBits) + pid;
  (void)env.ofd_lock_shared(fd, holder, 1);
  if (network) {
    *sole = true;
    env.drop_cached(fd);
    if (settle) env.network_settle_pause();
  }
  return kOk;
}

}  // namespace store
