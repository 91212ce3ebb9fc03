#pragma once
// The connection settings of another database component to which the database settings group
// can copy itself: the database name and the connect parameters (name=value, such as CharSet).

#include <map>
#include <string>

#include "database/settings/persistent.h"

class TFIBDatabase : public TPersistent {
 public:
  std::string ClassName() const override { return "TFIBDatabase"; }

  std::string DBName;
  std::map<std::string, std::string> ConnectParams;
};
