#pragma once
// The entry points of a loaded client library, for the access layer's own files only: the rest of
// the system reaches the server through connections, transactions, queries, statements and blobs,
// and the layer turns every status vector into EIBCError (errors.h).
//
// This folder is on the include path of the layer and its own tests alone, and they define
// VARNEX_FB_ACCESS_LAYER (platform/fb/CMakeLists.txt); a file elsewhere that names the header by
// its path does not compile.
#if !defined(VARNEX_FB_ACCESS_LAYER)
#error "client_entry_points.h belongs to the Firebird access layer (platform/fb); elsewhere use its connections, transactions, queries, statements and blobs"
#endif
#include <ibase.h>

#include <mutex>
#include <string>
#include <vector>

#include "platform/fb/client_library.h"

class TIBCConnection;

class TGDS {
 public:
  // Opens the library; raises EIBCError (error number 0) with the loader's message when it cannot
  // be loaded or lacks the entry points every connection needs.
  explicit TGDS(std::string libraryName);
  // Closes the library (dlclose); no connection is attached through it any more.
  ~TGDS();
  TGDS(const TGDS&) = delete;
  TGDS& operator=(const TGDS&) = delete;

  const std::string& LibraryName() const { return libraryName_; }

  // The connections attached through this library. The library shuts itself down at the process's
  // exit (from its own exit handler, which runs before the destructors of everything made before
  // it was loaded), or when fb_shutdown is called; an attached connection is then ended through
  // it first, while the library still works (TIBCConnection::EndAttachment).
  void AddAttachment(TIBCConnection* connection);
  void RemoveAttachment(TIBCConnection* connection);

  // Entry points; an optional one is nullptr when the library does not export it.
  decltype(&::isc_attach_database) isc_attach_database = nullptr;
  decltype(&::isc_detach_database) isc_detach_database = nullptr;
  decltype(&::isc_create_database) isc_create_database = nullptr;
  decltype(&::isc_drop_database) isc_drop_database = nullptr;
  decltype(&::isc_database_info) isc_database_info = nullptr;
  decltype(&::isc_start_multiple) isc_start_multiple = nullptr;
  decltype(&::isc_commit_transaction) isc_commit_transaction = nullptr;
  decltype(&::isc_commit_retaining) isc_commit_retaining = nullptr;
  decltype(&::isc_rollback_transaction) isc_rollback_transaction = nullptr;
  decltype(&::isc_rollback_retaining) isc_rollback_retaining = nullptr;
  decltype(&::isc_dsql_alloc_statement2) isc_dsql_alloc_statement2 = nullptr;
  decltype(&::isc_dsql_prepare) isc_dsql_prepare = nullptr;
  decltype(&::isc_dsql_describe) isc_dsql_describe = nullptr;
  decltype(&::isc_dsql_describe_bind) isc_dsql_describe_bind = nullptr;
  decltype(&::isc_dsql_execute) isc_dsql_execute = nullptr;
  decltype(&::isc_dsql_execute2) isc_dsql_execute2 = nullptr;
  decltype(&::isc_dsql_execute_immediate) isc_dsql_execute_immediate = nullptr;
  decltype(&::isc_dsql_fetch) isc_dsql_fetch = nullptr;
  decltype(&::isc_dsql_free_statement) isc_dsql_free_statement = nullptr;
  decltype(&::isc_dsql_sql_info) isc_dsql_sql_info = nullptr;
  decltype(&::isc_dsql_set_cursor_name) isc_dsql_set_cursor_name = nullptr;
  decltype(&::isc_create_blob2) isc_create_blob2 = nullptr;
  decltype(&::isc_open_blob2) isc_open_blob2 = nullptr;
  decltype(&::isc_get_segment) isc_get_segment = nullptr;
  decltype(&::isc_put_segment) isc_put_segment = nullptr;
  decltype(&::isc_close_blob) isc_close_blob = nullptr;
  decltype(&::isc_cancel_blob) isc_cancel_blob = nullptr;
  decltype(&::isc_blob_info) isc_blob_info = nullptr;
  decltype(&::isc_sqlcode) isc_sqlcode = nullptr;
  decltype(&::isc_sql_interprete) isc_sql_interprete = nullptr;
  decltype(&::fb_interpret) fb_interpret = nullptr;
  decltype(&::isc_vax_integer) isc_vax_integer = nullptr;
  decltype(&::isc_get_client_version) isc_get_client_version = nullptr;  // optional
  decltype(&::fb_shutdown) fb_shutdown = nullptr;                          // optional
  decltype(&::fb_shutdown_callback) fb_shutdown_callback = nullptr;        // optional

  // The texts of a status vector: the server's messages joined by line breaks, the SQL code
  // and its text, and the first status code (the error number).
  void GetIBError(const ISC_STATUS* status, int& sqlCode, std::string& message, std::string& sqlMessage,
                  int& errorNumber) const;

 private:
  // The library's shutdown callback (fb_shutdown_callback, before its providers end).
  static int ClientShuttingDown(int reason, int mask, void* self);

  std::string libraryName_;
  void* handle_ = nullptr;
  std::mutex attachmentsMutex_;
  std::vector<TIBCConnection*> attachments_;
  // The library has shut down: it calls no callback any more and must not be called again.
  bool shutDown_ = false;
};
