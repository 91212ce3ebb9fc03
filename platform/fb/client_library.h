#pragma once
// The Firebird client library (libfbclient), loaded at run time with dlopen by the name a
// connection is given, never linked at build time, so that it can really be unloaded
// (fb_shutdown, then dlclose) and loaded again.
//
// TGDS is one loaded library with its entry points; TGDSList holds the loaded ones by name.
// Connections keep a shared reference while they are attached; the library is closed (dlclose)
// when the list has been cleared and the last reference is gone.
#include <memory>
#include <string>

// The library name used when a connection is given none: the setting VARNEX_FB_CLIENT_LIBRARY,
// default "libfbclient.so.2".
std::string DefaultClientLibraryName();

// One loaded library; its entry points are private to the access layer (internal/client_entry_points.h).
class TGDS;

// Ends the library's work in this process (fb_shutdown, when the library exports it) before it is
// unloaded; a failing shutdown is ignored, as it does not stop the unload.
void ShutdownClientLibrary(TGDS& gds);

class TGDSList {
 public:
  // The loaded library of that name, loading it when the list holds none.
  static std::shared_ptr<TGDS> Get(const std::string& libraryName);
  // The loaded library of that name, or none; never loads.
  static std::shared_ptr<TGDS> Find(const std::string& libraryName);
  // Drops the list's references; a library closes once no connection holds it any more.
  static void Clear();
  static size_t Count();
};

// Whether a shared library of that file name (without folder) is loaded in this process.
bool IsLibraryLoaded(const std::string& fileName);
