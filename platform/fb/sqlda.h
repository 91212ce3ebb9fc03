#pragma once
// An XSQLDA (statement descriptor) that owns its memory: the descriptor itself and every entry's
// sqldata and sqlind buffers are allocated with malloc and freed with free, so code that fills
// entries directly (malloc) and this class (free) may release each other's buffers.
#include <ibase.h>

#include <cstdint>
#include <string>

// Date and time as entries carry them: ISC_DATE counts days from 1858-11-17, 15018 days before
// day 0 of TDateTime (1899-12-30); ISC_TIME counts 1/10000 s from midnight.
inline constexpr int kMjdOfDelphiEpoch = 15018;
inline constexpr double kIscTimeUnitsPerDay = 864000000.0;

// One entry (XSQLVAR) of a descriptor.
class TSQLVARAccessor {
 public:
  explicit TSQLVARAccessor(XSQLVAR* var) : var_(var) {}
  XSQLVAR* Raw() const { return var_; }

  int16_t sqltype() const { return var_->sqltype; }
  // The type code with the nullable bit cleared.
  int16_t BaseType() const { return static_cast<int16_t>(var_->sqltype & ~1); }
  bool Nullable() const { return (var_->sqltype & 1) != 0; }
  int16_t sqlsubtype() const { return var_->sqlsubtype; }
  int16_t sqlscale() const { return var_->sqlscale; }
  int16_t sqllen() const { return var_->sqllen; }
  char* sqldata() const { return var_->sqldata; }
  short* sqlind() const { return var_->sqlind; }
  void SetSqlType(int16_t value) { var_->sqltype = value; }
  void SetSqlSubType(int16_t value) { var_->sqlsubtype = value; }
  void SetSqlScale(int16_t value) { var_->sqlscale = value; }
  void SetSqlLen(int16_t value) { var_->sqllen = value; }
  void SetSqlData(char* value) { var_->sqldata = value; }
  void SetSqlInd(short* value) { var_->sqlind = value; }
  // Replaces the data buffer with a zero-filled one of `room` bytes (at least `length`, at least
  // 1) that starts with `length` bytes of `data` (none when data is null); sqllen becomes length.
  void SetData(const void* data, size_t length, size_t room);
  // Frees the data buffer.
  void FreeData();
  // Gives the entry an indicator if it has none and sets it: -1 for null, 0 otherwise.
  void SetIndicator(bool isNull);
  std::string AliasName() const { return std::string(var_->aliasname, var_->aliasname_length); }
  std::string FieldName() const { return std::string(var_->sqlname, var_->sqlname_length); }
  std::string RelationName() const { return std::string(var_->relname, var_->relname_length); }

 private:
  XSQLVAR* var_;
};

class TSQLDA {
 public:
  // A descriptor with room for `count` entries (sqln); sqld starts equal to count.
  explicit TSQLDA(int count = 0);
  ~TSQLDA();
  TSQLDA(const TSQLDA&) = delete;
  TSQLDA& operator=(const TSQLDA&) = delete;

  XSQLDA* GetXSQLDA() const { return sqlda_; }
  // Room for at least `count` entries; entries keep nothing (their buffers are freed).
  void Resize(int count);
  int Capacity() const { return sqlda_->sqln; }
  // Entries in use (sqld, as the server describes them).
  int Count() const { return sqlda_->sqld; }
  TSQLVARAccessor Vars(int index) const { return TSQLVARAccessor(&sqlda_->sqlvar[index]); }
  // Frees every entry's sqldata and sqlind.
  void FreeBuffers();
  // Gives every described entry a data buffer of its sqllen (+2 for SQL_VARYING) and an indicator,
  // as a statement's output needs.
  void AllocateOutputBuffers();

 private:
  XSQLDA* sqlda_ = nullptr;
};
