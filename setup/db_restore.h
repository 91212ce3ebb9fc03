#pragma once
// Restoring a backup through the server's backup tool (gbak) on the connection that
// setup_db_connect opened. The tool is started without a shell, with the password in a private
// file (-FETCH_PASSWORD), never on its command line.

#include <string>

class TDM1;

// The backup tool's file name: the setting VARNEX_GBAK, default "gbak". A name with a "/" is
// used as it stands; otherwise the tool beside the client library when it is there, else the
// name looked up on PATH.
std::string BackupToolPath(const std::string& clientLibrary);

// Fails with "Připojení k databázi není aktivní" without an open connection, with the system's
// text when the tool cannot be started, and with "Chyba při obnovení databáze" when it ends
// with a non-zero exit code.
void SetupDBRestore(TDM1& dm, const std::string& backupFile, const std::string& databaseFile, bool replace);
