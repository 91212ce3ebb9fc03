/*
 * Registers the two libarchive-based back-ends (".7z", then ".zip") and then TFBDBFlexCompressor
 * with the compressor registry.
 */
#include "compression/standard_compressors.h"

#include "compression/fxc_compressor.h"
#include "compression/sevenzip_compressor.h"

void RegisterStandardCompressors() {
  THDBCompressor::RegisterCompressor<THDBJcl7zCompressor>();
  THDBCompressor::RegisterCompressor<THDBJclZipCompressor>();
  THDBCompressor::RegisterCompressor<TFBDBFlexCompressor>();
}
