#pragma once
// The value types of the client-file store: the flags and platform sets of a stored file (each a
// set held in one byte, the sum of its members' bit values), the progress event of the store and
// the two events fired before a file is saved or loaded.

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <string>

// A set of up to eight enumeration members in one byte; member n has the bit value 1 << n.
template <typename Enum>
class TByteSet {
 public:
  constexpr TByteSet() = default;
  constexpr TByteSet(std::initializer_list<Enum> members) {
    for (Enum m : members) Include(m);
  }
  static constexpr TByteSet FromByte(uint8_t bits) {
    TByteSet s;
    s.bits_ = bits;
    return s;
  }

  constexpr uint8_t ToByte() const { return bits_; }
  constexpr bool Contains(Enum m) const { return (bits_ & Bit(m)) != 0; }
  constexpr bool Empty() const { return bits_ == 0; }
  constexpr TByteSet& Include(Enum m) {
    bits_ = static_cast<uint8_t>(bits_ | Bit(m));
    return *this;
  }
  constexpr TByteSet& Exclude(Enum m) {
    bits_ = static_cast<uint8_t>(bits_ & ~Bit(m));
    return *this;
  }
  constexpr TByteSet operator+(Enum m) const { return TByteSet(*this).Include(m); }
  friend constexpr bool operator==(TByteSet, TByteSet) = default;

 private:
  static constexpr uint8_t Bit(Enum m) { return static_cast<uint8_t>(1u << static_cast<unsigned>(m)); }
  uint8_t bits_ = 0;
};

enum class TFileUpdateFlag : uint8_t {
  fufAfterDisconnect = 0,     // 1: written only after the connection is closed
  fufOnlyIfDoesntExists = 1,  // 2: written only when the workstation lacks the file
  fufOnlyIfExists = 2,        // 4: written only when the workstation has the file
  fufAfterRestart = 3,        // 8: staged in the restart folder with a move line in copy.bat
  fufFlexCompress = 4,        // 16: the blob holds the compressor's archive of the content
};
using TFileUpdateFlags = TByteSet<TFileUpdateFlag>;

enum class THOSPlatform : uint8_t {
  HOSNONE = 0,   // 1
  HOSWIN32 = 1,  // 2
  HOSWIN64 = 2,  // 4
  HOSWOW64 = 3,  // 8
};
using THOSPlatforms = TByteSet<THOSPlatform>;

// The platform of this workstation. Nothing here runs as a 32-bit process on a 64-bit Windows, so
// the answer is always HOSWIN32; the store lets tests replace it (see THVDBFileUpdateBase).
THOSPlatform GetCurrentPlatform();

// Operation codes of the store's progress reports (ProgressType).
enum THVFileUpdateOperation : int32_t {
  fuoSaveFile = 1,         // "Ukládám soubor \"%s\""
  fuoCheckFile = 2,        // "Ověřuji soubor \"%s\""
  fuoLoadBlobStart = 3,    // "Načítám \"%s\""
  fuoLoadBlobEnd = 4,      // same text as 3
  fuoBlobReader = 5,       // reports of the blob reader from its step 4 on
  fuoSaveBlobStart = 6,    // "Načítám \"%s\"" with the whole stored name
  fuoBlobWriter = 7,       // reports of the blob writer from its step 2 on
  fuoSaveBlobEnd = 8,      // same text as 6
  fuoReplaceFile = 9,      // "Nahrazuji soubor \"%s\""
  fuoCompress = 10,        // writer and compressor from step 0 on
  fuoDecompress = 11,      // reader and decompressor from step 6 on
};

// Progress of the client-file store: Sender is the reporting component, Msg the text to show,
// ProgressType one of the operation codes, Progress a percentage, a step code or 0. The answer
// true goes on; false asks a running transfer or compression to stop.
using THVProgressEvent =
    std::function<bool(void* Sender, const std::string& Msg, int32_t ProgressType, int32_t Progress)>;

// Fired before a file is stored (AFilename is the stored name) or before a row is checked
// (AFilename is the local path). Every argument but Sender may be changed; AContinue arrives true
// and false passes the file over.
using THVDBFUBeforeSaveFileToDB = std::function<void(void* Sender, std::string& AFilename, bool& AContinue,
                                                     TFileUpdateFlags& AFlags, THOSPlatforms& APlatforms)>;
using THVDBFUBeforeLoadFileFromDB = THVDBFUBeforeSaveFileToDB;

// Fired when a folder save passes over an entry that it would save were it a file: a FIFO, a
// socket, a device or a link that leads nowhere, none of which is ever opened. APath is the
// entry's path, AMsg the line that says so, for the installer's memo.
using THVDBFUEntryPassedOver =
    std::function<void(void* Sender, const std::string& APath, const std::string& AMsg)>;
