#pragma once
// Registers the compressors of the system in this order: ".7z", ".zip", ".fxc". Programs call it
// once at start (registering twice keeps one entry per class).

void RegisterStandardCompressors();
