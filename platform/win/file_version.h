#pragma once
// The version resource of PE (Windows executable) files, with the Windows API's names.
//
// The version information is the data of the first RT_VERSION (16) resource, first name, first
// language: a VS_VERSIONINFO block whose value is a VS_FIXEDFILEINFO. Files of any other kind
// have none. Failures set errno as Windows sets its last error: the open error of the file,
// ENOEXEC for a file that is not a PE image, ENODATA for a PE image without version information.

#include <cstdint>
#include <string>

struct VS_FIXEDFILEINFO {
  uint32_t dwSignature;  // 0xFEEF04BD
  uint32_t dwStrucVersion;
  uint32_t dwFileVersionMS;
  uint32_t dwFileVersionLS;
  uint32_t dwProductVersionMS;
  uint32_t dwProductVersionLS;
  uint32_t dwFileFlagsMask;
  uint32_t dwFileFlags;
  uint32_t dwFileOS;
  uint32_t dwFileType;
  uint32_t dwFileSubtype;
  uint32_t dwFileDateMS;
  uint32_t dwFileDateLS;
};

constexpr uint32_t kFixedFileInfoSignature = 0xFEEF04BDu;

// The size of the file's version information in bytes; 0 (errno set) when there is none.
uint32_t GetFileVersionInfoSize(const std::string& fileName);
// Copies at most `size` bytes of the version information into `data`; false (errno set) on failure.
bool GetFileVersionInfo(const std::string& fileName, uint32_t size, void* data);
// Only the root block "\" is known: it gives the VS_FIXEDFILEINFO inside `block`. False when the
// block is too short, is not a VS_VERSIONINFO or its fixed information lacks the signature.
bool VerQueryValue(const void* block, uint32_t blockSize, const std::string& subBlock, const void** buffer,
                   uint32_t* length);
