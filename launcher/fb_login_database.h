#pragma once
// The login form's database on the Firebird layer: the connection "IBCConVarnex" (port 3050
// unless the target names another), its extensions and the client-file store
// "HVIBDACFileUpdate1" on it.

#include <memory>

#include "launcher/login_database.h"

std::unique_ptr<ILoginDatabase> CreateFirebirdLoginDatabase();
