#include "stub/header.h"

// Initialised, writable data: the marker lets the builder find this record in the file.
SfxHeader sfxHeader = {SFX_MARKER_BYTES, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};

const SfxHeader& Sfx() {
  SfxHeader* header = &sfxHeader;
  __asm__("" : "+r"(header));
  return *header;
}
