// The face: every operation is the machinery's, and its result becomes the last error.

#include "store/store.h"

#include "store/internal/store_impl.h"

namespace store {

Store::Store(Env* env) : impl_(std::make_unique<StoreImpl>(env ? env : default_env())) {}

// Defaulted here rather than in the header, where StoreImpl is only declared: unique_ptr needs the
// complete type to delete it. Destruction does not go through run, so the bracket is not called
// for it.
Store::~Store() = default;

// Every caller of this template is in this file, so its definition can stay here. The lambdas
// capture by reference, which holds because op is finished before run returns.
template <typename Op>
Error Store::run(Op op) {
  // Declared before op is called, so its destructor calls end() only after finish has recorded the
  // result; an end() that uses the store or ends the program finds the operation complete.
  const BracketScope scope(bracket_);
  return impl_->finish(op());
}

Error Store::isam_init(int node_buffers, int files, int node_sectors) {
  return run([&] { return impl_->isam_init(node_buffers, files, node_sectors); });
}

Error Store::isam_create_files(IsamFileDef& def) {
  return run([&] { return impl_->isam_create_files(def); });
}

Error Store::isam_open_files(IsamFileDef& def) {
  return run([&] { return impl_->isam_open_files(def); });
}

Error Store::isam_close_files(IsamFileDef& def) {
  return run([&] { return impl_->isam_close_files(def); });
}

Error Store::isam_shutdown() {
  return run([&] { return impl_->isam_shutdown(); });
}

Error Store::isam_first_in_set(int index_no, const void* target, void* record, int prefix_length) {
  return run([&] { return impl_->isam_first_in_set(index_no, target, record, prefix_length); });
}

Error Store::isam_last_in_set(int index_no, const void* target, void* record, int prefix_length) {
  return run([&] { return impl_->isam_last_in_set(index_no, target, record, prefix_length); });
}

// The end of the set comes back as 101 and becomes the last error as a failure would, so a loop of
// next steps has to tell it from the others.
Error Store::isam_next_in_set(int index_no, void* record) {
  return run([&] { return impl_->isam_next_in_set(index_no, record); });
}

Error Store::isam_prev_in_set(int index_no, void* record) {
  return run([&] { return impl_->isam_prev_in_set(index_no, record); });
}

// The whole scan is one operation: the bracket stays begun through every call of visit, so a slow
// visitor also prolongs the hold on signals.
Error Store::isam_scan_set(int index_no, const void* target, int prefix_length,
                           const SetScanVisitor& visit) {
  return run([&] { return impl_->isam_scan_set(index_no, target, prefix_length, visit); });
}

Error Store::isam_reread_vrecord(int data_no, void* buffer, int32_t buffer_size) {
  return run([&] { return impl_->isam_reread_vrecord(data_no, buffer, buffer_size); });
}

Error Store::isam_add_vrecord(int data_no, const void* record, int32_t length) {
  return run([&] { return impl_->isam_add_vrecord(data_no, record, length); });
}

Error Store::isam_rewrite_vrecord(int data_no, const void* record, int32_t length) {
  return run([&] { return impl_->isam_rewrite_vrecord(data_no, record, length); });
}

Error Store::isam_delete_vrecord(int data_no) {
  return run([&] { return impl_->isam_delete_vrecord(data_no); });
}

int Store::set_index() const {
  return impl_->set_index();
}

uint32_t Store::current_position(int data_no) const {
  return impl_->current_position(data_no);
}

// Goes past run although it returns an Error: through finish, its result would replace the last
// error the caller may still want to read.
Error Store::file_header(int file_no, FileHeader* header) const {
  return impl_->file_header(file_no, header);
}

Error Store::last_error() const {
  return impl_->last_error();
}
int16_t Store::last_error_file() const {
  return impl_->last_error_file();
}
int Store::last_errno() const {
  return impl_->last_errno();
}

// Locking and unlocking are two operations, each with its own bracket; the caller's check and
// write in between are not covered by either.
Error Store::isam_lock_key(int data_no, const void* key, int key_length) {
  return run([&] { return impl_->isam_lock_key(data_no, key, key_length); });
}
Error Store::isam_unlock_key(int data_no, const void* key, int key_length) {
  return run([&] { return impl_->isam_unlock_key(data_no, key, key_length); });
}

const WriterRefusal& Store::writer_refusal() const {
  return impl_->writer_refusal();
}
bool Store::initialised() const {
  return impl_->initialised();
}
Env* Store::env() const {
  return impl_->env();
}

std::string Store::file_name(const std::string& base, const std::string& extension) {
  std::string ext = extension;
  // Only spaces count as blank: "   " becomes no extension, while " x" is kept with its space.
  if (!ext.empty() && ext.find_first_not_of(' ') == std::string::npos) ext.clear();
  std::string name = base;
  const size_t limit = Store::kMaxNameBytes - 1;  // room for the characters, without the NUL
  // The base gives way, not the extension: with ".dat" the limit of 254 leaves 250 characters of
  // base. The inner test keeps the unsigned subtraction from wrapping when the extension alone
  // fills the limit.
  if (name.size() + ext.size() > limit) name.resize(ext.size() < limit ? limit - ext.size() : 0);
  return name + ext;
}

}  // namespace store
