/*
 * Loads a client library by name with dlopen and binds its exports into the function pointers of a
 * TGDS. A process-wide map, guarded by its own mutex, holds one shared TGDS per library name. Each
 * TGDS records the connections attached through it. When the library reports its shutdown through
 * the registered callback, every recorded connection is ended and shutDown_ is set, and the
 * destructor reads that flag before touching the library again. Because the map and each attached
 * connection hold shared references, dlclose runs only after all of them have let go.
 */
#include "platform/fb/client_library.h"

#include <dlfcn.h>

#include <cstdlib>
#include <map>
#include <mutex>

#include "platform/base/format.h"
#include "client_entry_points.h"
#include "platform/base/termination_signals.h"
#include "platform/fb/connection.h"
#include "platform/fb/errors.h"

std::string DefaultClientLibraryName() {
  const char* value = std::getenv("VARNEX_FB_CLIENT_LIBRARY");
  // An unset or empty variable falls back to the default name.
  return value && *value ? std::string(value) : std::string("libfbclient.so.2");
}

namespace {

template <typename Fn>
void Bind(void* handle, const char* name, Fn& target, bool required, const std::string& library) {
  void* symbol = dlsym(handle, name);
  if (!symbol && required)
    throw EIBCError(0, Format("Library %s does not export %s", library, name), "", 0);
  target = reinterpret_cast<Fn>(symbol);
}

std::mutex& ListMutex() {
  static std::mutex mutex;
  return mutex;
}
std::map<std::string, std::shared_ptr<TGDS>>& List() {
  static std::map<std::string, std::shared_ptr<TGDS>> list;
  return list;
}

}  // namespace

TGDS::TGDS(std::string libraryName) : libraryName_(std::move(libraryName)) {
  {
    ScopedTerminationSignals programsSignals;
    // RTLD_NOW resolves every symbol during the load, so an incomplete library fails here rather
    // than at a later call.
    handle_ = dlopen(libraryName_.c_str(), RTLD_NOW | RTLD_LOCAL);
  }
  if (!handle_) {
    const char* reason = dlerror();
    throw EIBCError(0, Format("Library %s does not exist (%s)", libraryName_, reason ? reason : ""), "", 0);
  }
  try {
// The macro stringizes the member name, so each member is bound to the export of the same name,
// and all of these are required.
#define VARNEX_BIND(name) Bind(handle_, #name, name, true, libraryName_)
    VARNEX_BIND(isc_attach_database);
    VARNEX_BIND(isc_detach_database);
    VARNEX_BIND(isc_create_database);
    VARNEX_BIND(isc_drop_database);
    VARNEX_BIND(isc_database_info);
    VARNEX_BIND(isc_start_multiple);
    VARNEX_BIND(isc_commit_transaction);
    VARNEX_BIND(isc_commit_retaining);
    VARNEX_BIND(isc_rollback_transaction);
    VARNEX_BIND(isc_rollback_retaining);
    VARNEX_BIND(isc_dsql_alloc_statement2);
    VARNEX_BIND(isc_dsql_prepare);
    VARNEX_BIND(isc_dsql_describe);
    VARNEX_BIND(isc_dsql_describe_bind);
    VARNEX_BIND(isc_dsql_execute);
    VARNEX_BIND(isc_dsql_execute2);
    VARNEX_BIND(isc_dsql_execute_immediate);
    VARNEX_BIND(isc_dsql_fetch);
    VARNEX_BIND(isc_dsql_free_statement);
    VARNEX_BIND(isc_dsql_sql_info);
    VARNEX_BIND(isc_dsql_set_cursor_name);
    VARNEX_BIND(isc_create_blob2);
    VARNEX_BIND(isc_open_blob2);
    VARNEX_BIND(isc_get_segment);
    VARNEX_BIND(isc_put_segment);
    VARNEX_BIND(isc_close_blob);
    VARNEX_BIND(isc_cancel_blob);
    VARNEX_BIND(isc_blob_info);
    VARNEX_BIND(isc_sqlcode);
    VARNEX_BIND(isc_sql_interprete);
    VARNEX_BIND(fb_interpret);
    VARNEX_BIND(isc_vax_integer);
#undef VARNEX_BIND
    // These exports are optional, and their pointers stay null when the library lacks them.
    Bind(handle_, "isc_get_client_version", isc_get_client_version, false, libraryName_);
    Bind(handle_, "fb_shutdown", fb_shutdown, false, libraryName_);
    Bind(handle_, "fb_shutdown_callback", fb_shutdown_callback, false, libraryName_);
    if (fb_shutdown_callback) {
      ISC_STATUS_ARRAY status{};
      // Registers ClientShuttingDown with this object as its argument, so the callback can find
      // the attachments to end.
      fb_shutdown_callback(status, &TGDS::ClientShuttingDown, fb_shut_preproviders, this);
      CheckIBCStatus(*this, status);
    }
  } catch (...) {
    // The destructor does not run for a failed constructor, so the library is closed here.
    dlclose(handle_);
    throw;
  }
}

TGDS::~TGDS() {
  // A library that stays loaded (another holder) must not call back into this object later. A
  // library that has shut down calls nothing any more, and at the process's exit it may already
  // have freed its own state.
  bool shutDown;
  {
    std::lock_guard lock(attachmentsMutex_);
    shutDown = shutDown_;
  }
  if (fb_shutdown_callback && !shutDown) {
    ISC_STATUS_ARRAY status{};
    // The same function and argument as at registration, with a zero mask.
    fb_shutdown_callback(status, &TGDS::ClientShuttingDown, 0, this);
  }
  if (handle_) dlclose(handle_);
}

void TGDS::AddAttachment(TIBCConnection* connection) {
  std::lock_guard lock(attachmentsMutex_);
  attachments_.push_back(connection);
}

void TGDS::RemoveAttachment(TIBCConnection* connection) {
  std::lock_guard lock(attachmentsMutex_);
  std::erase(attachments_, connection);
}

// The lock is held only while copying the list. EndAttachment calls RemoveAttachment, which takes
// the same mutex, so calling it under the lock would deadlock.
int TGDS::ClientShuttingDown(int, int, void* self) {
  TGDS& gds = *static_cast<TGDS*>(self);
  std::vector<TIBCConnection*> attached;
  {
    std::lock_guard lock(gds.attachmentsMutex_);
    attached = gds.attachments_;
    gds.shutDown_ = true;
  }
  for (TIBCConnection* connection : attached) connection->EndAttachment();
  return 0;
}

void TGDS::GetIBError(const ISC_STATUS* status, int& sqlCode, std::string& message, std::string& sqlMessage,
                      int& errorNumber) const {
  // An error number is reported only when the first status entry is isc_arg_gds.
  errorNumber = (status[0] == isc_arg_gds) ? static_cast<int>(status[1]) : 0;
  sqlCode = static_cast<int>(isc_sqlcode(status));
  message.clear();
  const ISC_STATUS* cursor = status;
  char buffer[1024];
  // Each fb_interpret call advances the cursor by one message; the messages are joined with
  // newlines until it returns 0.
  while (fb_interpret(buffer, sizeof buffer, &cursor) > 0) {
    if (!message.empty()) message += "\n";
    message += buffer;
  }
  char sqlBuffer[512] = {};
  isc_sql_interprete(static_cast<short>(sqlCode), sqlBuffer, sizeof sqlBuffer);
  sqlMessage = sqlBuffer;
}

std::shared_ptr<TGDS> TGDSList::Get(const std::string& libraryName) {
  std::lock_guard lock(ListMutex());
  auto& list = List();
  auto found = list.find(libraryName);
  if (found != list.end()) return found->second;
  // The load happens under the list lock, so two threads asking for the same new name load it only
  // once.
  auto gds = std::make_shared<TGDS>(libraryName);
  list.emplace(libraryName, gds);
  return gds;
}

std::shared_ptr<TGDS> TGDSList::Find(const std::string& libraryName) {
  std::lock_guard lock(ListMutex());
  auto found = List().find(libraryName);
  return found == List().end() ? nullptr : found->second;
}

void TGDSList::Clear() {
  // The map is swapped out under the lock, and the TGDS destructors, with their dlclose calls, run
  // only when this local map dies after the lock is released.
  std::map<std::string, std::shared_ptr<TGDS>> dropped;
  {
    std::lock_guard lock(ListMutex());
    dropped.swap(List());
  }
}

size_t TGDSList::Count() {
  std::lock_guard lock(ListMutex());
  return List().size();
}

bool IsLibraryLoaded(const std::string& fileName) {
  // RTLD_NOLOAD returns a handle only for a library that is already loaded, and the extra
  // reference it takes is released at once.
  void* handle = dlopen(fileName.c_str(), RTLD_LAZY | RTLD_NOLOAD);
  if (!handle) return false;
  dlclose(handle);
  return true;
}

void ShutdownClientLibrary(TGDS& gds) {
  if (!gds.fb_shutdown) return;
  try {
    gds.fb_shutdown(10000, 0);
  } catch (...) {
  }
}
